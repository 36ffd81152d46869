import { useState } from 'preact/hooks';
import { browserZone } from '../lib/api';
import { collectExport, toCsv, type ExportData } from '../lib/exporter';
import { t } from '../lib/i18n';
import { errorText, Notice, Progress } from '../ui';

function download(name: string, type: string, text: string) {
  const url = URL.createObjectURL(new Blob([text], { type }));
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
    </>
  );
}
