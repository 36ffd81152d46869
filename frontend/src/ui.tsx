// Small shared pieces of the screens: error sentences, notices, loading, chips, the place picker.
import type { ComponentChildren } from 'preact';
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { ApiError, type ApiErrorKind, type Tag } from './lib/api';
import { keepShown, keptShown } from './lib/offline';
import { t, type Key } from './lib/i18n';
import type { PickerOption } from './lib/tree';
import { styleColours } from './lib/styles';

const FIELD_KEYS: Record<string, Key> = {
  Title: 'fieldTitle', Style: 'fieldStyle', PlaceID: 'fieldPlaceID', ThingID: 'fieldTitle',
  Username: 'fieldUsername', Password: 'fieldPassword', NotificationDate: 'fieldNotificationDate',
};

// A short sentence for any failure; `refused` names what a 400 {} means for this one call.
export function errorText(e: unknown, overrides: Partial<Record<ApiErrorKind, Key>> = {}): string {
  if (!(e instanceof ApiError)) return t('errServer');
  const key = overrides[e.kind];
  if (key) return t(key);
  switch (e.kind) {
    case 'network': return t('errNetwork');
    case 'auth': return e.detail === 'expired' ? t('sessionExpired') : t('sessionRefused');
    case 'validation': return t('errFields', { fields: e.fields.map((f) => (FIELD_KEYS[f] ? t(FIELD_KEYS[f]) : f)).join(', ') });
    case 'notFound': return t('errNotFound');
    case 'tooLarge': return t('errTooLarge');
    case 'refused': return t('errRefused');
    default: return t('errServer');
  }
}

export function Notice({ kind, children }: { kind: 'error' | 'ok' | 'info'; children: ComponentChildren }) {
  if (!children) return null;
  return (
    <p class={`notice notice-${kind}`} role={kind === 'error' ? 'alert' : 'status'}>
      {children}
    </p>
  );
}

export interface Loaded<T> { data: T | null; error: unknown; loading: boolean; reload: () => void; }

// Loads data for a screen; `deps` restart it. Older answers that arrive late are dropped.
export function useLoad<T>(load: () => Promise<T>, deps: unknown[]): Loaded<T> {
  const [state, setState] = useState<{ data: T | null; error: unknown; loading: boolean }>({ data: null, error: null, loading: true });
  const [tick, setTick] = useState(0);
  const seq = useRef(0);
  const lastDeps = useRef('');
  // The reads start as the screen is put in, not after its first paint: on a slow phone waiting
  // for that frame costs about 100 ms.
  useLayoutEffect(() => {
    const my = ++seq.current;
    // Another record (not a reload of this one): never show the previous record meanwhile.
    const key = JSON.stringify(deps);
    const same = key === lastDeps.current;
    lastDeps.current = key;
    setState((s) => ({ data: same ? s.data : null, loading: true, error: null }));
    load().then(
      (data) => { if (my === seq.current) setState({ data, error: null, loading: false }); },
      (error) => { if (my === seq.current) setState((s) => ({ data: s.data, error, loading: false })); },
    );
  }, [...deps, tick]);
  const reload = useCallback(() => setTick((n) => n + 1), []);
  // A change made elsewhere (the quick-add dialog, the offline queue) refreshes what is shown.
  useEffect(() => {
    window.addEventListener('nookery:changed', reload);
    return () => window.removeEventListener('nookery:changed', reload);
  }, []);
  return { ...state, reload };
}

// Like useLoad, but painted at once with what the screen showed last time (kept small in this
// browser's storage) until the answers replace it; `fromCopy` says it is that copy.
export function useKeptLoad<T>(name: string, load: () => Promise<T>): Loaded<T> & { fromCopy: boolean } {
  const fresh = useLoad(async () => {
    const data = await load();
    keepShown(name, data);
    return data;
  }, [name]);
  const [kept] = useState(() => keptShown<T>(name));
  return fresh.data === null && kept !== null ? { ...fresh, data: kept, fromCopy: true } : { ...fresh, fromCopy: false };
}

// A failed read: nothing was typed, so nothing is said about keeping it.
export function loadErrorText(e: unknown): string {
  return errorText(e, { network: 'errNetworkLoad', server: 'errServerLoad' });
}

export function NotFound({ page = false }: { page?: boolean }) {
  useEffect(() => { document.getElementById('main')?.focus(); }, []);
  return (
    <div data-testid="not-found">
      <h1>{t('notFoundTitle')}</h1>
      <p>{t(page ? 'notFoundPage' : 'notFoundRecord')}</p>
      <p><a class="button" href="#/">{t('goHome')}</a></p>
    </div>
  );
}

export function LoadState<T>({ state, children }: { state: Loaded<T>; children: (data: T) => ComponentChildren }) {
  // A record that does not exist is not a failure to retry.
  if (state.error instanceof ApiError && state.error.kind === 'notFound') return <NotFound />;
  if (state.data !== null) {
    return (
      <>
        {state.error ? <Notice kind="error">{loadErrorText(state.error)}</Notice> : null}
        {children(state.data)}
      </>
    );
  }
  if (state.error) {
    return (
      <div>
        <Notice kind="error">{loadErrorText(state.error)}</Notice>
        <button type="button" onClick={state.reload}>{t('retry')}</button>
      </div>
    );
  }
  return <p class="muted" role="status">{t('loading')}</p>;
}

