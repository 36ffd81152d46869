import { encode } from 'uqr';
import { api } from '../lib/api';
import { t } from '../lib/i18n';
import { descendants, indexPlaces, pathText } from '../lib/tree';
import { LoadState, useLoad } from '../ui';
import { Breadcrumb } from './Place';

// The address a label opens: this app's own page, so it also works under a sub-path.
export function placeLink(id: number): string {
  return `${location.origin}${location.pathname}#/place/${id}`;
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
  const state = useLoad(async () => {
    const index = indexPlaces(await api.places());
    if (!index.byId.has(id)) await api.place(id); // answers "not found" for a place that is gone
    return index;
  }, [id]);
  return (
    <LoadState state={state}>
      {(index) => {
        const place = index.byId.get(id)!;
        const all = [place, ...descendants(index, id)];
        return (
          <>
            <div class="no-print">
              <Breadcrumb index={index} id={id} current={false} />
              <h1>{t('labelsTitle', { title: place.title })}</h1>
              <p>{t('labelsHint')}</p>
              <button type="button" onClick={() => window.print()}>{t('print')}</button>
            </div>
            <ul class="labels" data-testid="labels">
              {all.map((p) => (
                <li key={p.id} class="label">
                  <QrSvg text={placeLink(p.id)} label={p.title} />
                  <div>
                    <strong>{p.title}</strong>
                    <small>{pathText(index, p.id)}</small>
                  </div>
                </li>
              ))}
            </ul>
          </>
        );
      }}
    </LoadState>
  );
}
