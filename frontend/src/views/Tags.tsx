import { useState } from 'preact/hooks';
import { api, type Tag } from '../lib/api';
import { colourName, t } from '../lib/i18n';
import { DEFAULT_STYLE, PALETTE, STYLE_NAMES, styleColours } from '../lib/styles';
import { Field, LoadState, Notice, TagChip, useAction, useDuplicateWarning, useLoad } from '../ui';

// Colours are shown by their swatch and their name in the app's language; the English name is what is stored.
// A style that is not one of the palette's stays selectable as it is, so that saving keeps it.
export function StylePicker({ id, value, onChange }: { id: string; value: string; onChange: (v: string) => void }) {
  const known = styleColours(value).known;
  return (
    <label class="field" for={id}>
      <span>{t('style')}</span>
      <select id={id} value={value} onChange={(e) => onChange((e.currentTarget as HTMLSelectElement).value)}
        style={{ background: (PALETTE[value] ?? PALETTE.grey).bg, color: (PALETTE[value] ?? PALETTE.grey).fg }}>
        {known ? null : <option value={value}>{t('otherStyle', { style: value })}</option>}
        {STYLE_NAMES.map((n) => <option key={n} value={n}>{colourName(n)}</option>)}
      </select>
    </label>
  );
}

export function TagsView() {
  const state = useLoad(() => api.tags(), []);
  const [title, setTitle] = useState('');
  const [style, setStyle] = useState(DEFAULT_STYLE);
  const action = useAction();
  const dup = useDuplicateWarning();
  return (
    <>
      <h1>{t('tags')}</h1>
      <form class="inline-form" onSubmit={async (e) => {
        e.preventDefault();
        if (!dup.check(title, state.data?.map((g) => g.title) ?? [])) return;
        if (await action.run(() => api.addTag(title.trim(), style))) { setTitle(''); state.reload(); }
      }}>
        <Field id="tag-new-title" label={t('tagTitle')} value={title} onInput={setTitle} required />
        <StylePicker id="tag-new-style" value={style} onChange={setStyle} />
        <button type="submit" disabled={action.busy || !title.trim()}>{dup.isWarned(title) ? t('addAnyway') : t('addTag')}</button>
        {dup.isWarned(title) ? <Notice kind="info">{t('dupTag', { title: title.trim() })}</Notice> : null}
        <Notice kind="error">{action.error}</Notice>
      </form>
      <LoadState state={state}>
        {(tags) => (
          <ul class="list tag-list" data-testid="tags">
            {tags.map((g) => <TagRow key={g.id} tag={g} onDone={state.reload} />)}
          </ul>
        )}
      </LoadState>
    </>
  );
}

function TagRow({ tag, onDone }: { tag: Tag; onDone: () => void }) {
  const [title, setTitle] = useState(tag.title);
  const [style, setStyle] = useState(tag.style);
  const action = useAction();
  const changed = title.trim() !== tag.title || style !== tag.style;
  return (
    <li>
      <TagChip tag={tag} />
      {styleColours(tag.style).known ? null : <span class="muted"> {t('otherStyle', { style: tag.style })}</span>}
      <form class="inline-form" onSubmit={async (e) => {
        e.preventDefault();
        if (await action.run(() => api.updateTag(tag.id, title.trim(), style), undefined, t('saved'))) onDone();
      }}>
        <Field id={`tag-${tag.id}-title`} label={t('tagTitle')} value={title} onInput={setTitle} required />
        <StylePicker id={`tag-${tag.id}-style`} value={style} onChange={setStyle} />
        <button type="submit" disabled={action.busy || !title.trim() || !changed}>{t('save')}</button>
        <button type="button" class="danger-button" disabled={action.busy} onClick={async () => {
          if (window.confirm(t('confirmDeleteTag', { title: tag.title })) && (await action.run(() => api.deleteTag(tag.id)))) onDone();
        }}>{t('delete')}</button>
      </form>
      <Notice kind="error">{action.error}</Notice>
      <Notice kind="ok">{action.ok}</Notice>
    </li>
  );
}