// A tag's chip; its name links to the tag's own screen.
export function TagChip({ tag, children, link = true }: { tag: Pick<Tag, 'id' | 'title' | 'style'>; children?: ComponentChildren; link?: boolean }) {
  const c = styleColours(tag.style);
  return (
    <span class="chip" style={{ background: c.bg, color: c.fg }} title={c.known ? undefined : tag.style}>
      {link ? <a href={`#/tag/${tag.id}`} style={{ color: c.fg }}>{tag.title}</a> : tag.title}
      {children}
    </span>
  );
}

// Before creating a record whose name already exists among its peers: warn once, and go ahead
// only when the same name is sent again.
export function useDuplicateWarning() {
  const [warned, setWarned] = useState('');
  const norm = (s: string) => s.trim().toLocaleLowerCase();
  return {
    warned,
    // True when the caller may go ahead.
    check(title: string, existing: string[]): boolean {
      const n = norm(title);
      if (!existing.some((e) => norm(e) === n) || warned === n) { setWarned(''); return true; }
      setWarned(n);
      return false;
    },
    isWarned: (title: string) => warned !== '' && warned === norm(title),
    reset: () => setWarned(''),
  };
}

export function Progress({ value, max, label }: { value: number; max: number; label: string }) {
  return (
    <div class="progress" role="status">
      <progress value={value} max={max || 1} aria-label={label} />
      <span>{label}</span>
    </div>
  );
}

// A native select: keyboard- and screen-reader-friendly, and comfortable on a phone.
export function PlacePicker(props: {
  id: string; label: string; options: PickerOption[]; value: number | null; allowRoot?: boolean;
  onChange: (id: number | null) => void;
}) {
  return (
    <label class="field" for={props.id}>
      <span>{props.label}</span>
      <select
        id={props.id}
        value={props.value === null ? '' : String(props.value)}
        onChange={(e) => {
          const v = (e.currentTarget as HTMLSelectElement).value;
          props.onChange(v === '' ? null : Number(v));
        }}
      >
        {props.allowRoot ? <option value="">{t('moveRoot')}</option> : null}
        {props.options.map((o) => (
          <option key={o.place.id} value={String(o.place.id)} disabled={o.disabled}>
            {'\u00a0\u00a0'.repeat(o.depth) + (o.depth ? '└ ' : '') + o.place.title}
          </option>
        ))}
      </select>
    </label>
  );
}

export function Field(props: {
  id: string; label: string; value: string; onInput: (v: string) => void; type?: 'text' | 'password'; required?: boolean;
  autocomplete?: string; multiline?: boolean; maxLength?: number;
}) {
  return (
    <label class="field" for={props.id}>
      <span>{props.label}</span>
      {props.multiline ? (
        <textarea id={props.id} value={props.value} rows={3} onInput={(e) => props.onInput((e.currentTarget as HTMLTextAreaElement).value)} />
      ) : (
        props.type === 'password' ? (
          <input
            id={props.id} type="password" value={props.value} required={props.required} autocomplete={props.autocomplete}
            onInput={(e) => props.onInput((e.currentTarget as HTMLInputElement).value)}
          />
        ) : (
          <input
            id={props.id} type="text" value={props.value} required={props.required}
            autocomplete={props.autocomplete} maxLength={props.maxLength}
            onInput={(e) => props.onInput((e.currentTarget as HTMLInputElement).value)}
          />
        )
      )}
    </label>
  );
}

// Runs one action at a time for a form and keeps its message; inputs are left as typed on failure.
export function useAction() {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const [ok, setOk] = useState('');
  const run = useCallback(async (fn: () => Promise<unknown>, fail: (e: unknown) => string | Promise<string> = (e) => errorText(e), done = '') => {
    setBusy(true);
    setError('');
    setOk('');
    try {
      await fn();
      setOk(done);
      return true;
    } catch (e) {
      setError(await fail(e));
      return false;
    } finally {
      setBusy(false);
    }
  }, []);
  return { busy, error, ok, run, setError, setOk };
}

const FOCUSABLE = 'a[href], button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

// Keeps Tab and Shift+Tab inside a modal dialog.
export function trapTab(e: KeyboardEvent, box: HTMLElement | null) {
  if (e.key !== 'Tab' || !box) return;
  const items = [...box.querySelectorAll<HTMLElement>(FOCUSABLE)].filter((el) => el.offsetParent !== null);
  if (items.length === 0) return;
  const first = items[0], last = items[items.length - 1];
  if (e.shiftKey && (document.activeElement === first || !box.contains(document.activeElement))) { e.preventDefault(); last.focus(); }
  else if (!e.shiftKey && (document.activeElement === last || !box.contains(document.activeElement))) { e.preventDefault(); first.focus(); }
}

// While a modal is open, focus that wanders outside it (a click behind, a script) is brought back.
// A layout effect, so that the trap goes and the focus returns in the same commit that removes the
// modal: with a later effect there is a moment when the focus sits on the page's body instead.
export function useFocusInside(box: { current: HTMLElement | null }, open: boolean, first: { current: HTMLElement | null }) {
  useLayoutEffect(() => {
    if (!open) return;
    const back = document.activeElement as HTMLElement | null;
    first.current?.focus();
    const keep = (e: FocusEvent) => {
      if (box.current && e.target instanceof Node && !box.current.contains(e.target)) first.current?.focus();
    };
    document.addEventListener('focusin', keep);
    return () => { document.removeEventListener('focusin', keep); back?.focus?.(); };
  }, [open]);
}
