// "Add a thing" from any screen: a floating button on a phone, the key N on a desktop. The place
// is found by typing part of its path; "save and add another" keeps the place and the tags.
import { useEffect, useRef, useState } from 'preact/hooks';
import { api, isQueued, type Tag } from './lib/api';
import { t } from './lib/i18n';
import { indexPlaces, matchPlaces, pickerOptions, type PickerOption } from './lib/tree';
import { navigate } from './router';
import { errorText, Field, Notice, loadErrorText, trapTab, useAction, useFocusInside } from './ui';

const LAST_PLACE = 'nookery.lastPlace';

function PlaceSearch({ options, value, onChange }: { options: PickerOption[]; value: number | null; onChange: (id: number | null) => void }) {
  const chosen = options.find((o) => o.place.id === value) ?? null;
  const [text, setText] = useState(chosen?.path ?? '');
  const [open, setOpen] = useState(false);
  const [active, setActive] = useState(0);
  const hits = open ? matchPlaces(options, text) : [];
  const pick = (o: PickerOption) => { onChange(o.place.id); setText(o.path); setOpen(false); };
  return (
    <div class="field combo">
      <label for="qa-place"><span>{t('pickPlace')}</span></label>
      <input id="qa-place" type="text" role="combobox" autocomplete="off" aria-autocomplete="list" aria-expanded={open && hits.length > 0}
        aria-controls="qa-place-list" aria-describedby="qa-place-hint" value={text}
        aria-activedescendant={open && hits[active] ? `qa-opt-${hits[active].place.id}` : undefined}
        onInput={(e) => { setText((e.currentTarget as HTMLInputElement).value); setOpen(true); setActive(0); onChange(null); }}
        onFocus={() => setOpen(true)}
        onBlur={() => setTimeout(() => setOpen(false), 150)}
        onKeyDown={(e) => {
          if (e.key === 'ArrowDown') { e.preventDefault(); setOpen(true); setActive((a) => Math.min(a + 1, Math.max(0, hits.length - 1))); }
          else if (e.key === 'ArrowUp') { e.preventDefault(); setActive((a) => Math.max(0, a - 1)); }
          else if (e.key === 'Enter' && open && hits[active]) { e.preventDefault(); pick(hits[active]); }
          else if (e.key === 'Escape' && open) { e.stopPropagation(); setOpen(false); }
        }} />
      <small id="qa-place-hint" class="hint">{t('pickPlaceHint')}</small>
      {open ? (
        <ul id="qa-place-list" role="listbox" class="combo-list" aria-label={t('pickPlace')}>
          {hits.length === 0 ? <li class="muted" role="presentation">{t('noMatch')}</li> : hits.map((o, i) => (
            <li key={o.place.id} id={`qa-opt-${o.place.id}`} role="option" aria-selected={i === active}
              onMouseDown={(e) => { e.preventDefault(); pick(o); }}>{o.path}</li>
          ))}
        </ul>
      ) : null}
    </div>
  );
}

