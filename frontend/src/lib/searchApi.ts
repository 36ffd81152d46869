// The search across things, places and tags, and a tag's things. Answers are fetched with an
// abort signal, so that a newer text cancels the older request.

import { ApiError, API_BASE, classify, headersFor, noteFailure } from './api';
import { getToken } from './session';
import { lang } from './i18n';

export interface SearchTagRef { id: number; title: string; style: string; }
export interface SearchThing { id: number; title: string; description: string; place_id: number; path: string[]; tags: SearchTagRef[]; }
export interface SearchPlace { id: number; title: string; parent_id: number | null; path: string[]; }
export interface SearchTag { id: number; title: string; style: string; things: number; }
export interface SearchResult { things: SearchThing[]; places: SearchPlace[]; tags: SearchTag[]; }

export const MAX_TEXT = 200;

// Texts of this box only, so that the shared dictionary stays as it is.
const texts = {
  en: {
    label: 'Find anything', placeholder: 'Find things, places, tags…',
    tooLong: 'The search text may be at most 200 characters long.',
    nothing: 'Nothing found.', searching: 'Searching…', offline: 'Search needs a connection to the service.',
    failed: 'Search failed. Try again.', results: '{n} results', things: 'Things', places: 'Places', tags: 'Tags',
    tagThings: 'Things tagged “{title}”', noTagThings: 'No thing carries this tag.', tagCount: '{n} things',
  },
  ru: {
    label: 'Найти', placeholder: 'Найти вещи, места, метки…',
    tooLong: 'Текст поиска может быть не длиннее 200 символов.',
    nothing: 'Ничего не найдено.', searching: 'Поиск…', offline: 'Для поиска нужна связь с сервисом.',
    failed: 'Поиск не удался. Попробуйте ещё раз.', results: 'Найдено: {n}', things: 'Вещи', places: 'Места', tags: 'Метки',
    tagThings: 'Вещи с меткой «{title}»', noTagThings: 'Ни у одной вещи нет этой метки.', tagCount: 'вещей: {n}',
  },
};
export type SearchKey = keyof typeof texts.en;

export function st(key: SearchKey, vars: Record<string, string | number> = {}): string {
  const l = lang.get() === 'ru' ? 'ru' : 'en';
  let s = texts[l][key];
  for (const [k, v] of Object.entries(vars)) s = s.replace(`{${k}}`, String(v));
  return s;
}

// The text as the service will read it, or the reason it would be refused; nothing for an empty box.
export function checkText(raw: string): { text: string } | { refused: string } | null {
  const text = raw.trim();
  if (text === '') return null;
  if ([...text].length > MAX_TEXT) return { refused: st('tooLong') };
  return { text };
}

async function getJson<T>(path: string, signal?: AbortSignal): Promise<T> {
  let res: Response;
  try {
    res = await fetch(API_BASE + path, { headers: headersFor(getToken()), cache: 'no-store', signal });
  } catch (e) {
    if (e instanceof DOMException && e.name === 'AbortError') throw e;
    throw new ApiError('network', 0);
  }
  const body = await res.text().catch(() => '');
  let data: unknown = null;
  try { data = body ? JSON.parse(body) : null; } catch { data = null; }
  if (!res.ok) {
    const err = noteFailure(classify(res.status, data));
    // A refused text carries the service's sentence; keep it for the person.
    if (res.status === 400 && data && typeof data === 'object' && 'error' in data) {
      throw new ApiError('refused', 400, [], String((data as { error: unknown }).error));
    }
    throw err;
  }
  return data as T;
}

export function searchAll(text: string, limit: number, signal?: AbortSignal): Promise<SearchResult> {
  return getJson<SearchResult>(`search?q=${encodeURIComponent(text)}&limit=${limit}`, signal);
}

export function tagById(id: number): Promise<SearchTagRef> {
  return getJson<SearchTagRef>(`tags/${id}`);
}

export async function tagThings(id: number): Promise<SearchThing[]> {
  return (await getJson<{ things: SearchThing[] }>(`tags/${id}/things`)).things ?? [];
}

// Lower case without accents and with е for ё, each folded character pointing back at the
// character it came from, so that a match in folded text can be marked in the original.
function fold(s: string): { folded: string; from: number[] } {
  let folded = '';
  const from: number[] = [];
  let i = 0;
  for (const ch of s) {
    const f = ch.normalize('NFD').replace(/\p{M}/gu, '').toLowerCase().replace(/ς/g, 'σ');
    for (let k = 0; k < f.length; k++) from.push(i);
    folded += f;
    i += ch.length;
  }
  from.push(s.length);
  return { folded, from };
}

// The title in pieces, the matched ones flagged; the whole title unflagged when the text is not in it.
export function highlight(title: string, text: string): { part: string; hit: boolean }[] {
  const needle = fold(text.trim()).folded;
  const { folded, from } = fold(title);
  const at = needle ? folded.indexOf(needle) : -1;
  if (at < 0) return [{ part: title, hit: false }];
  const start = from[at];
  const end = from[at + needle.length] ?? title.length;
  return [
    { part: title.slice(0, start), hit: false },
    { part: title.slice(start, end), hit: true },
    { part: title.slice(end), hit: false },
  ].filter((p) => p.part !== '');
}
