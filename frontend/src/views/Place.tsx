import { useState } from 'preact/hooks';
import { api, isQueued, type Image, type Place as PlaceT, type ThingExt } from '../lib/api';
import { t } from '../lib/i18n';
import { deletionOrder, descendants, indexPlaces, pathTo, pickerOptions, type PlaceIndex } from '../lib/tree';
import { PhotoGrid, Uploader, type PhotoOwner } from '../photos';
import type { Tag } from '../lib/api';
import { errorText, Field, LoadState, Notice, PlacePicker, Progress, TagChip, useAction, useLoad } from '../ui';
import { AddPlace } from './Home';
import { navigate } from '../router';

export function Breadcrumb({ index, id, current }: { index: PlaceIndex; id: number; current: boolean }) {
  const path = pathTo(index, id);
  return (
    <nav aria-label={t('breadcrumb')} class="breadcrumb">
      <ol>
        <li><a href="#/">{t('home')}</a></li>
        {path.map((p, i) => (
          <li key={p.id}>
            {current && i === path.length - 1 ? <span aria-current="page">{p.title}</span> : <a href={`#/place/${p.id}`}>{p.title}</a>}
          </li>
        ))}
      </ol>
    </nav>
  );
}

export function PlaceView({ id }: { id: number }) {
  const state = useLoad(async () => {
    const [place, places, things, images, tags] = await Promise.all([api.place(id), api.places(), api.placeThings(id), api.placeImages(id), api.tags()]);
    return { place, index: indexPlaces(places), things, images, tags };
  }, [id]);
  return (
    <LoadState state={state}>
      {(d) => <PlaceBody key={d.place.id} {...d} reload={state.reload} />}
    </LoadState>
  );
}

function PlaceBody({ place, index, things, images, tags, reload }: {
  place: PlaceT; index: PlaceIndex; things: ThingExt[]; images: Image[]; tags: Tag[]; reload: () => void;
}) {
  const children = index.children.get(place.id) ?? [];
  const photoAction = useAction();
  const titles = new Map(things.map((x) => [x.id, x.title]));
  // Photos of things and places below are shown here too: each says whose it is and links there.
  const owner = (img: Image): PhotoOwner => img.thing_id !== null
    ? { href: `#/thing/${img.thing_id}`, label: titles.get(img.thing_id) ?? `#${img.thing_id}` }
    : img.place_id === place.id
      ? { href: `#/place/${place.id}`, label: place.title }
      : { href: `#/place/${img.place_id}`, label: index.byId.get(img.place_id ?? 0)?.title ?? `#${img.place_id}` };
  return (
    <>
      <Breadcrumb index={index} id={place.id} current />
      <h1>{place.title}</h1>

      <section aria-labelledby="h-children">
        <h2 id="h-children">{t('childPlaces')}</h2>
        {children.length === 0 ? <p class="muted">{t('noChildPlaces')}</p> : (
          <ul class="tiles" data-testid="child-places">
            {children.map((c) => <li key={c.id}><a class="tile" href={`#/place/${c.id}`}>{c.title}</a></li>)}
          </ul>
        )}
        <AddPlace parent={place.id} label={t('addChildPlace')} onDone={reload} idPrefix="place" siblings={children.map((c) => c.title)} />
      </section>

      <section aria-labelledby="h-things">
        <h2 id="h-things">{t('thingsHere')}</h2>
        <AddThing placeId={place.id} />
        {things.length === 0 ? <p class="muted">{t('noThings')}</p> : (
          <ThingList things={things} place={place} index={index} tags={tags} onDone={reload} />
        )}
      </section>

      <section aria-labelledby="h-photos">
        <h2 id="h-photos">{t('photos')}</h2>
        <PhotoGrid images={images} owner={owner} canDelete={(img) => img.thing_id === null && img.place_id === place.id}
          onDelete={async (img) => { if (await photoAction.run(() => api.deleteImage(img))) reload(); }} />
        <Notice kind="error">{photoAction.error}</Notice>
        <Uploader idPrefix="place" owner={{ place_id: place.id }} onDone={reload} />
      </section>

      <section aria-labelledby="h-manage">
        <h2 id="h-manage">{t('edit')}</h2>
        <p><a class="button" href={`#/labels/${place.id}`}>{t('labels')}</a></p>
        <RenamePlace place={place} onDone={reload} />
        <MovePlace place={place} index={index} onDone={reload} />
        <DeletePlace place={place} index={index} directThings={things.filter((x) => x.place_id === place.id).length} />
      </section>
    </>
  );
}

