import { useState } from 'preact/hooks';
import { api, type Tag, type Thing } from '../lib/api';
import { checkSearch } from '../lib/search';
import { formatDate, formatNumber, t } from '../lib/i18n';
import { parseServerDate } from '../lib/dates';
import { detachedPlaces, indexPlaces, pathText, roots } from '../lib/tree';
import { UpcomingSection } from './Upcoming';
import { errorText, Field, LoadState, Notice, TagChip, useAction, useDuplicateWarning, useKeptLoad } from '../ui';

// What home shows, with the places' paths already put together: small enough to keep whole.
interface HomeView {
  places: number; things: number;
  expired: { thing_id: number; thing_title: string; place: string; notification_date: string }[];
  recent: { id: number; title: string; place: string }[];
  tops: { id: number; title: string }[];
  detached: { id: number; title: string }[];
  tags: Pick<Tag, 'id' | 'title' | 'style'>[];
}

async function loadHome(): Promise<HomeView> {
  const [places, tags, expired] = await Promise.all([api.places(), api.tags(), api.expired()]);
  const index = indexPlaces(places);
  const tops = roots(index);
  // Each top-level listing covers everything below it, so their sum counts every thing.
  const lists = await Promise.all(tops.map((r) => api.placeThings(r.id)));
  const all = [...new Map(lists.flat().map((x) => [x.id, x])).values()];
  // Newest first: the service's dates sort as text, and ids break ties.
  const recent = [...all].sort((a, b) => (a.created_at < b.created_at ? 1 : a.created_at > b.created_at ? -1 : b.id - a.id)).slice(0, 6);
  const brief = (p: { id: number; title: string }) => ({ id: p.id, title: p.title });
  const view: HomeView = {
    places: places.length, things: all.length,
    expired: expired.map((r) => ({ thing_id: r.thing_id, thing_title: r.thing_title, place: pathText(index, r.place_id) || r.place_title, notification_date: r.notification_date })),
    recent: recent.map((x) => ({ id: x.id, title: x.title, place: pathText(index, x.place_id) })),
    tops: tops.map(brief), detached: detachedPlaces(index).map(brief),
    tags: tags.map((g) => ({ id: g.id, title: g.title, style: g.style })),
  };
  return view;
}

export function Home() {
  // On a slow phone the reads take a while: home is painted at once with what it showed last
  // time, and the answers replace it; the counts are marked busy until then. Without signal the
  // reads fall back to the kept copies, as on every screen.
  const state = useKeptLoad('home', loadHome);

  return (
    <>
      <h1 class="visually-hidden">{t('home')}</h1>
      <SearchBox />
      <LoadState state={state}>
        {(d) => (
          <>
            <section aria-labelledby="h-counts" aria-busy={state.fromCopy && state.loading ? 'true' : undefined}>
              <h2 id="h-counts" class="visually-hidden">{t('counts')}</h2>
              <dl class="counts">
                <div><dt>{t('places')}</dt><dd data-testid="count-places">{formatNumber(d.places)}</dd></div>
                <div><dt>{t('things')}</dt><dd data-testid="count-things">{formatNumber(d.things)}</dd></div>
                <div><dt>{t('tags')}</dt><dd data-testid="count-tags">{formatNumber(d.tags.length)}</dd></div>
              </dl>
            </section>

            <section aria-labelledby="h-reminders">
              <h2 id="h-reminders">{t('reminders')}</h2>
              {d.expired.length === 0 ? <p class="muted">{t('noExpired')}</p> : (
                <ul class="list" data-testid="expired">
                  {d.expired.map((r) => (
                    <li key={r.thing_id}>
                      <a href={`#/thing/${r.thing_id}`}>{r.thing_title}</a>{' '}
                      <span class="muted">
                        {t('inPlace', { place: r.place })} · {t('dueOn', { date: formatDate(parseServerDate(r.notification_date)) })}
                      </span>
                    </li>
                  ))}
                </ul>
              )}
            </section>

            <UpcomingSection />

            <section aria-labelledby="h-recent">
              <h2 id="h-recent">{t('recent')}</h2>
              {d.recent.length === 0 ? <p class="muted">{t('noRecent')}</p> : (
                <ul class="list" data-testid="recent">
                  {d.recent.map((x) => (
                    <li key={x.id}>
                      <a href={`#/thing/${x.id}`}>{x.title}</a>{' '}
                      <span class="muted">{t('inPlace', { place: x.place })}</span>
                    </li>
                  ))}
                </ul>
              )}
            </section>

            <section aria-labelledby="h-places">
              <h2 id="h-places">{t('topPlaces')}</h2>
              {d.tops.length === 0 ? <p class="muted">{t('noPlaces')}</p> : (
                <ul class="tiles">
                  {d.tops.map((p) => (
                    <li key={p.id}><a class="tile" href={`#/place/${p.id}`}>{p.title}</a></li>
                  ))}
                </ul>
              )}
              <AddPlace parent={null} label={t('addTopPlace')} onDone={state.reload} idPrefix="home" siblings={d.tops.map((p) => p.title)} />
            </section>

            {d.detached.length ? (
              <section aria-labelledby="h-detached">
                <h2 id="h-detached">{t('detached')}</h2>
                <p class="hint">{t('detachedHint')}</p>
                <ul class="tiles" data-testid="detached">
                  {d.detached.map((p) => <li key={p.id}><a class="tile" href={`#/place/${p.id}`}>{p.title}</a></li>)}
                </ul>
              </section>
            ) : null}

            <section aria-labelledby="h-tags">
              <h2 id="h-tags"><a href="#/tags">{t('tags')}</a></h2>
              {d.tags.length === 0 ? <p class="muted">{t('noTags')}</p> : (
                <ul class="chips">{d.tags.map((g) => <li key={g.id}><TagChip tag={g} /></li>)}</ul>
              )}
            </section>
          </>
        )}
      </LoadState>
    </>
  );
}

