// Import a file (the app's own JSON or CSV export, or a simple spreadsheet): the service first
// answers what it would create and which lines it refuses, and nothing is kept until confirmed.
import { useState } from 'preact/hooks';
import { API_BASE, headersFor, noteFailure, classify } from '../lib/api';
import { getToken } from '../lib/session';
import { formatNumber, t } from '../lib/i18n';
import { errorText, Notice } from '../ui';

interface Report {
  format: string; dry_run: boolean; lines: number; refused_count: number;
  created: { places: number; things: number; tags: number };
  places: { id: number | null; path: string }[];
  things: { id: number | null; line: number; title: string; place: string }[];
  tags: { id: number | null; title: string }[];
  refused: { line: number; reason: string }[];
}

const SHOWN = 50;

function contentType(file: File): string {
  if (/\.json$/i.test(file.name) || file.type === 'application/json') return 'application/json';
  return 'text/csv';
}

// The service's sentence for a file it cannot read is shown as it is: it says what to change.
async function send(file: File, dryRun: boolean): Promise<Report> {
  const headers = { ...headersFor(getToken()), 'Content-Type': contentType(file) };
  let res: Response;
  try {
    res = await fetch(API_BASE + 'import' + (dryRun ? '?dry_run=1' : ''), { method: 'POST', headers, body: file, cache: 'no-store' });
  } catch {
    throw new Error(t('errNetwork'));
  }
  let body: unknown = null;
  try { body = await res.json(); } catch { /* not JSON */ }
  if (res.ok) return body as Report;
  if (res.status === 400 && body && typeof body === 'object' && typeof (body as { error?: unknown }).error === 'string') {
    throw new Error((body as { error: string }).error);
  }
  if (res.status === 413) throw new Error(t('importTooLarge'));
  throw new Error(errorText(noteFailure(classify(res.status, body))));
}

function ReportView({ r }: { r: Report }) {
  const list = <T,>(items: T[], show: (x: T) => string) => (
    <>
      <ul class="report-list">{items.slice(0, SHOWN).map((x, i) => <li key={i}>{show(x)}</li>)}</ul>
      {items.length > SHOWN ? <p class="muted">{t('andMore', { n: items.length - SHOWN })}</p> : null}
    </>
  );
  return (
    <div data-testid="import-report">
      <p>{t(r.dry_run ? 'importWould' : 'importDid', { places: r.created.places, things: r.created.things, tags: r.created.tags, lines: r.lines })}</p>
      {r.places.length ? (<><h3>{t('places')} ({formatNumber(r.places.length)})</h3>{list(r.places, (p) => p.path)}</>) : null}
      {r.things.length ? (<><h3>{t('things')} ({formatNumber(r.things.length)})</h3>{list(r.things, (x) => `${x.title} — ${x.place}`)}</>) : null}
      {r.tags.length ? (<><h3>{t('tags')} ({formatNumber(r.tags.length)})</h3>{list(r.tags, (g) => g.title)}</>) : null}
      {r.refused.length ? (
        <>
          <h3>{t('importRefused', { n: r.refused_count })}</h3>
          <ul class="report-list" data-testid="import-refused">
            {r.refused.slice(0, SHOWN).map((x, i) => <li key={i}>{t('lineNo', { n: x.line })}: {x.reason}</li>)}
          </ul>
        </>
      ) : null}
    </div>
  );
}

export function ImportView() {
  const [file, setFile] = useState<File | null>(null);
  const [preview, setPreview] = useState<Report | null>(null);
  const [result, setResult] = useState<Report | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const run = async (dryRun: boolean) => {
    if (!file) return;
    setBusy(true);
    setError('');
    try {
      const r = await send(file, dryRun);
      if (dryRun) setPreview(r);
      else { setResult(r); setPreview(null); window.dispatchEvent(new CustomEvent('nookery:changed')); }
    } catch (e) {
      setError(e instanceof Error ? e.message : String(e));
    } finally {
      setBusy(false);
    }
  };
  return (
    <>
      <h1>{t('importTitle')}</h1>
      <p>{t('importHint')}</p>
      <div class="stack-form">
        <label class="field" for="import-file">
          <span>{t('importFile')}</span>
          <input id="import-file" type="file" accept=".json,.csv,.txt,application/json,text/csv"
            onChange={(e) => { const f = (e.currentTarget as HTMLInputElement).files?.[0] ?? null; setFile(f); setPreview(null); setResult(null); setError(''); if (f) void (async () => { setBusy(true); try { setPreview(await send(f, true)); } catch (err) { setError(err instanceof Error ? err.message : String(err)); } finally { setBusy(false); } })(); }} />
        </label>
        {busy ? <p class="muted" role="status">{t('loading')}</p> : null}
        <Notice kind="error">{error}</Notice>
      </div>
      {preview ? (
        <section aria-labelledby="h-preview">
          <h2 id="h-preview">{t('importPreview')}</h2>
          <ReportView r={preview} />
          <p class="actions">
            <button type="button" disabled={busy || (preview.created.places + preview.created.things + preview.created.tags === 0)} onClick={() => void run(false)}>{t('importConfirm')}</button>
            <button type="button" class="secondary" disabled={busy} onClick={() => { setPreview(null); setFile(null); }}>{t('cancel')}</button>
          </p>
        </section>
      ) : null}
      {result ? (
        <section aria-labelledby="h-result">
          <h2 id="h-result">{t('importDone')}</h2>
          <ReportView r={result} />
        </section>
      ) : null}
    </>
  );
}
