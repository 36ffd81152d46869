// Everything the household recorded, assembled from the API for download as JSON or CSV.
import { api, imageUrl, type Image, type Place, type Reminder, type Tag, type ThingExt } from './api';
import { detailsApi, type DetailsInput, type ThingDetails } from './detailsApi';
import { indexPlaces, pathText, roots } from './tree';

export interface ExportPlace { id: number; parent_id: number | null; title: string; path: string; created_at: string; updated_at: string; photos: string[]; }
export interface ExportThing {
  id: number; title: string; description: string; place_id: number; place_path: string;
  tags: string[]; reminder: string | null; photos: string[]; created_at: string; updated_at: string;
  // What the details screen holds, as the details route answers it; null when nothing was recorded.
  details: DetailsInput | null;
}
export interface ExportData {
  exported_at: string;
  time_zone: string;
  places: ExportPlace[];
  things: ExportThing[];
  tags: { id: number; title: string; style: string }[];
}

// Runs `work` over the items with at most `limit` calls in flight, reporting each one done.
export async function eachLimited<T, R>(items: T[], limit: number, work: (item: T) => Promise<R>, done: () => void): Promise<R[]> {
  const results: R[] = new Array(items.length);
  let next = 0;
  const worker = async () => {
    while (next < items.length) {
      const i = next++;
      results[i] = await work(items[i]);
      done();
    }
  };
  await Promise.all(Array.from({ length: Math.min(limit, items.length) }, worker));
  return results;
}

export interface Progress { done: number; total: number; }

export async function collectExport(absolute: (path: string) => string, zone: string, onProgress: (p: Progress) => void): Promise<ExportData> {
  const progress = { done: 0, total: 3 };
  const tick = () => { progress.done++; onProgress({ ...progress }); };
  const [places, tags] = await Promise.all([api.places(), api.tags()]);
  tick();
  const index = indexPlaces(places);
  const tops = roots(index);
  progress.total += tops.length;
  // A root's listing holds everything below it, so the roots cover the whole household.
  const perRoot = await eachLimited(tops, 4, async (r) => {
    const [things, images] = await Promise.all([api.placeThings(r.id), api.placeImages(r.id)]);
    return { things, images };
  }, tick);
  const things = new Map<number, ThingExt>();
  const images = new Map<string, Image>();
  for (const { things: ts, images: is } of perRoot) {
    for (const t of ts) things.set(t.id, t);
    for (const i of is) images.set(`${i.thing_id === null ? 'p' : 't'}${i.id}`, i);
  }
  const thingList = [...things.values()];
  progress.total += thingList.length;
  onProgress({ ...progress });
  const perThing = await eachLimited(thingList, 6, (t) => Promise.all([api.reminder(t.id), detailsApi.details(t.id)]), tick);
  tick();
  return assembleExport({
    places, tags, things: thingList, images: [...images.values()], absolute, zone,
    reminders: perThing.map(([r]) => r), details: perThing.map(([, d]) => d),
  });
}

export function assembleExport(input: {
  places: Place[]; tags: Tag[]; things: ThingExt[]; images: Image[]; reminders: (Reminder | null)[];
  details?: (ThingDetails | null)[]; absolute: (path: string) => string; zone: string; now?: Date;
}): ExportData {
  const index = indexPlaces(input.places);
  const placePhotos = new Map<number, string[]>();
  const thingPhotos = new Map<number, string[]>();
  for (const img of input.images) {
    const url = input.absolute(imageUrl(img));
    const [map, key] = img.thing_id !== null ? [thingPhotos, img.thing_id] : [placePhotos, img.place_id ?? 0];
    const list = map.get(key);
    if (list) list.push(url);
    else map.set(key, [url]);
  }
  const places = input.places
    .map((p) => ({ id: p.id, parent_id: p.parent_id, title: p.title, path: pathText(index, p.id), created_at: p.created_at, updated_at: p.updated_at, photos: placePhotos.get(p.id) ?? [] }))
    .sort((a, b) => a.path.localeCompare(b.path));
  const things = input.things.map((t, i) => ({
    id: t.id, title: t.title, description: t.description, place_id: t.place_id, place_path: pathText(index, t.place_id),
    tags: (t.tags ?? []).map((g) => g.title), reminder: input.reminders[i]?.notification_date ?? null,
    photos: thingPhotos.get(t.id) ?? [], created_at: t.created_at, updated_at: t.updated_at,
    details: recorded(input.details?.[i] ?? null),
  }));
  return {
    exported_at: (input.now ?? new Date()).toISOString(),
    time_zone: input.zone,
    places,
    things,
    tags: input.tags.map((t) => ({ id: t.id, title: t.title, style: t.style })),
  };
}

const TEXT_DETAILS = ['unit', 'purchase_date', 'price', 'currency', 'warranty_until', 'serial_number', 'model', 'notes', 'lent_to', 'lent_until'] as const;

// The details without the thing's id, or null when they are what a thing without details shows.
function recorded(d: ThingDetails | null): DetailsInput | null {
  if (!d) return null;
  const { thing_id: _, ...rest } = d;
  const fields = rest.fields ?? [];
  const empty = rest.quantity === 1 && fields.length === 0 && TEXT_DETAILS.every((k) => rest[k] === null || rest[k] === undefined);
  return empty ? null : { ...rest, fields };
}

// One cell of CSV (RFC 4180). A cell that a spreadsheet would run as a formula is prefixed with
// an apostrophe, so that opening an export never executes what someone typed into a title. So is
// a cell whose apostrophes come before such a character ('=x), so that the import, which takes
// exactly one apostrophe off such a cell, gives back every text as it was.
export function csvCell(value: string | number | null): string {
  let s = value === null ? '' : String(value);
  if (/^'*[=+\-@\t\r]/.test(s)) s = `'${s}`;
  return /[",\r\n]/.test(s) || s !== s.trim() ? `"${s.replace(/"/g, '""')}"` : s;
}

export const DETAIL_COLUMNS = ['quantity', ...TEXT_DETAILS, 'fields'] as const;
export const CSV_COLUMNS = ['kind', 'id', 'title', 'description', 'place_path', 'tags', 'reminder', 'photos', 'created_at', 'updated_at', ...DETAIL_COLUMNS];

// A thing's detail cells: empty without details; the own fields as JSON, which keeps every name and value exact.
function detailCells(d: DetailsInput | null): (string | number | null)[] {
  if (!d) return DETAIL_COLUMNS.map(() => '');
  return [d.quantity, ...TEXT_DETAILS.map((k) => d[k]), d.fields.length ? JSON.stringify(d.fields) : ''];
}

// One table for a spreadsheet: a row per place, thing and tag; lists are joined with " | ".
export function toCsv(data: ExportData): string {
  const rows: (string | number | null)[][] = [CSV_COLUMNS];
  const none = detailCells(null);
  for (const p of data.places) rows.push(['place', p.id, p.title, '', p.path, '', '', p.photos.join(' | '), p.created_at, p.updated_at, ...none]);
  for (const t of data.things) {
    rows.push(['thing', t.id, t.title, t.description, t.place_path, t.tags.join(' | '), t.reminder, t.photos.join(' | '), t.created_at, t.updated_at, ...detailCells(t.details ?? null)]);
  }
  for (const g of data.tags) rows.push(['tag', g.id, g.title, g.style, '', '', '', '', '', '', ...none]);
  return rows.map((r) => r.map(csvCell).join(',')).join('\r\n') + '\r\n';
}
