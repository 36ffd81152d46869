// Photos: a grid with a full-size viewer, and an uploader that shrinks pictures in the browser
// and splits them into requests the service accepts (its body limit is 4 MiB).
import { useRef, useState } from 'preact/hooks';
import { ApiError, API_BASE, headersFor, classify, imageUrl, noteFailure, type Image } from './lib/api';
import { getToken } from './lib/session';
import { BODY_LIMIT, fitWithin, splitBatches } from './lib/batches';
import { t } from './lib/i18n';
import { errorText, Notice, Progress, trapTab, useFocusInside } from './ui';

const PICTURE = /\.(jpe?g|png|gif|webp|avif|bmp)$/i;

// The service writes a small copy beside each picture it can read; the grid shows that, then the
// original for a picture without one (uploaded before), and a file icon for anything else.
export function thumbUrl(img: Image): string {
  return imageUrl(img) + '.thumb.webp';
}

function fileName(img: Image): string {
  return img.image.split('/').pop() ?? img.image;
}

function Thumb({ img }: { img: Image }) {
  const [stage, setStage] = useState<0 | 1 | 2>(0);
  if (stage === 2) {
    return (
      <span class="file-icon" data-testid="file-icon">
        <svg viewBox="0 0 24 24" aria-hidden="true"><path d="M6 2h8l5 5v15H6z M14 2v5h5" fill="none" stroke="currentColor" stroke-width="1.5" /></svg>
        <span>{fileName(img)}</span>
      </span>
    );
  }
  return (
    <img src={stage === 0 ? thumbUrl(img) : imageUrl(img)} alt="" loading="lazy" decoding="async"
      onError={() => setStage(stage === 0 && PICTURE.test(img.image) ? 1 : 2)} />
  );
}

export interface PhotoOwner { href: string; label: string; }


// `owner` names whose photo each one is (a place's grid also shows the photos of everything below
// it); `canDelete` keeps deleting to the screen of the photo's own record.
export function PhotoGrid({ images, onDelete, owner, canDelete }: {
  images: Image[]; onDelete?: (img: Image) => Promise<void>; owner?: (img: Image) => PhotoOwner | null; canDelete?: (img: Image) => boolean;
}) {
  const [open, setOpen] = useState<number | null>(null);
  const dialogRef = useRef<HTMLDivElement>(null);
  const closeRef = useRef<HTMLButtonElement>(null);
  const opener = useRef<HTMLElement | null>(null);
  // Focus stays in the open viewer and goes back to the photo that opened it.
  useFocusInside(dialogRef, open !== null, closeRef);
  const close = () => {
    setOpen(null);
    opener.current?.focus();
  };
  const trap = (e: KeyboardEvent) => {
    if (e.key === 'Escape') { e.preventDefault(); close(); return; }
    trapTab(e, dialogRef.current);
  };
  if (images.length === 0) return <p class="muted">{t('noPhotos')}</p>;
  const current = open !== null ? images[open] : null;
  return (
    <>
      <ul class="photos">
        {images.map((img, i) => {
          const who = owner?.(img) ?? null;
          const picture = PICTURE.test(img.image);
          return (
            <li key={`${img.thing_id === null ? 'p' : 't'}${img.id}`}>
              <a
                href={imageUrl(img)}
                class="photo-link"
                aria-label={who ? `${t('viewPhoto', { n: i + 1 })}: ${who.label}` : t('viewPhoto', { n: i + 1 })}
                target={picture ? undefined : '_blank'}
                rel={picture ? undefined : 'noopener'}
                onClick={(e) => {
                  if (!picture) return;
                  e.preventDefault();
                  opener.current = e.currentTarget as HTMLElement;
                  setOpen(i);
                }}
              >
                <Thumb img={img} />
              </a>
              {who ? <a class="photo-owner" href={who.href} data-testid="photo-owner">{who.label}</a> : null}
              {onDelete && (canDelete ? canDelete(img) : true) ? (
                <button
                  type="button" class="photo-delete no-print" aria-label={t('deletePhoto', { n: i + 1 })}
                  onClick={() => { if (window.confirm(t('confirmDeletePhoto'))) void onDelete(img); }}
                >
                  ×
                </button>
              ) : null}
            </li>
          );
        })}
      </ul>
      {current ? (
        <div class="viewer" role="dialog" aria-modal="true" aria-label={t('viewPhoto', { n: (open ?? 0) + 1 })} ref={dialogRef}
          onKeyDown={trap} onClick={(e) => { if (e.target === e.currentTarget) close(); }}>
          <img src={imageUrl(current)} alt={t('viewPhoto', { n: (open ?? 0) + 1 })} />
          <button ref={closeRef} type="button" class="viewer-close" onClick={close}>{t('close')}</button>
        </div>
      ) : null}
    </>
  );
}

const JPEG_QUALITIES = [0.85, 0.7, 0.5];

