// Home: what comes in the next 30 days, beside what is overdue.
import { formatDate } from '../lib/i18n';
import { parseServerDate } from '../lib/dates';
import { detailsApi } from '../lib/detailsApi';
import { td } from '../lib/detailsTexts';
import { LoadState, useKeptLoad } from '../ui';

export function UpcomingSection() {
  const state = useKeptLoad('upcoming', () => detailsApi.upcoming(30));
  return (
    <section aria-labelledby="h-upcoming" aria-busy={state.fromCopy && state.loading ? 'true' : undefined}>
      <h2 id="h-upcoming">{td('upcoming')}</h2>
      <LoadState state={state}>
        {(list) => list.length === 0 ? <p class="muted">{td('noUpcoming')}</p> : (
          <ul class="list" data-testid="upcoming">
            {list.map((r) => (
              <li key={r.thing_id}>
                <a href={`#/thing/${r.thing_id}`}>{r.thing_title}</a>{' '}
                <span class="muted">
                  {r.place_path.join(' / ')}{r.place_path.length ? ' · ' : ''}{formatDate(parseServerDate(r.notification_date))}
                  {r.repeat ? ` · ${td('repeats')}` : ''}
                </span>
              </li>
            ))}
          </ul>
        )}
      </LoadState>
    </section>
  );
}
