import { useState } from 'preact/hooks';
import { api, type Image, type Reminder, type Tag, type Thing as ThingT } from '../lib/api';
import { formatDate, t } from '../lib/i18n';
import { fromLocalInput, parseServerDate, toLocalInput, toRfc3339 } from '../lib/dates';
import { DEFAULT_STYLE } from '../lib/styles';
import { indexPlaces, pathText, pickerOptions, type PlaceIndex } from '../lib/tree';
import { PhotoGrid, Uploader } from '../photos';
import { errorText, Field, LoadState, Notice, PlacePicker, TagChip, useAction, useDuplicateWarning, useLoad } from '../ui';
import { Breadcrumb } from './Place';
import { navigate } from '../router';
import { StylePicker } from './Tags';
import { LazyScanner } from '../scanlauncher';
import { DetailsSection, RepeatSection } from './ThingDetails';

export function ThingView({ id }: { id: number }) {
  const state = useLoad(async () => {
    const [thing, places, tags, allTags, images, reminder] = await Promise.all([
      api.thing(id), api.places(), api.thingTags(id), api.tags(), api.thingImages(id), api.reminder(id),
    ]);
    return { thing, index: indexPlaces(places), tags, allTags, images, reminder };
  }, [id]);
  return <LoadState state={state}>{(d) => <ThingBody key={d.thing.id} {...d} reload={state.reload} />}</LoadState>;
}

function ThingBody(d: { thing: ThingT; index: PlaceIndex; tags: Tag[]; allTags: Tag[]; images: Image[]; reminder: Reminder | null; reload: () => void }) {
  const { thing, index, reload } = d;
  const photoAction = useAction();
  return (
    <div class="thing-page">
      <Breadcrumb index={index} id={thing.place_id} current={false} />
      <h1>{thing.title}</h1>
      {thing.description ? <p class="description">{thing.description}</p> : null}

      <div class="no-print"><EditThing thing={thing} onDone={reload} /></div>

      <section aria-labelledby="h-place">
        <h2 id="h-place">{t('place')}</h2>
        <p><a href={`#/place/${thing.place_id}`}>{pathText(index, thing.place_id)}</a></p>
        <div class="no-print"><MoveThing thing={thing} index={index} onDone={reload} /><ScanMove thing={thing} index={index} onDone={reload} /></div>
      </section>

      <section aria-labelledby="h-tags">
        <h2 id="h-tags">{t('tags')}</h2>
        <ThingTags thing={thing} tags={d.tags} allTags={d.allTags} onDone={reload} />
      </section>

      <DetailsSection thingId={thing.id} onReminderChanged={reload} />

      <section aria-labelledby="h-photos">
        <h2 id="h-photos">{t('photos')}</h2>
        <PhotoGrid images={d.images} onDelete={async (img) => { if (await photoAction.run(() => api.deleteImage(img))) reload(); }} />
        <Notice kind="error">{photoAction.error}</Notice>
        <div class="no-print"><Uploader idPrefix="thing" owner={{ thing_id: thing.id }} onDone={reload} /></div>
      </section>

      <section aria-labelledby="h-reminder">
        <h2 id="h-reminder">{t('reminder')}</h2>
        <ReminderForm thingId={thing.id} title={thing.title} reminder={d.reminder} onDone={reload} />
        <RepeatSection thingId={thing.id} reminder={d.reminder} onChanged={reload} />
      </section>

      <section aria-labelledby="h-delete" class="no-print">
        <h2 id="h-delete" class="visually-hidden">{t('deleteThing')}</h2>
        <DeleteThing thing={thing} />
      </section>
    </div>
  );
}