function SearchBox() {
  const [text, setText] = useState('');
  const [problem, setProblem] = useState('');
  const [results, setResults] = useState<Thing[] | null>(null);
  const [places, setPlaces] = useState<ReturnType<typeof indexPlaces> | null>(null);
  const action = useAction();
  const submit = async (e: Event) => {
    e.preventDefault();
    const check = checkSearch(text);
    if (check !== 'ok') {
      setProblem(t(check === 'tooShort' ? 'searchTooShort' : 'searchBadChars'));
      return;
    }
    setProblem('');
    await action.run(async () => {
      const [things, all] = await Promise.all([api.search(text), places ? Promise.resolve(null) : api.places()]);
      if (all) setPlaces(indexPlaces(all));
      setResults(things);
    }, (err) => errorText(err, { refused: 'searchBadChars' }));
  };
  return (
    <section aria-labelledby="h-search" class="search">
      <h2 id="h-search" class="visually-hidden">{t('search')}</h2>
      <form role="search" onSubmit={submit}>
        <label for="search" class="visually-hidden">{t('search')}</label>
        <input id="search" type="search" value={text} placeholder={t('search')} aria-describedby="search-hint"
          onInput={(e) => setText((e.currentTarget as HTMLInputElement).value)} />
        <button type="submit" disabled={action.busy}>{t('searchButton')}</button>
      </form>
      <p id="search-hint" class="hint">{t('searchHint')}</p>
      <Notice kind="error">{problem || action.error}</Notice>
      {results ? (
        <div aria-live="polite">
          <h3>{t('results')}</h3>
          {results.length === 0 ? <p class="muted">{t('noResults')}</p> : (
            <ul class="list" data-testid="search-results">
              {results.map((x) => (
                <li key={x.id}>
                  <a href={`#/thing/${x.id}`}>{x.title}</a>{' '}
                  {places ? <span class="muted">{t('inPlace', { place: pathText(places, x.place_id) })}</span> : null}
                </li>
              ))}
            </ul>
          )}
        </div>
      ) : null}
    </section>
  );
}

export function AddPlace({ parent, label, onDone, idPrefix, siblings }: { parent: number | null; label: string; onDone: () => void; idPrefix: string; siblings: string[] }) {
  const [title, setTitle] = useState('');
  const action = useAction();
  const dup = useDuplicateWarning();
  return (
    <form class="inline-form" onSubmit={async (e) => {
      e.preventDefault();
      if (!dup.check(title, siblings)) return;
      const ok = await action.run(() => api.addPlace(title.trim(), parent));
      if (ok) { setTitle(''); onDone(); }
    }}>
      <Field id={`${idPrefix}-new-place`} label={label} value={title} onInput={setTitle} required />
      <button type="submit" disabled={action.busy || !title.trim()}>{dup.isWarned(title) ? t('addAnyway') : t('add')}</button>
      {dup.isWarned(title) ? <Notice kind="info">{t('dupPlace', { title: title.trim() })}</Notice> : null}
      <Notice kind="error">{action.error}</Notice>
    </form>
  );
}
