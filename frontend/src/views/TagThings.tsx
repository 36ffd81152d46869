// A tag's own screen: every thing carrying it, by title, with where each one is kept.

import { useEffect } from 'preact/hooks';
import { st, tagById, tagThings } from '../lib/searchApi';
import { LoadState, TagChip, useLoad } from '../ui';

export function TagThingsView({ id }: { id: number }) {
  const state = useLoad(async () => {
    const [tag, things] = await Promise.all([tagById(id), tagThings(id)]);
    return { tag, things };
  }, [id]);
  useEffect(() => { document.getElementById('main')?.focus(); }, [id]);
  return (
    <LoadState state={state}>
      {({ tag, things }) => (
        <section aria-labelledby="h-tag">
          <h1 id="h-tag">{st('tagThings', { title: tag.title })} <TagChip tag={tag} link={false} /></h1>
          {things.length === 0 ? <p class="muted">{st('noTagThings')}</p> : (
            <ul class="list" data-testid="tag-things">
              {things.map((x) => (
                <li key={x.id}>
                  <a href={`#/thing/${x.id}`}>{x.title}</a>
                  {x.path.length ? <span class="muted"> — {x.path.join(' › ')}</span> : null}
                  {x.tags.length ? <span class="chips-inline">{x.tags.map((g) => <TagChip key={g.id} tag={g} />)}</span> : null}
                </li>
              ))}
            </ul>
          )}
        </section>
      )}
    </LoadState>
  );
}