function QuickAddForm({ startPlace, onClose }: { startPlace: number | null; onClose: () => void }) {
  const [data, setData] = useState<{ options: PickerOption[]; tags: Tag[] } | null>(null);
  const [loadError, setLoadError] = useState<unknown>(null);
  const [place, setPlace] = useState<number | null>(startPlace);
  const [title, setTitle] = useState('');
  const [description, setDescription] = useState('');
  const [tags, setTags] = useState<Set<number>>(new Set());
  const action = useAction();
  const box = useRef<HTMLDivElement>(null);
  const first = useRef<HTMLElement | null>(null);
  useFocusInside(box, data !== null, first);
  useEffect(() => {
    Promise.all([api.places(), api.tags()]).then(([places, all]) => {
      const options = pickerOptions(indexPlaces(places), null, null);
      if (place === null || !options.some((o) => o.place.id === place)) {
        let last: number | null = null;
        try { last = Number(localStorage.getItem(LAST_PLACE)) || null; } catch { /* storage may be off */ }
        setPlace(options.some((o) => o.place.id === last) ? last : null);
      }
      setData({ options, tags: all });
    }, setLoadError);
  }, []);
  useEffect(() => { if (data) first.current = document.getElementById('qa-title'); if (data) first.current?.focus(); }, [data !== null]);
  // Escape closes the dialog wherever the focus is (it may still be on the button that opened it).
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => { if (e.key === 'Escape' && !e.defaultPrevented) { e.preventDefault(); onClose(); } };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  const save = async (another: boolean) => {
    if (place === null) return action.setError(t('choosePlace'));
    const name = title.trim();
    const where = data?.options.find((o) => o.place.id === place)?.path ?? '';
    let created = 0;
    let queued = false;
    const ok = await action.run(async () => {
      const thing = await api.addThing(place, name, description);
      // Without signal the thing waits in the queue; its id, and so its tags, come once it is sent.
      if (isQueued(thing)) { queued = true; return; }
      created = thing.id;
      for (const id of tags) await api.attachTag(id, created, name);
    }, (e) => errorText(e), t('addedThing', { title: name, place: where }));
    if (!ok) return;
    if (queued) action.setOk(t('queuedNote'));
    try { localStorage.setItem(LAST_PLACE, String(place)); } catch { /* ignore */ }
    window.dispatchEvent(new CustomEvent('nookery:changed'));
    if (another || queued) {
      setTitle('');
      setDescription('');
      document.getElementById('qa-title')?.focus();
    } else {
      onClose();
      navigate(`#/thing/${created}`);
    }
  };

  return (
    <div class="modal" onClick={(e) => { if (e.target === e.currentTarget) onClose(); }}>
      <div class="modal-box" role="dialog" aria-modal="true" aria-labelledby="qa-heading" ref={box}
        onKeyDown={(e) => trapTab(e, box.current)}>
        <h2 id="qa-heading">{t('quickAdd')}</h2>
        {data === null ? (
          loadError ? <Notice kind="error">{loadErrorText(loadError)}</Notice> : <p class="muted" role="status">{t('loading')}</p>
        ) : (
          <form class="stack-form" onSubmit={(e) => { e.preventDefault(); void save(false); }}>
            <Field id="qa-title" label={t('thingTitle')} value={title} onInput={setTitle} required />
            <PlaceSearch options={data.options} value={place} onChange={setPlace} />
            <Field id="qa-description" label={t('description')} value={description} onInput={setDescription} multiline />
            {data.tags.length ? (
              <fieldset class="tag-picks">
                <legend>{t('tagsToAdd')}</legend>
                {data.tags.map((g) => (
                  <label key={g.id} class="tag-pick">
                    <input type="checkbox" checked={tags.has(g.id)}
                      onChange={(e) => setTags((s) => { const n = new Set(s); if ((e.currentTarget as HTMLInputElement).checked) n.add(g.id); else n.delete(g.id); return n; })} />
                    {g.title}
                  </label>
                ))}
              </fieldset>
            ) : null}
            <div class="actions">
              <button type="submit" disabled={action.busy || !title.trim()}>{t('saveOpen')}</button>
              <button type="button" class="secondary" disabled={action.busy || !title.trim()} onClick={() => void save(true)}>{t('saveAnother')}</button>
              <button type="button" class="secondary" onClick={onClose}>{t('close')}</button>
            </div>
            <Notice kind="error">{action.error}</Notice>
            <Notice kind="ok">{action.ok}</Notice>
          </form>
        )}
      </div>
    </div>
  );
}

const typing = (el: EventTarget | null) =>
  el instanceof HTMLElement && (el.isContentEditable || /^(INPUT|TEXTAREA|SELECT)$/.test(el.tagName));

export function QuickAdd({ placeId }: { placeId: number | null }) {
  const [open, setOpen] = useState(false);
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if ((e.key === 'n' || e.key === 'N') && !e.ctrlKey && !e.metaKey && !e.altKey && !typing(e.target) && !document.querySelector('[aria-modal="true"]')) {
        e.preventDefault();
        setOpen(true);
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);
  return (
    <>
      <button type="button" class="fab no-print" aria-label={t('quickAdd')} title={t('quickAddKey')} aria-keyshortcuts="n" onClick={() => setOpen(true)}>
        <span aria-hidden="true">+</span><span class="fab-label">{t('quickAdd')}</span>
      </button>
      {open ? <QuickAddForm startPlace={placeId} onClose={() => setOpen(false)} /> : null}
    </>
  );
}
