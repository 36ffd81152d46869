// The service's JSON API, reached relative to the page so that the app also works under a
// sub-path behind a reverse proxy. Every request carries the browser's zone, so the dates the
// service prints are wall-clock times of this browser.

import { getToken } from './session';
import { enqueue, flush, offline, recall, remember, searchCopies, waiting, type Queued, type Refusal } from './offline';

export const API_BASE = 'api/v1/';

export interface Place { id: number; parent_id: number | null; title: string; created_at: string; updated_at: string; }
export interface PlaceTree { place: Place; nested: PlaceTree[] | null; }
export interface Tag { id: number; title: string; style: string; created_at: string; updated_at: string; }
export interface Thing { id: number; place_id: number; title: string; description: string; created_at: string; updated_at: string; }
export interface ThingExt extends Thing { tags: Tag[] | null; }
export interface Image { id: number; image: string; place_id: number | null; thing_id: number | null; created_at: string; }
export interface Reminder { id: number; notification_date: string; created_at: string; updated_at: string; }
export interface ExpiredReminder {
  thing_id: number; place_id: number; thing_title: string; place_title: string;
  notification_date: string; created_at: string; updated_at: string;
}
export interface User { id: number; username: string; created_at: string; updated_at: string; }
export interface FieldError { field: string; tag: string; value: string; }

export type ApiErrorKind = 'network' | 'auth' | 'validation' | 'refused' | 'notFound' | 'tooLarge' | 'server';

// A failed call, already sorted into what a person needs to know; the raw body is never shown.
export class ApiError extends Error {
  constructor(
    readonly kind: ApiErrorKind,
    readonly status: number,
    readonly fields: string[] = [],
    readonly detail = '',
  ) {
    super(`${kind} ${status}`);
  }
}

// Asked again at most once a minute: building the formatter costs a slow phone a few ms per
// request, and a zone changes only when the phone travels.
let zone: { name: string; at: number } | null = null;
export function browserZone(): string {
  const now = Date.now();
  if (zone && now - zone.at < 60_000) return zone.name;
  let name = 'UTC';
  try {
    name = Intl.DateTimeFormat().resolvedOptions().timeZone || 'UTC';
  } catch { /* no Intl: the service's default */ }
  zone = { name, at: now };
  return name;
}

let onAuthLost: (reason: 'expired' | 'refused') => void = () => {};
export function setAuthLostHandler(handler: (reason: 'expired' | 'refused') => void) {
  onAuthLost = handler;
}

// Every failed call passes here, so that a lost login sends the user back to the log-in screen.
export function noteFailure(err: ApiError): ApiError {
  if (err.kind === 'auth') onAuthLost(err.detail === 'expired' ? 'expired' : 'refused');
  return err;
}

export function headersFor(token: string | null): Record<string, string> {
  const headers: Record<string, string> = { Timezone: browserZone() };
  if (token) headers.Authorization = `Bearer ${token}`;
  return headers;
}

// Turns a non-2xx answer into an ApiError. A 403 on any call but login means the token is gone.
export function classify(status: number, body: unknown, isLogin = false): ApiError {
  if (status === 403 && !isLogin) {
    const msg = body && typeof body === 'object' && 'error' in body ? String((body as { error: unknown }).error) : '';
    return new ApiError('auth', status, [], /expired/i.test(msg) ? 'expired' : 'refused');
  }
  if (status === 400 && Array.isArray(body)) {
    const fields = (body as FieldError[]).map((e) => String(e.field ?? '').split('.').pop() ?? '');
    return new ApiError('validation', status, fields);
  }
  if (status === 400 || status === 403) return new ApiError('refused', status);
  if (status === 404) return new ApiError('notFound', status);
  if (status === 413) return new ApiError('tooLarge', status);
  return new ApiError('server', status);
}

const ABSENT = { absent: true };
const isAbsent = (b: unknown) => typeof b === 'object' && b !== null && (b as { absent?: unknown }).absent === true && Object.keys(b).length === 1;

// What a change made without signal answers: it waits in the queue and is shown as pending.
export const QUEUED = Object.freeze({ queued: true });
export const isQueued = (v: unknown): boolean => v === QUEUED;

function jsonInit(method: string, body: unknown, token: string | null): RequestInit {
  const headers = headersFor(token);
  let payload: BodyInit | undefined;
  if (body instanceof FormData) {
    payload = body;
  } else if (body !== undefined) {
    headers['Content-Type'] = 'application/json';
    payload = JSON.stringify(body);
  }
  return { method, headers, body: payload, cache: 'no-store' };
}