// Things with a check box each; the chosen ones are moved, tagged or deleted together.
function ThingList({ things, place, index, tags, onDone }: { things: ThingExt[]; place: PlaceT; index: PlaceIndex; tags: Tag[]; onDone: () => void }) {
  const [chosen, setChosen] = useState<Set<number>>(new Set());
  const [target, setTarget] = useState<number | null>(null);
  const [tag, setTag] = useState('');
  const [progress, setProgress] = useState<{ done: number; total: number } | null>(null);
  const action = useAction();
  const toggle = (id: number, on: boolean) => setChosen((c) => { const n = new Set(c); if (on) n.add(id); else n.delete(id); return n; });
  const picked = things.filter((x) => chosen.has(x.id));
  const options = pickerOptions(index, null, null);
  const each = async (work: (x: ThingExt) => Promise<unknown>) => {
    let done = 0;
    setProgress({ done, total: picked.length });
    const ok = await action.run(async () => {
      for (const x of picked) {
        await work(x);
        done++;
        setProgress({ done, total: picked.length });
      }
    }, (e) => (done ? t('bulkPartly', { done, total: picked.length, error: errorText(e) }) : errorText(e)), t('bulkDone', { n: picked.length }));
    setProgress(null);
    if (done) { setChosen(new Set()); onDone(); }
    return ok;
  };
  return (
    <>
      <ul class="list" data-testid="things">
        {things.map((x) => (
          <li key={x.id} class="thing-row">
            <input type="checkbox" id={`pick-${x.id}`} checked={chosen.has(x.id)} aria-label={t('select', { title: x.title })}
              onChange={(e) => toggle(x.id, (e.currentTarget as HTMLInputElement).checked)} />
            <span>
              <a href={`#/thing/${x.id}`}>{x.title}</a>{' '}
              {x.place_id !== place.id ? <a class="muted" href={`#/place/${x.place_id}`}>{t('inPlace', { place: index.byId.get(x.place_id)?.title ?? '' })}</a> : null}
              {x.tags ? <span class="chips-inline">{x.tags.map((g) => <TagChip key={g.id} tag={g} />)}</span> : null}
            </span>
          </li>
        ))}
      </ul>
      {picked.length > 0 ? (
        <div class="bulk no-print" role="region" aria-label={t('selected', { n: picked.length })}>
          <p><strong>{t('selected', { n: picked.length })}</strong>{' '}
            <button type="button" class="secondary" onClick={() => setChosen(new Set())}>{t('clearSelection')}</button></p>
          <form class="inline-form" onSubmit={(e) => { e.preventDefault(); if (target !== null) void each((x) => api.updateThing(x.id, target, x.title, x.description)); }}>
            <PlacePicker id="bulk-move" label={t('moveTo')} options={options} value={target} onChange={setTarget} />
            <button type="submit" disabled={action.busy || target === null}>{t('moveSelected')}</button>
          </form>
          {tags.length ? (
            <form class="inline-form" onSubmit={(e) => {
              e.preventDefault();
              if (!tag) return;
              const id = Number(tag);
              void each((x) => ((x.tags ?? []).some((g) => g.id === id) ? Promise.resolve() : api.attachTag(id, x.id, x.title)));
            }}>
              <label class="field" for="bulk-tag">
                <span>{t('tagWith')}</span>
                <select id="bulk-tag" value={tag} onChange={(e) => setTag((e.currentTarget as HTMLSelectElement).value)}>
                  <option value="">—</option>
                  {tags.map((g) => <option key={g.id} value={String(g.id)}>{g.title}</option>)}
                </select>
              </label>
              <button type="submit" disabled={action.busy || !tag}>{t('tagSelected')}</button>
            </form>
          ) : null}
          <button type="button" class="danger-button" disabled={action.busy} onClick={() => {
            if (window.confirm(t('confirmDeleteSelected', { n: picked.length }))) void each((x) => api.deleteThing(x.id, x.title));
          }}>{t('deleteSelected')}</button>
          {progress ? <Progress value={progress.done} max={progress.total} label={`${progress.done} / ${progress.total}`} /> : null}
        </div>
      ) : null}
      <Notice kind="error">{action.error}</Notice>
      <Notice kind="ok">{action.ok}</Notice>
    </>
  );
}

