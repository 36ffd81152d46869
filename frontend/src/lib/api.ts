// The service's JSON API, reached relative to the page so that the app also works under a
// sub-path behind a reverse proxy. Every request carries the browser's zone, so the dates the
// service prints are wall-clock times of this browser.

import { getToken } from './session';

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

export function browserZone(): string {
  try {
    return Intl.DateTimeFormat().resolvedOptions().timeZone || 'UTC';
  } catch {
    return 'UTC';
  }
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

export async function request<T>(method: string, path: string, body?: unknown): Promise<T> {
  const isLogin = path === 'auth/login';
  const headers = headersFor(isLogin ? null : getToken());
  let payload: BodyInit | undefined;
  if (body instanceof FormData) {
    payload = body;
  } else if (body !== undefined) {
    headers['Content-Type'] = 'application/json';
    payload = JSON.stringify(body);
  }
  let res: Response;
  try {
    res = await fetch(API_BASE + path, { method, headers, body: payload, cache: 'no-store' });
  } catch {
    throw new ApiError('network', 0);
  }
  let data: unknown = null;
  const text = await res.text().catch(() => '');
  if (text) {
    try {
      data = JSON.parse(text);
    } catch {
      data = null;
    }
  }
  if (!res.ok) throw noteFailure(classify(res.status, data, isLogin));
  return data as T;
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
    request<Place>('PUT', `places/${id}`, { title, parent_id }),
  deletePlace: (id: number) => request<object>('DELETE', `places/${id}`),

  thing: (id: number) => get<Thing>(`things/${id}`),
  search: async (text: string) => (await get<{ things: Thing[] }>(`things/search/${encodeURIComponent(text)}`)).things ?? [],
  placeThings: async (id: number) => (await get<{ things: ThingExt[] }>(`things/place/${id}`)).things ?? [],
  addThing: (place_id: number, title: string, description: string) =>
    request<Thing>('POST', 'things', { place_id, title, description }),
  updateThing: (id: number, place_id: number, title: string, description: string) =>
    request<Thing>('PUT', `things/${id}`, { place_id, title, description }),
  deleteThing: (id: number) => request<object>('DELETE', `things/${id}`),

  placeImages: async (id: number) => (await get<{ images: Image[] }>(`images/place/${id}`)).images ?? [],
  thingImages: async (id: number) => (await get<{ images: Image[] }>(`images/thing/${id}`)).images ?? [],
  deleteImage: (img: Image) =>
    request<object>('DELETE', img.thing_id !== null ? `images/thing/${img.id}` : `images/place/${img.id}`),

  tags: async () => (await get<{ tags: Tag[] }>('tags')).tags ?? [],
  thingTags: async (id: number) => (await get<{ tags: Tag[] }>(`tags/thing/${id}`)).tags ?? [],
  addTag: (title: string, style: string) => request<Tag>('POST', 'tags', { title, style }),
  updateTag: (id: number, title: string, style: string) => request<Tag>('PUT', `tags/${id}`, { title, style }),
  deleteTag: (id: number) => request<object>('DELETE', `tags/${id}`),
  attachTag: (tagId: number, thingId: number) => request<Tag>('POST', `tags/${tagId}/thing/${thingId}`),
  detachTag: (tagId: number, thingId: number) => request<object>('DELETE', `tags/${tagId}/thing/${thingId}`),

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
  addReminder: (thing_id: number, notification_date: string) =>
    request<Reminder>('POST', 'things/notifications', { thing_id, notification_date }),
  updateReminder: (thingId: number, notification_date: string) =>
    request<Reminder>('PUT', `things/notifications/${thingId}`, { notification_date }),
  deleteReminder: (thingId: number) => request<object>('DELETE', `things/notifications/${thingId}`),

  addUser: (username: string, password: string) => request<object>('POST', 'users', { username, password }),
  users: async () => (await get<{ users: User[] }>('users')).users ?? [],
  deleteUser: (id: number) => request<object>('DELETE', `users/${id}`),
  updateUser: (body: { username?: string; password?: string }) => request<object>('PUT', 'users', body),
};

// Stored image paths start with "/files/"; strip the slash so they resolve under a sub-path too.
export function imageUrl(img: Image | string): string {
  const p = typeof img === 'string' ? img : img.image;
  return p.replace(/^\/+/, '');
}