async function readBody(res: Response): Promise<unknown> {
  const text = await res.text().catch(() => '');
  if (!text) return null;
  try {
    return JSON.parse(text);
  } catch {
    return null;
  }
}

// Answers index.html asked for before the app ran: each is taken once, by the first read of its
// path, while it is fresh and was asked with the token in use.
// The things of the top-level places are asked once the places are in (`more`).
interface Primed { at: number; token: string; answers: Record<string, Promise<Response>>; more?: Promise<void>; }
const PRIMED_FOR_MS = 10000;
async function takePrimed(path: string): Promise<Response | undefined> {
  const primed = (globalThis as { __nookeryPrimed?: Primed }).__nookeryPrimed;
  if (!primed || Date.now() - primed.at > PRIMED_FOR_MS || primed.token !== getToken()) return undefined;
  if (!primed.answers[path] && path.startsWith('things/place/')) await primed.more;
  const answer = primed.answers[path];
  delete primed.answers[path];
  return answer;
}

// `queueAs` names a change that may wait for the network (offline, or behind changes that wait).
export async function request<T>(method: string, path: string, body?: unknown, queueAs?: string): Promise<T> {
  const isLogin = path === 'auth/login';
  const isRead = method === 'GET';
  const wait = () => { enqueue({ method, path, body, label: queueAs! }); scheduleFlush(); return QUEUED as T; };
  if (queueAs && (waiting().length > 0 || (typeof navigator !== 'undefined' && navigator.onLine === false))) return wait();
  let res: Response;
  try {
    res = (isRead && (await takePrimed(path))) || (await fetch(API_BASE + path, jsonInit(method, body, isLogin ? null : getToken())));
  } catch {
    if (isRead) {
      const copy = await recall(path);
      if (copy) {
        offline.set(copy.at);
        if (isAbsent(copy.body)) throw new ApiError('notFound', 404);
        return copy.body as T;
      }
    }
    if (queueAs) return wait();
    throw new ApiError('network', 0);
  }
  const data = await readBody(res);
  // "None" is worth keeping too (a thing without a reminder answers 404).
  if (isRead && res.status === 404) remember(path, ABSENT);
  if (!res.ok) throw noteFailure(classify(res.status, data, isLogin));
  if (isRead) {
    remember(path, data);
    if (offline.get() !== null) offline.set(null);
    if (waiting().length) scheduleFlush();
  }
  return data as T;
}

async function sendQueued(q: Queued): Promise<'sent' | 'offline' | Refusal> {
  let res: Response;
  try {
    res = await fetch(API_BASE + q.path, jsonInit(q.method, q.body, getToken()));
  } catch {
    return 'offline';
  }
  if (res.ok) return 'sent';
  const err = noteFailure(classify(res.status, await readBody(res)));
  // A lost login is not the change's fault: it waits for the next one.
  if (err.kind === 'auth') return 'offline';
  return { kind: err.kind, status: err.status, fields: err.fields };
}

let flushTimer: ReturnType<typeof setTimeout> | undefined;
export function scheduleFlush(delay = 300) {
  clearTimeout(flushTimer);
  flushTimer = setTimeout(() => {
    void flush(sendQueued).then((n) => { if (n > 0 && typeof window !== 'undefined') window.dispatchEvent(new CustomEvent('nookery:changed')); });
  }, delay);
}

export function startQueue() {
  window.addEventListener('online', () => scheduleFlush(0));
  setInterval(() => { if (waiting().length && navigator.onLine !== false) scheduleFlush(0); }, 15000);
  if (waiting().length) scheduleFlush(0);
}

const get = <T,>(p: string) => request<T>('GET', p);