function AddThing({ placeId }: { placeId: number }) {
  const [title, setTitle] = useState('');
  const [description, setDescription] = useState('');
  const action = useAction();
  return (
    <form class="stack-form" onSubmit={async (e) => {
      e.preventDefault();
      let created: unknown = null;
      const ok = await action.run(async () => { created = await api.addThing(placeId, title.trim(), description); });
      if (!ok) return;
      // Without signal the thing waits in the queue: the form is cleared for the next one.
      if (isQueued(created)) { setTitle(''); setDescription(''); action.setOk(t('queuedNote')); return; }
      navigate(`#/thing/${(created as { id: number }).id}`);
    }}>
      <h3>{t('addThing')}</h3>
      <Field id="new-thing-title" label={t('thingTitle')} value={title} onInput={setTitle} required />
      <Field id="new-thing-description" label={t('description')} value={description} onInput={setDescription} multiline />
      <button type="submit" disabled={action.busy || !title.trim()}>{t('add')}</button>
      <Notice kind="error">{action.error}</Notice>
      <Notice kind="ok">{action.ok}</Notice>
    </form>
  );
}

function RenamePlace({ place, onDone }: { place: PlaceT; onDone: () => void }) {
  const [title, setTitle] = useState(place.title);
  const action = useAction();
  return (
    <form class="inline-form" onSubmit={async (e) => {
      e.preventDefault();
      if (await action.run(() => api.updatePlace(place.id, title.trim(), place.parent_id), undefined, t('saved'))) onDone();
    }}>
      <Field id="rename-place" label={t('newName')} value={title} onInput={setTitle} required />
      <button type="submit" disabled={action.busy || !title.trim() || title.trim() === place.title}>{t('rename')}</button>
      <Notice kind="error">{action.error}</Notice>
      <Notice kind="ok">{action.ok}</Notice>
    </form>
  );
}

function MovePlace({ place, index, onDone }: { place: PlaceT; index: PlaceIndex; onDone: () => void }) {
  const [target, setTarget] = useState<number | null>(place.parent_id);
  const action = useAction();
  const options = pickerOptions(index, place.id, null);
  return (
    <form class="inline-form" onSubmit={async (e) => {
      e.preventDefault();
      if (await action.run(() => api.updatePlace(place.id, place.title, target), undefined, t('saved'))) onDone();
    }}>
      <PlacePicker id="move-place" label={t('moveTo')} options={options} value={target} allowRoot onChange={setTarget} />
      <button type="submit" disabled={action.busy || target === place.parent_id}>{t('move')}</button>
      <Notice kind="error">{action.error}</Notice>
      <Notice kind="ok">{action.ok}</Notice>
    </form>
  );
}

function DeletePlace({ place, index, directThings }: { place: PlaceT; index: PlaceIndex; directThings: number }) {
  const below = descendants(index, place.id);
  const hasChildren = (index.children.get(place.id) ?? []).length > 0;
  const [progress, setProgress] = useState<{ done: number; total: number } | null>(null);
  const action = useAction();
  const back = () => navigate(place.parent_id !== null && index.byId.has(place.parent_id) ? `#/place/${place.parent_id}` : '#/');

  const deleteOne = async () => {
    if (!window.confirm(t('confirmDeletePlace', { title: place.title, things: directThings }))) return;
    if (await action.run(() => api.deletePlace(place.id, place.title), (e) => errorText(e, { refused: 'errDeleteHasChildren' }))) back();
  };
  const deleteAll = async () => {
    if (!window.confirm(t('confirmDeleteAll', { title: place.title, places: below.length }))) return;
    const order = deletionOrder(index, place.id);
    setProgress({ done: 0, total: order.length });
    const ok = await action.run(async () => {
      // Children first: the service refuses to delete a place that still has places inside.
      for (let i = 0; i < order.length; i++) {
        await api.deletePlace(order[i], index.byId.get(order[i])?.title);
        setProgress({ done: i + 1, total: order.length });
      }
    }, (e) => errorText(e, { refused: 'errDeleteHasChildren' }));
    setProgress(null);
    if (ok) back();
  };
  return (
    <div class="danger">
      {hasChildren ? (
        <>
          <p>{t('placeHasChildren', { n: below.length })}</p>
          <button type="button" class="danger-button" onClick={deleteAll} disabled={action.busy}>{t('deleteAll')}</button>
        </>
      ) : (
        <button type="button" class="danger-button" onClick={deleteOne} disabled={action.busy}>{t('deletePlace')}</button>
      )}
      {progress ? <Progress value={progress.done} max={progress.total} label={t('deleting', progress)} /> : null}
      <Notice kind="error">{action.error}</Notice>
    </div>
  );
}
