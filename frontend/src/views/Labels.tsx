import { useState } from 'preact/hooks';
import { encode } from 'uqr';
import { api, ApiError, type ThingExt } from '../lib/api';
import { t } from '../lib/i18n';
import { descendants, indexPlaces, pathText } from '../lib/tree';
import { LoadState, Notice, useLoad } from '../ui';
import { Breadcrumb } from './Place';

// The address a label opens: the service's public address when it has one, else this app's own
// page (so it also works under a sub-path).
export function labelLink(kind: 'place' | 'thing', id: number, publicUrl = ''): string {
  const base = publicUrl.trim() ? publicUrl.trim().replace(/#.*$/, '').replace(/\/*$/, '/') : `${location.origin}${location.pathname}`;
  return `${base}#/${kind}/${id}`;
}

const LOCAL = /^(localhost|127(\.\d+){3}|\[::1\]|::1)$|\.localhost$/i;

async function publicUrl(): Promise<string> {
  try {
    return (await api.publicSettings()).public_url ?? '';
  } catch (e) {
    // An older service has no such route: the app's own address is used.
    if (e instanceof ApiError && (e.kind === 'notFound' || e.status === 405)) return '';
    throw e;
  }
}

function QrSvg({ text, label }: { text: string; label: string }) {
  const qr = encode(text, { ecc: 'M', border: 2 });
  let d = '';
  qr.data.forEach((row, y) => row.forEach((on, x) => { if (on) d += `M${x} ${y}h1v1h-1z`; }));
  return (
    <svg viewBox={`0 0 ${qr.size} ${qr.size}`} role="img" aria-label={label} shape-rendering="crispEdges">
      <rect width={qr.size} height={qr.size} fill="#fff" />
      <path d={d} fill="#000" />
    </svg>
  );
}

export function LabelsView({ id }: { id: number }) {
  const [withThings, setWithThings] = useState(false);
  const state = useLoad(async () => {
    const [places, things, pub] = await Promise.all([api.places(), api.placeThings(id), publicUrl()]);
    const index = indexPlaces(places);
    if (!index.byId.has(id)) await api.place(id); // answers "not found" for a place that is gone
    return { index, things, pub };
  }, [id]);
  return (
    <LoadState state={state}>
      {({ index, things, pub }: { index: ReturnType<typeof indexPlaces>; things: ThingExt[]; pub: string }) => {
        const place = index.byId.get(id)!;
        const all = [place, ...descendants(index, id)];
        const local = !pub && LOCAL.test(location.hostname);
        return (
          <>
            <div class="no-print">
              <Breadcrumb index={index} id={id} current={false} />
              <h1>{t('labelsTitle', { title: place.title })}</h1>
              <p>{t('labelsHint')}</p>
              {local ? <Notice kind="error">{t('labelsLocalhost', { host: location.host })}</Notice> : null}
              <p><label class="tag-pick"><input type="checkbox" checked={withThings} onChange={(e) => setWithThings((e.currentTarget as HTMLInputElement).checked)} />{t('labelThings')}</label></p>
              <button type="button" onClick={() => window.print()}>{t('print')}</button>
            </div>
            <ul class="labels" data-testid="labels">
              {all.map((p) => (
                <li key={`p${p.id}`} class="label">
                  <QrSvg text={labelLink('place', p.id, pub)} label={p.title} />
                  <div>
                    <strong>{p.title}</strong>
                    <small>{pathText(index, p.id)}</small>
                  </div>
                </li>
              ))}
              {withThings ? things.map((x) => (
                <li key={`t${x.id}`} class="label" data-testid="thing-label">
                  <QrSvg text={labelLink('thing', x.id, pub)} label={x.title} />
                  <div>
                    <strong>{x.title}</strong>
                    <small>{pathText(index, x.place_id)}</small>
                  </div>
                </li>
              )) : null}
            </ul>
          </>
        );
      }}
    </LoadState>
  );
}