// Decodes a picture and re-encodes it as JPEG, longest side at most 2048 px. Null when the
// browser cannot read the file as a picture.
export async function shrinkPhoto(file: File): Promise<Blob | null> {
  let bitmap: ImageBitmap;
  try {
    bitmap = await createImageBitmap(file, { imageOrientation: 'from-image' });
  } catch {
    return null;
  }
  const size = fitWithin(bitmap.width, bitmap.height);
  const canvas = document.createElement('canvas');
  canvas.width = size.width;
  canvas.height = size.height;
  const ctx = canvas.getContext('2d');
  if (!ctx) return null;
  ctx.drawImage(bitmap, 0, 0, size.width, size.height);
  bitmap.close();
  let blob: Blob | null = null;
  for (const q of JPEG_QUALITIES) {
    blob = await new Promise<Blob | null>((res) => canvas.toBlob(res, 'image/jpeg', q));
    if (blob && blob.size < BODY_LIMIT - 4096) break;
  }
  return blob;
}

function sendForm(form: FormData, onProgress: (loaded: number, total: number) => void): Promise<void> {
  return new Promise((resolve, reject) => {
    const xhr = new XMLHttpRequest();
    xhr.open('POST', API_BASE + 'images');
    for (const [k, v] of Object.entries(headersFor(getToken()))) xhr.setRequestHeader(k, v);
    xhr.upload.onprogress = (e) => { if (e.lengthComputable) onProgress(e.loaded, e.total); };
    xhr.onerror = () => reject(new ApiError('network', 0));
    xhr.onload = () => {
      if (xhr.status >= 200 && xhr.status < 300) return resolve();
      let body: unknown = null;
      try { body = JSON.parse(xhr.responseText); } catch { /* not JSON */ }
      reject(noteFailure(classify(xhr.status, body)));
    };
    xhr.send(form);
  });
}

export function Uploader(props: { idPrefix: string; owner: { place_id: number } | { thing_id: number }; onDone: () => void }) {
  const [status, setStatus] = useState<{ label: string; value: number; max: number } | null>(null);
  const [error, setError] = useState('');
  const [ok, setOk] = useState('');

  const upload = async (list: FileList | null, input: HTMLInputElement) => {
    const files = list ? [...list] : [];
    input.value = '';
    if (files.length === 0) return;
    setError('');
    setOk('');
    const ready: { name: string; blob: Blob }[] = [];
    const unreadable: string[] = [];
    for (let i = 0; i < files.length; i++) {
      setStatus({ label: t('preparing', { done: i + 1, total: files.length }), value: i, max: files.length });
      const f = files[i];
      // Pictures are always re-encoded: that drops their metadata, the camera's location with it.
      // Other files (a receipt as PDF) are kept as they are; a picture this browser cannot decode
      // is never sent as it is.
      if (!f.type.startsWith('image/') && !PICTURE.test(f.name) && !/\.(hei[cf]|tiff?)$/i.test(f.name)) {
        ready.push({ name: f.name, blob: f });
        continue;
      }
      const blob = await shrinkPhoto(f);
      if (blob) ready.push({ name: f.name.replace(/\.[^./]*$/, '') + '.jpg', blob });
      else unreadable.push(f.name);
    }
    const { batches, tooLarge } = splitBatches(ready, (f) => f.blob.size);
    const total = batches.reduce((n, b) => n + b.reduce((m, f) => m + f.blob.size, 0), 0);
    let sent = 0;
    let added = 0;
    const problems: string[] = [];
    if (unreadable.length) problems.push(t('notImage', { names: unreadable.join(', ') }));
    if (tooLarge.length) problems.push(t('tooLargePhotos', { names: tooLarge.map((f) => f.name).join(', ') }));
    try {
      for (const batch of batches) {
        const form = new FormData();
        const [key, id] = 'thing_id' in props.owner ? ['thing_id', props.owner.thing_id] : ['place_id', props.owner.place_id];
        form.append(key, String(id));
        for (const f of batch) form.append('files', f.blob, f.name);
        const size = batch.reduce((m, f) => m + f.blob.size, 0);
        await sendForm(form, (loaded, all) => {
          const pct = Math.min(100, Math.round(((sent + (loaded / all) * size) / (total || 1)) * 100));
          setStatus({ label: t('uploading', { pct }), value: pct, max: 100 });
        });
        sent += size;
        added += batch.length;
      }
    } catch (e) {
      problems.unshift(errorText(e));
    } finally {
      setStatus(null);
      if (added) {
        setOk(t('uploaded', { n: added }));
        props.onDone();
      }
      setError(problems.join(' '));
    }
  };

  return (
    <div class="uploader">
      <label class="button" for={`${props.idPrefix}-files`}>{t('uploadPhotos')}</label>
      <input id={`${props.idPrefix}-files`} class="visually-hidden" type="file" accept="image/*,application/pdf" multiple
        onChange={(e) => void upload((e.currentTarget as HTMLInputElement).files, e.currentTarget as HTMLInputElement)} />
      <label class="button" for={`${props.idPrefix}-camera`}>{t('takePhoto')}</label>
      <input id={`${props.idPrefix}-camera`} class="visually-hidden" type="file" accept="image/*" capture="environment"
        onChange={(e) => void upload((e.currentTarget as HTMLInputElement).files, e.currentTarget as HTMLInputElement)} />
      {status ? <Progress value={status.value} max={status.max} label={status.label} /> : null}
      <Notice kind="ok">{ok}</Notice>
      <Notice kind="error">{error}</Notice>
    </div>
  );
}