export const api = {
  login: (username: string, password: string) => request<{ token: string }>('POST', 'auth/login', { username, password }),
  check: () => get<{ username: string }>('auth/check'),

  places: async () => (await get<{ places: Place[] }>('places')).places ?? [],
  tree: async () => (await get<{ places: PlaceTree[] | null }>('places/tree')).places ?? [],
  place: (id: number) => get<Place>(`places/${id}`),
  nested: async (id: number) => (await get<{ places: Place[] }>(`places/${id}/nested`)).places ?? [],
  addPlace: (title: string, parent_id: number | null) => request<Place>('POST', 'places', { title, parent_id }),
  // The service always writes both fields: leaving parent_id out would make the place a root.
  updatePlace: (id: number, title: string, parent_id: number | null) =>
    request<Place>('PUT', `places/${id}`, { title, parent_id }, `edit:${title}`),
  deletePlace: (id: number, title = '') => request<object>('DELETE', `places/${id}`, undefined, `delete:${title || '#' + id}`),

  thing: (id: number) => get<Thing>(`things/${id}`),
  // Without signal, the search runs over the things last seen.
  search: async (text: string) => {
    try {
      return (await get<{ things: Thing[] }>(`things/search/${encodeURIComponent(text)}`)).things ?? [];
    } catch (e) {
      if (!(e instanceof ApiError) || e.kind !== 'network') throw e;
      const found = await searchCopies(text);
      const copies = await recall('places');
      offline.set(copies?.at ?? Date.now());
      return found;
    }
  },
  placeThings: async (id: number) => (await get<{ things: ThingExt[] }>(`things/place/${id}`)).things ?? [],
  addThing: (place_id: number, title: string, description: string) =>
    request<Thing>('POST', 'things', { place_id, title, description }, `add:${title}`),
  updateThing: (id: number, place_id: number, title: string, description: string) =>
    request<Thing>('PUT', `things/${id}`, { place_id, title, description }, `edit:${title}`),
  deleteThing: (id: number, title = '') => request<object>('DELETE', `things/${id}`, undefined, `delete:${title || '#' + id}`),

  placeImages: async (id: number) => (await get<{ images: Image[] }>(`images/place/${id}`)).images ?? [],
  thingImages: async (id: number) => (await get<{ images: Image[] }>(`images/thing/${id}`)).images ?? [],
  deleteImage: (img: Image) =>
    request<object>('DELETE', img.thing_id !== null ? `images/thing/${img.id}` : `images/place/${img.id}`),

  tags: async () => (await get<{ tags: Tag[] }>('tags')).tags ?? [],
  thingTags: async (id: number) => (await get<{ tags: Tag[] }>(`tags/thing/${id}`)).tags ?? [],
  addTag: (title: string, style: string) => request<Tag>('POST', 'tags', { title, style }),
  updateTag: (id: number, title: string, style: string) => request<Tag>('PUT', `tags/${id}`, { title, style }),
  deleteTag: (id: number) => request<object>('DELETE', `tags/${id}`),
  attachTag: (tagId: number, thingId: number, label = '') => request<Tag>('POST', `tags/${tagId}/thing/${thingId}`, undefined, `tag:${label || '#' + thingId}`),
  detachTag: (tagId: number, thingId: number, label = '') => request<object>('DELETE', `tags/${tagId}/thing/${thingId}`, undefined, `untag:${label || '#' + thingId}`),

  // A thing without a reminder answers 404; that is "none", not a failure.
  reminder: async (thingId: number): Promise<Reminder | null> => {
    try {
      return await get<Reminder>(`things/notifications/${thingId}`);
    } catch (e) {
      if (e instanceof ApiError && e.kind === 'notFound') return null;
      throw e;
    }
  },
  expired: async () => (await get<{ notifications: ExpiredReminder[] }>('things/notifications/expired')).notifications ?? [],
  addReminder: (thing_id: number, notification_date: string, label = '') =>
    request<Reminder>('POST', 'things/notifications', { thing_id, notification_date }, `reminder:${label || '#' + thing_id}`),
  updateReminder: (thingId: number, notification_date: string, label = '') =>
    request<Reminder>('PUT', `things/notifications/${thingId}`, { notification_date }, `reminder:${label || '#' + thingId}`),
  deleteReminder: (thingId: number, label = '') => request<object>('DELETE', `things/notifications/${thingId}`, undefined, `unremind:${label || '#' + thingId}`),

  addUser: (username: string, password: string) => request<object>('POST', 'users', { username, password }),
  users: async () => (await get<{ users: User[] }>('users')).users ?? [],
  deleteUser: (id: number) => request<object>('DELETE', `users/${id}`),
  publicSettings: () => get<{ public_url: string }>('settings/public'),
  updateUser: (body: { username?: string; password?: string }) => request<object>('PUT', 'users', body),
};

// Stored image paths start with "/files/"; strip the slash so they resolve under a sub-path too.
export function imageUrl(img: Image | string): string {
  const p = typeof img === 'string' ? img : img.image;
  return p.replace(/^\/+/, '');
}