function EditThing({ thing, onDone }: { thing: ThingT; onDone: () => void }) {
  const [title, setTitle] = useState(thing.title);
  const [description, setDescription] = useState(thing.description);
  const action = useAction();
  const changed = title.trim() !== thing.title || description !== thing.description;
  return (
    <details class="edit">
      <summary>{t('edit')}</summary>
      <form class="stack-form" onSubmit={async (e) => {
        e.preventDefault();
        if (await action.run(() => api.updateThing(thing.id, thing.place_id, title.trim(), description), undefined, t('saved'))) onDone();
      }}>
        <Field id="thing-title" label={t('thingTitle')} value={title} onInput={setTitle} required />
        <Field id="thing-description" label={t('description')} value={description} onInput={setDescription} multiline />
        <button type="submit" disabled={action.busy || !title.trim() || !changed}>{t('save')}</button>
        <Notice kind="error">{action.error}</Notice>
        <Notice kind="ok">{action.ok}</Notice>
      </form>
    </details>
  );
}

function MoveThing({ thing, index, onDone }: { thing: ThingT; index: PlaceIndex; onDone: () => void }) {
  const [target, setTarget] = useState<number | null>(thing.place_id);
  const action = useAction();
  const options = pickerOptions(index, null, null);
  return (
    <form class="inline-form" onSubmit={async (e) => {
      e.preventDefault();
      if (target === null) return;
      if (await action.run(() => api.updateThing(thing.id, target, thing.title, thing.description), undefined, t('saved'))) onDone();
    }}>
      <PlacePicker id="move-thing" label={t('moveTo')} options={options} value={target} onChange={setTarget} />
      <button type="submit" disabled={action.busy || target === null || target === thing.place_id}>{t('move')}</button>
      <Notice kind="error">{action.error}</Notice>
      <Notice kind="ok">{action.ok}</Notice>
    </form>
  );
}

// "Move here by scanning": the box's label is read with the camera and the thing goes into it.
function ScanMove({ thing, index, onDone }: { thing: ThingT; index: PlaceIndex; onDone: () => void }) {
  const [open, setOpen] = useState(false);
  const action = useAction();
  return (
    <div class="actions">
      <button type="button" class="secondary" onClick={() => setOpen(true)}>{t('moveByScan')}</button>
      {open ? (
        <LazyScanner title={t('moveByScan')} onClose={() => setOpen(false)} onLabel={async (l) => {
          setOpen(false);
          if (l.kind !== 'place') return action.setError(t('notAPlaceLabel'));
          const where = pathText(index, l.id) || `#${l.id}`;
          if (await action.run(() => api.updateThing(thing.id, l.id, thing.title, thing.description), (e) => errorText(e, { refused: 'errNotFound' }), t('movedInto', { place: where }))) onDone();
        }} />
      ) : null}
      <Notice kind="error">{action.error}</Notice>
      <Notice kind="ok">{action.ok}</Notice>
    </div>
  );
}

