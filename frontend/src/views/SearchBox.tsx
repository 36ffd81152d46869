// The search in the header of every screen: results as you type (after a short pause), arrows to
// move, Enter to open, Escape to close. An answer to an older text never replaces a newer one.

import { useEffect, useRef, useState } from 'preact/hooks';
import { ApiError } from '../lib/api';
import { navigate } from '../router';
import { checkText, highlight, searchAll, st, type SearchResult } from '../lib/searchApi';
import { TagChip } from '../ui';
import './search.css';

const PAUSE_MS = 200;
const LIMIT = 8;

interface Option { key: string; href: string; }

function Marked({ title, text }: { title: string; text: string }) {
  return <>{highlight(title, text).map((p, i) => (p.hit ? <mark key={i}>{p.part}</mark> : <span key={i}>{p.part}</span>))}</>;
}

export function SearchBox() {
  const [value, setValue] = useState('');
  const [result, setResult] = useState<SearchResult | null>(null);
  const [shownFor, setShownFor] = useState('');
  const [message, setMessage] = useState('');
  const [busy, setBusy] = useState(false);
  const [open, setOpen] = useState(false);
  const [active, setActive] = useState(-1);
  const seq = useRef(0);
  const abort = useRef<AbortController | null>(null);
  const timer = useRef<number | undefined>(undefined);
  const box = useRef<HTMLDivElement>(null);

  const clear = (why = '') => {
    abort.current?.abort();
    seq.current++;
    setResult(null);
    setShownFor('');
    setActive(-1);
    setBusy(false);
    setMessage(why);
  };

  const run = (raw: string) => {
    const check = checkText(raw);
    if (check === null) return clear();
    if ('refused' in check) return clear(check.refused);
    const mine = ++seq.current;
    abort.current?.abort();
    const ctl = new AbortController();
    abort.current = ctl;
    setBusy(true);
    searchAll(check.text, LIMIT, ctl.signal).then(
      (r) => {
        if (mine !== seq.current) return;
        setResult(r);
        setShownFor(check.text);
        setActive(-1);
        setBusy(false);
        setMessage(r.things.length + r.places.length + r.tags.length === 0 ? st('nothing') : '');
        setOpen(true);
      },
      (e) => {
        if (mine !== seq.current || (e instanceof DOMException && e.name === 'AbortError')) return;
        const refused = e instanceof ApiError && e.kind === 'refused' && e.detail;
        clear(refused ? e.detail : e instanceof ApiError && e.kind === 'network' ? st('offline') : st('failed'));
        setOpen(true);
      },
    );
  };

  const onInput = (v: string) => {
    setValue(v);
    setOpen(true);
    window.clearTimeout(timer.current);
    const check = checkText(v);
    // Refusals and an empty box need no round trip: old results go at once.
    if (check === null || 'refused' in check) {
      run(v);
      return;
    }
    timer.current = window.setTimeout(() => run(v), PAUSE_MS);
  };

  useEffect(() => () => { window.clearTimeout(timer.current); abort.current?.abort(); }, []);
  // A click elsewhere closes the list.
  useEffect(() => {
    const onDown = (e: MouseEvent) => { if (box.current && !box.current.contains(e.target as Node)) setOpen(false); };
    document.addEventListener('mousedown', onDown);
    return () => document.removeEventListener('mousedown', onDown);
  }, []);

  const options: Option[] = [];
  if (result) {
    for (const x of result.things) options.push({ key: `thing-${x.id}`, href: `#/thing/${x.id}` });
    for (const x of result.places) options.push({ key: `place-${x.id}`, href: `#/place/${x.id}` });
    for (const x of result.tags) options.push({ key: `tag-${x.id}`, href: `#/tag/${x.id}` });
  }
  const go = (o: Option | undefined) => {
    if (!o) return;
    setOpen(false);
    setActive(-1);
    navigate(o.href);
  };
  const onKey = (e: KeyboardEvent) => {
    if (e.key === 'ArrowDown' && options.length) {
      e.preventDefault();
      setOpen(true);
      setActive((a) => (a + 1) % options.length);
    } else if (e.key === 'ArrowUp' && options.length) {
      e.preventDefault();
      setOpen(true);
      setActive((a) => (a <= 0 ? options.length - 1 : a - 1));
    } else if (e.key === 'Enter') {
      e.preventDefault();
      go(options[active >= 0 ? active : 0]);
    } else if (e.key === 'Escape') {
      if (open) {
        e.preventDefault();
        setOpen(false);
        setActive(-1);
      } else if (value) {
        e.preventDefault();
        setValue('');
        clear();
      }
    }
  };

  const showList = open && result !== null && options.length > 0;
  let index = 0;
  const optionProps = (key: string) => {
    const i = index++;
    return {
      id: `find-${key}`, role: 'option' as const, 'aria-selected': i === active, class: i === active ? 'find-option active' : 'find-option',
      onMouseDown: (e: MouseEvent) => { e.preventDefault(); go(options[i]); },
      onMouseEnter: () => setActive(i),
    };
  };
  const activeId = showList && active >= 0 ? `find-${options[active].key}` : undefined;

  return (
    <div class="find" ref={box} role="search">
      <label for="find" class="visually-hidden">{st('label')}</label>
      <input id="find" type="text" role="combobox" autocomplete="off" spellcheck={false} value={value}
        placeholder={st('placeholder')} aria-expanded={showList} aria-controls="find-list" aria-autocomplete="list"
        aria-activedescendant={activeId} aria-describedby="find-status"
        onInput={(e) => onInput((e.currentTarget as HTMLInputElement).value)} onKeyDown={onKey}
        onFocus={() => setOpen(true)} />
      <p id="find-status" class={message ? 'find-status shown' : 'find-status'} role="status" aria-live="polite">
        {busy && !result ? st('searching') : open || message ? message : ''}
      </p>
      {showList ? (
        <ul id="find-list" role="listbox" aria-label={st('label')} class="find-list" data-testid="find-results">
          {result!.things.length ? <li role="presentation" class="find-group">{st('things')}</li> : null}
          {result!.things.map((x) => (
            <li key={`t${x.id}`} {...optionProps(`thing-${x.id}`)}>
              <span class="find-title"><Marked title={x.title} text={shownFor} /></span>
              <span class="find-path">{x.path.join(' › ')}</span>
              {x.tags.length ? <span class="chips-inline">{x.tags.map((g) => <TagChip key={g.id} tag={g} link={false} />)}</span> : null}
            </li>
          ))}
          {result!.places.length ? <li role="presentation" class="find-group">{st('places')}</li> : null}
          {result!.places.map((x) => (
            <li key={`p${x.id}`} {...optionProps(`place-${x.id}`)}>
              <span class="find-title"><Marked title={x.title} text={shownFor} /></span>
              {x.path.length ? <span class="find-path">{x.path.join(' › ')}</span> : null}
            </li>
          ))}
          {result!.tags.length ? <li role="presentation" class="find-group">{st('tags')}</li> : null}
          {result!.tags.map((x) => (
            <li key={`g${x.id}`} {...optionProps(`tag-${x.id}`)}>
              <TagChip tag={{ ...x, title: x.title }} link={false} />
              <span class="find-path">{st('tagCount', { n: x.things })}</span>
            </li>
          ))}
        </ul>
      ) : null}
    </div>
  );
}
