import { useState } from 'preact/hooks';
import { API_BASE, ApiError, browserZone, classify, headersFor, noteFailure } from '../lib/api';
import { getToken } from '../lib/session';
import { collectExport, toCsv, type ExportData } from '../lib/exporter';
import { formatNumber, t } from '../lib/i18n';
import { errorText, Notice, Progress } from '../ui';

function download(name: string, type: string, text: string | Blob) {
  const url = URL.createObjectURL(typeof text === 'string' ? new Blob([text], { type }) : text);
  const a = document.createElement('a');
  a.href = url;
  a.download = name;
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 10_000);
}

const absolute = (path: string) => new URL(path, location.href).href;

export function ExportView() {
  const [progress, setProgress] = useState<{ done: number; total: number } | null>(null);
  const [error, setError] = useState('');
  const [ready, setReady] = useState<ExportData | null>(null);
  const run = async (kind: 'json' | 'csv') => {
    setError('');
    setProgress({ done: 0, total: 1 });
    try {
      const data = await collectExport(absolute, browserZone(), setProgress);
      setReady(data);
      const stamp = new Date().toISOString().slice(0, 10);
      // A byte-order mark lets spreadsheet programs read the CSV as UTF-8 (Cyrillic titles).
      if (kind === 'json') download(`nookery-${stamp}.json`, 'application/json', JSON.stringify(data, null, 2));
      else download(`nookery-${stamp}.csv`, 'text/csv;charset=utf-8', '\ufeff' + toCsv(data));
    } catch (e) {
      setError(errorText(e));
    } finally {
      setProgress(null);
    }
  };
  return (
    <>
      <h1>{t('exportTitle')}</h1>
      <p>{t('exportHint')}</p>
      <p class="actions">
        <button type="button" onClick={() => run('json')} disabled={progress !== null}>{t('exportJson')}</button>
        <button type="button" onClick={() => run('csv')} disabled={progress !== null}>{t('exportCsv')}</button>
      </p>
      {progress ? <Progress value={progress.done} max={progress.total} label={t('collecting', progress)} /> : null}
      <Notice kind="error">{error}</Notice>
      {ready && !progress ? <Notice kind="ok">{t('exportReady', { places: ready.places.length, things: ready.things.length, tags: ready.tags.length })}</Notice> : null}
      <FullBackup />
    </>
  );
}

// The service's own archive (database and photos), fetched with the token and saved as a file.
function FullBackup() {
  const [received, setReceived] = useState<number | null>(null);
  const [error, setError] = useState('');
  const [done, setDone] = useState('');
  const run = async () => {
    setError('');
    setDone('');
    setReceived(0);
    try {
      let res: Response;
      try {
        res = await fetch(API_BASE + 'backup', { headers: headersFor(getToken()), cache: 'no-store' });
      } catch {
        throw new ApiError('network', 0);
      }
      if (!res.ok) {
        let body: unknown = null;
        try { body = await res.json(); } catch { /* not JSON */ }
        throw noteFailure(classify(res.status, body));
      }
      const parts: BlobPart[] = [];
      let n = 0;
      const reader = res.body!.getReader();
      for (;;) {
        const { done: end, value } = await reader.read();
        if (end) break;
        parts.push(value);
        n += value.length;
        setReceived(n);
      }
      const name = /filename="?([^";]+)"?/.exec(res.headers.get('Content-Disposition') ?? '')?.[1] ?? `nookery-${new Date().toISOString().slice(0, 10)}.tar.gz`;
      download(name, 'application/gzip', new Blob(parts, { type: 'application/gzip' }));
      setDone(t('backupReady', { name, size: formatSize(n) }));
    } catch (e) {
      setError(errorText(e, { network: 'errNetworkLoad', server: 'errServerLoad' }));
    } finally {
      setReceived(null);
    }
  };
  return (
    <section aria-labelledby="h-backup">
      <h2 id="h-backup">{t('backupTitle')}</h2>
      <p>{t('backupHint')}</p>
      <button type="button" onClick={run} disabled={received !== null}>{t('backupButton')}</button>
      {received !== null ? <p role="status" class="muted">{t('backupReceiving', { size: formatSize(received) })}</p> : null}
      <Notice kind="error">{error}</Notice>
      <Notice kind="ok">{done}</Notice>
    </section>
  );
}

function formatSize(n: number): string {
  return n < 1024 * 1024 ? `${formatNumber(Math.ceil(n / 1024))} KB` : `${formatNumber(Math.round(n / 104857.6) / 10)} MB`;
}