function ThingTags({ thing, tags, allTags, onDone }: { thing: ThingT; tags: Tag[]; allTags: Tag[]; onDone: () => void }) {
  const have = new Set(tags.map((g) => g.id));
  const free = allTags.filter((g) => !have.has(g.id));
  const [pick, setPick] = useState('');
  const [newTitle, setNewTitle] = useState('');
  const [newStyle, setNewStyle] = useState(DEFAULT_STYLE);
  const action = useAction();
  const dup = useDuplicateWarning();
  return (
    <>
      {tags.length === 0 ? <p class="muted">{t('noThingTags')}</p> : (
        <ul class="chips" data-testid="thing-tags">
          {tags.map((g) => (
            <li key={g.id}>
              <TagChip tag={g}>
                <button type="button" class="chip-remove no-print" aria-label={t('detach', { title: g.title })}
                  onClick={async () => { if (await action.run(() => api.detachTag(g.id, thing.id, thing.title))) onDone(); }}>×</button>
              </TagChip>
            </li>
          ))}
        </ul>
      )}
      {free.length > 0 ? (
        <form class="inline-form no-print" onSubmit={async (e) => {
          e.preventDefault();
          if (!pick) return;
          if (await action.run(() => api.attachTag(Number(pick), thing.id, thing.title))) { setPick(''); onDone(); }
        }}>
          <label class="field" for="attach-tag">
            <span>{t('attachTag')}</span>
            <select id="attach-tag" value={pick} onChange={(e) => setPick((e.currentTarget as HTMLSelectElement).value)}>
              <option value="">—</option>
              {free.map((g) => <option key={g.id} value={String(g.id)}>{g.title}</option>)}
            </select>
          </label>
          <button type="submit" disabled={action.busy || !pick}>{t('add')}</button>
        </form>
      ) : null}
      <form class="inline-form no-print" onSubmit={async (e) => {
        e.preventDefault();
        if (!dup.check(newTitle, allTags.map((g) => g.title))) return;
        const ok = await action.run(async () => {
          const tag = await api.addTag(newTitle.trim(), newStyle);
          await api.attachTag(tag.id, thing.id, thing.title);
        });
        if (ok) { setNewTitle(''); onDone(); }
      }}>
        <Field id="new-tag-title" label={t('newTag')} value={newTitle} onInput={setNewTitle} required />
        <StylePicker id="new-tag-style" value={newStyle} onChange={setNewStyle} />
        <button type="submit" disabled={action.busy || !newTitle.trim()}>{dup.isWarned(newTitle) ? t('addAnyway') : t('createTag')}</button>
        {dup.isWarned(newTitle) ? <Notice kind="info">{t('dupTag', { title: newTitle.trim() })}</Notice> : null}
      </form>
      <Notice kind="error">{action.error}</Notice>
    </>
  );
}

function ReminderForm({ thingId, title, reminder, onDone }: { thingId: number; title: string; reminder: Reminder | null; onDone: () => void }) {
  const current = reminder ? parseServerDate(reminder.notification_date) : null;
  const [value, setValue] = useState(current ? toLocalInput(current) : '');
  const action = useAction();
  const due = current !== null && current.getTime() <= Date.now();
  return (
    <>
      {current ? (
        <p data-testid="reminder-date">
          {formatDate(current)} {due ? <strong>{t('reminderDue')}</strong> : null}
        </p>
      ) : <p class="muted">{t('noReminder')}</p>}
      <form class="inline-form no-print" onSubmit={async (e) => {
        e.preventDefault();
        const date = fromLocalInput(value);
        if (!date) return;
        const text = toRfc3339(date);
        const ok = await action.run(
          () => (reminder ? api.updateReminder(thingId, text, title) : api.addReminder(thingId, text, title)),
          (err) => errorText(err, { refused: 'errReminderExists' }),
          t('saved'),
        );
        if (ok) onDone();
      }}>
        <label class="field" for="reminder-at">
          <span>{t('reminderAt')}</span>
          <input id="reminder-at" type="datetime-local" value={value} required onInput={(e) => setValue((e.currentTarget as HTMLInputElement).value)} />
        </label>
        <button type="submit" disabled={action.busy || !value}>{t('setReminder')}</button>
        {reminder ? (
          <button type="button" class="secondary" disabled={action.busy}
            onClick={async () => { if (await action.run(() => api.deleteReminder(thingId, title))) { setValue(''); onDone(); } }}>
            {t('removeReminder')}
          </button>
        ) : null}
      </form>
      <Notice kind="error">{action.error}</Notice>
      <Notice kind="ok">{action.ok}</Notice>
    </>
  );
}

function DeleteThing({ thing }: { thing: ThingT }) {
  const action = useAction();
  return (
    <div class="danger">
      <button type="button" class="danger-button" disabled={action.busy} onClick={async () => {
        if (!window.confirm(t('confirmDeleteThing', { title: thing.title }))) return;
        if (await action.run(() => api.deleteThing(thing.id, thing.title))) navigate(`#/place/${thing.place_id}`);
      }}>{t('deleteThing')}</button>
      <Notice kind="error">{action.error}</Notice>
    </div>
  );
}
