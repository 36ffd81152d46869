// The offline banner and the changes that wait to be sent, each with its state; a refused one
// shows the service's reason and can be retried or dropped.
import { useEffect, useState } from 'preact/hooks';
import { ApiError, scheduleFlush, type ApiErrorKind } from './lib/api';
import { formatDate, t, type Key } from './lib/i18n';
import { drop, offline, queue, retry, type Queued } from './lib/offline';
import { errorText } from './ui';

function label(q: Queued): string {
  const [kind, ...rest] = q.label.split(':');
  const key = `q_${kind}` as Key;
  return t(key, { title: rest.join(':') });
}

export function Pending() {
  const [, setTick] = useState(0);
  useEffect(() => {
    const a = queue.subscribe(() => setTick((n) => n + 1));
    const b = offline.subscribe(() => setTick((n) => n + 1));
    return () => { a(); b(); };
  }, []);
  const since = offline.get();
  const items = queue.get();
  if (since === null && items.length === 0) return null;
  return (
    <div class="pending no-print" data-testid="pending-area">
      {since !== null ? <p class="notice notice-info" role="status" data-testid="offline">{t('offlineBanner', { time: formatDate(new Date(since)) })}</p> : null}
      {items.length ? (
        <details open class="pending-list">
          <summary>{t('pending', { n: items.length })}</summary>
          <ol data-testid="pending">
            {items.map((q) => (
              <li key={q.id} class={q.refused ? 'refused' : undefined}>
                <span>{label(q)}</span>{' '}
                {q.refused ? (
                  <>
                    <strong class="refused-reason">{t('refusedItem', { reason: errorText(new ApiError(q.refused.kind as ApiErrorKind, q.refused.status, q.refused.fields)) })}</strong>{' '}
                    <button type="button" class="secondary" onClick={() => { retry(q.id); scheduleFlush(0); }}>{t('retryItem')}</button>{' '}
                    <button type="button" class="danger-button" onClick={() => drop(q.id)}>{t('dropItem')}</button>
                  </>
                ) : <span class="muted">{t('pendingItem')}</span>}
              </li>
            ))}
          </ol>
          {items.some((q) => !q.refused) ? <button type="button" class="secondary" onClick={() => scheduleFlush(0)}>{t('sendNow')}</button> : null}
        </details>
      ) : null}
    </div>
  );
}
