// Working without signal: every successful read is kept in IndexedDB and given back when the
// network is gone; changes made meanwhile wait in a queue (in this browser's storage) and are sent
// in order when the service can be reached again. A change the service refuses stays in the queue
// with its reason until the user retries or drops it.
import { signal } from './signal';

const DB = 'nookery';
const READS = 'reads';
export const DATA_CACHE = 'nookery-data';
const QUEUE_KEY = 'nookery.queue';
// What a screen showed last, under this prefix (see keepShown).
const SHOWN_PREFIX = 'nookery.shown.';
// Above this a screen is not kept whole (it would cost more to read than it saves).
const SHOWN_MAX_CHARS = 200_000;

export interface Copy { path: string; body: unknown; at: number; }
export interface Refusal { kind: string; status: number; fields: string[]; }
export interface Queued { id: string; method: string; path: string; body?: unknown; label: string; at: number; refused?: Refusal; }

// When a screen shows a kept copy: the time of that copy; null while the service answers.
export const offline = signal<number | null>(null);
export const queue = signal<Queued[]>(loadQueue());

let dbPromise: Promise<IDBDatabase> | null = null;
function db(): Promise<IDBDatabase> {
  if (!dbPromise) {
    dbPromise = new Promise((resolve, reject) => {
      const req = indexedDB.open(DB, 1);
      req.onupgradeneeded = () => { req.result.createObjectStore(READS, { keyPath: 'path' }); };
      req.onsuccess = () => resolve(req.result);
      req.onerror = () => reject(req.error);
    });
    dbPromise.catch(() => { dbPromise = null; });
  }
  return dbPromise;
}

function tx<T>(mode: IDBTransactionMode, work: (s: IDBObjectStore) => IDBRequest<T>): Promise<T> {
  return db().then((d) => new Promise<T>((resolve, reject) => {
    const r = work(d.transaction(READS, mode).objectStore(READS));
    r.onsuccess = () => resolve(r.result);
    r.onerror = () => reject(r.error);
  }));
}

export function remember(path: string, body: unknown): void {
  if (typeof indexedDB === 'undefined') return;
  tx('readwrite', (s) => s.put({ path, body, at: Date.now() } satisfies Copy)).catch(() => { /* a full disk only costs the copy */ });
}

export async function recall(path: string): Promise<Copy | null> {
  if (typeof indexedDB === 'undefined') return null;
  try { return (await tx<Copy | undefined>('readonly', (s) => s.get(path))) ?? null; } catch { return null; }
}

export async function allCopies(): Promise<Copy[]> {
  if (typeof indexedDB === 'undefined') return [];
  try { return await tx<Copy[]>('readonly', (s) => s.getAll()); } catch { return []; }
}

// What a screen showed last time, read without waiting when the app starts (IndexedDB answers
// only after a round trip through the browser, on a loaded phone later than the service does).
export function keepShown(name: string, view: unknown): void {
  try {
    const text = JSON.stringify({ v: 1, at: Date.now(), view });
    if (text.length <= SHOWN_MAX_CHARS) localStorage.setItem(SHOWN_PREFIX + name, text);
    else localStorage.removeItem(SHOWN_PREFIX + name);
  } catch { /* storage may be off or full: the screen then waits for the answers */ }
}
export function keptShown<T>(name: string): T | null {
  try {
    const kept = JSON.parse(localStorage.getItem(SHOWN_PREFIX + name) ?? 'null') as { v?: number; view?: T } | null;
    return kept?.v === 1 && kept.view !== undefined ? kept.view : null;
  } catch {
    return null;
  }
}
function forgetShown() {
  try {
    for (const key of Object.keys(localStorage)) if (key.startsWith(SHOWN_PREFIX)) localStorage.removeItem(key);
  } catch { /* storage may be off */ }
}

// Log-out: nothing of the household stays in this browser.
export async function forgetEverything(): Promise<void> {
  offline.set(null);
  saveQueue([]);
  forgetShown();
  try { if (typeof indexedDB !== 'undefined') await tx('readwrite', (s) => s.clear()); } catch { /* nothing kept */ }
  try { if (typeof caches !== 'undefined') await caches.delete(DATA_CACHE); } catch { /* no cache storage */ }
}

function loadQueue(): Queued[] {
  try { return JSON.parse(localStorage.getItem(QUEUE_KEY) ?? '[]') ?? []; } catch { return []; }
}
function saveQueue(items: Queued[]) {
  try { localStorage.setItem(QUEUE_KEY, JSON.stringify(items)); } catch { /* storage may be off */ }
  queue.set(items);
}

export function enqueue(item: Omit<Queued, 'id' | 'at'>) {
  saveQueue([...queue.get(), { ...item, id: `${Date.now().toString(36)}-${Math.random().toString(36).slice(2, 7)}`, at: Date.now() }]);
}
export const waiting = () => queue.get().filter((q) => !q.refused);
export function drop(id: string) { saveQueue(queue.get().filter((q) => q.id !== id)); }
export function retry(id: string) { saveQueue(queue.get().map((q) => (q.id === id ? { ...q, refused: undefined } : q))); }

type Sender = (q: Queued) => Promise<'sent' | 'offline' | Refusal>;
let flushing = false;

// Sends what waits, oldest first. A network failure stops the round (order is kept); a refusal
// marks that change and the round goes on with the next one.
export async function flush(send: Sender): Promise<number> {
  if (flushing) return 0;
  flushing = true;
  let sent = 0;
  try {
    for (const item of waiting()) {
      const r = await send(item);
      if (r === 'offline') break;
      if (r === 'sent') { sent++; saveQueue(queue.get().filter((q) => q.id !== item.id)); }
      else saveQueue(queue.get().map((q) => (q.id === item.id ? { ...q, refused: r } : q)));
    }
  } finally {
    flushing = false;
  }
  return sent;
}

// Things among the kept copies whose name or description holds every word typed.
export async function searchCopies(text: string): Promise<{ id: number; place_id: number; title: string; description: string; created_at: string; updated_at: string }[]> {
  const words = text.toLocaleLowerCase().split(/\s+/).filter(Boolean);
  const found = new Map<number, { id: number; place_id: number; title: string; description: string; created_at: string; updated_at: string }>();
  for (const c of await allCopies()) {
    const b = c.body as { things?: unknown } | null;
    const list = /^things\/place\//.test(c.path) && b && Array.isArray(b.things) ? b.things : /^things\/\d+$/.test(c.path) ? [b] : [];
    for (const x of list as { id: number; title: string; description: string }[]) {
      if (!x || typeof x.id !== 'number') continue;
      const hay = `${x.title} ${x.description ?? ''}`.toLocaleLowerCase();
      if (words.every((w) => hay.includes(w))) found.set(x.id, x as never);
    }
  }
  return [...found.values()].sort((a, b) => a.title.localeCompare(b.title));
}
