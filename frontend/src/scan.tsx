// Reading a label with the camera: the browser's own BarcodeDetector where it has one, else the
// small jsQR decoder (loaded only when a scan starts). A label holds an address of this app that
// ends in #/place/N or #/thing/N; any host is accepted, since labels may carry the public address.
import { useEffect, useRef, useState } from 'preact/hooks';
import { t } from './lib/i18n';
import { Notice, trapTab, useFocusInside } from './ui';

export type Label = { kind: 'place' | 'thing'; id: number };

export function parseLabel(text: string): Label | null {
  const m = /#\/(place|thing)\/(\d+)\s*$/.exec(text.trim());
  return m ? { kind: m[1] as Label['kind'], id: Number(m[2]) } : null;
}

type Detect = (video: HTMLVideoElement) => Promise<string | null>;

async function makeDetector(): Promise<Detect> {
  const BD = (window as unknown as { BarcodeDetector?: new (o: { formats: string[] }) => { detect(v: HTMLVideoElement): Promise<{ rawValue: string }[]> } }).BarcodeDetector;
  if (BD) {
    try {
      const d = new BD({ formats: ['qr_code'] });
      return async (v) => (await d.detect(v))[0]?.rawValue ?? null;
    } catch { /* fall through to the decoder */ }
  }
  const { default: jsQR } = await import('jsqr');
  const canvas = document.createElement('canvas');
  const ctx = canvas.getContext('2d', { willReadFrequently: true })!;
  return async (v) => {
    const scale = Math.min(1, 640 / (v.videoWidth || 640));
    canvas.width = Math.round(v.videoWidth * scale);
    canvas.height = Math.round(v.videoHeight * scale);
    if (!canvas.width || !canvas.height) return null;
    ctx.drawImage(v, 0, 0, canvas.width, canvas.height);
    const img = ctx.getImageData(0, 0, canvas.width, canvas.height);
    return jsQR(img.data, img.width, img.height, { inversionAttempts: 'attemptBoth' })?.data ?? null;
  };
}

export function Scanner({ title, onLabel, onClose }: { title: string; onLabel: (l: Label) => void; onClose: () => void }) {
  const video = useRef<HTMLVideoElement>(null);
  const box = useRef<HTMLDivElement>(null);
  const closeRef = useRef<HTMLButtonElement>(null);
  const [problem, setProblem] = useState('');
  const [foreign, setForeign] = useState('');
  useFocusInside(box, true, closeRef);
  useEffect(() => {
    let stream: MediaStream | null = null;
    let stopped = false;
    let timer: number | undefined;
    (async () => {
      try {
        stream = await navigator.mediaDevices.getUserMedia({ video: { facingMode: 'environment' }, audio: false });
      } catch {
        setProblem(t('cameraUnavailable'));
        return;
      }
      if (stopped) { stream.getTracks().forEach((tr) => tr.stop()); return; }
      const v = video.current!;
      v.srcObject = stream;
      await v.play().catch(() => {});
      const detect = await makeDetector();
      const tick = async () => {
        if (stopped) return;
        let text: string | null = null;
        try { text = await detect(v); } catch { text = null; }
        if (stopped) return;
        if (text) {
          const label = parseLabel(text);
          if (label) { stopped = true; onLabel(label); return; }
          setForeign(text);
        }
        timer = window.setTimeout(tick, 120);
      };
      void tick();
    })();
    return () => { stopped = true; window.clearTimeout(timer); stream?.getTracks().forEach((tr) => tr.stop()); };
  }, []);
  return (
    <div class="modal" onClick={(e) => { if (e.target === e.currentTarget) onClose(); }}>
      <div class="modal-box scanner" role="dialog" aria-modal="true" aria-labelledby="scan-heading" ref={box}
        onKeyDown={(e) => { if (e.key === 'Escape') { e.preventDefault(); onClose(); } else trapTab(e, box.current); }}>
        <h2 id="scan-heading">{title}</h2>
        <p class="hint">{t('scanHint')}</p>
        <video ref={video} muted playsInline aria-label={t('cameraView')} />
        <Notice kind="error">{problem}</Notice>
        {foreign ? <Notice kind="info">{t('notOurLabel', { text: foreign.slice(0, 120) })}</Notice> : null}
        <button ref={closeRef} type="button" class="secondary" onClick={onClose}>{t('close')}</button>
      </div>
    </div>
  );
}
