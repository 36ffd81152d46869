// Rules over the flat list of places: the path from the root, the places below one, and which
// places a move may choose. Parent links are not checked by the service and may form a cycle
// or name a missing place, so every walk here is bounded by a visited set.
import type { Place } from './api';

export interface PlaceIndex {
  byId: Map<number, Place>;
  children: Map<number, Place[]>;
}

const byTitle = (a: Place, b: Place) => a.title.localeCompare(b.title) || a.id - b.id;

export function indexPlaces(places: Place[]): PlaceIndex {
  const byId = new Map<number, Place>();
  const children = new Map<number, Place[]>();
  for (const p of places) byId.set(p.id, p);
  for (const p of places) {
    if (p.parent_id === null) continue;
    const list = children.get(p.parent_id);
    if (list) list.push(p);
    else children.set(p.parent_id, [p]);
  }
  for (const list of children.values()) list.sort(byTitle);
  return { byId, children };
}

// The places from the root down to (and including) the given one. A cycle or a missing parent
// ends the walk at the last place that could be reached.
export function pathTo(index: PlaceIndex, id: number): Place[] {
  const path: Place[] = [];
  const seen = new Set<number>();
  let cur = index.byId.get(id);
  while (cur && !seen.has(cur.id)) {
    seen.add(cur.id);
    path.unshift(cur);
    cur = cur.parent_id === null ? undefined : index.byId.get(cur.parent_id);
  }
  return path;
}

export function pathText(index: PlaceIndex, id: number, sep = ' / '): string {
  return pathTo(index, id).map((p) => p.title).join(sep);
}

// Every place below the given one, at any depth, parents before their children.
export function descendants(index: PlaceIndex, id: number): Place[] {
  const out: Place[] = [];
  const seen = new Set<number>([id]);
  const walk = (pid: number) => {
    for (const c of index.children.get(pid) ?? []) {
      if (seen.has(c.id)) continue;
      seen.add(c.id);
      out.push(c);
      walk(c.id);
    }
  };
  walk(id);
  return out;
}

// Places that hang from no root (a missing parent, or a cycle) are still places the user owns.
export function roots(index: PlaceIndex): Place[] {
  const out: Place[] = [];
  for (const p of index.byId.values()) {
    if (p.parent_id === null) out.push(p);
  }
  return out.sort(byTitle);
}

export interface PickerOption {
  place: Place;
  depth: number;
  path: string;
  disabled: boolean;
}

// The tree as the move picker shows it. Moving a place under itself or under one of its own
// descendants would cut it off from the tree, so those entries are disabled; so is the current
// parent (a move there changes nothing).
export function pickerOptions(index: PlaceIndex, moving: number | null, currentParent: number | null): PickerOption[] {
  const banned = new Set<number>();
  if (moving !== null) {
    banned.add(moving);
    for (const d of descendants(index, moving)) banned.add(d.id);
  }
  const out: PickerOption[] = [];
  const seen = new Set<number>();
  const walk = (p: Place, depth: number, parentPath: string) => {
    if (seen.has(p.id)) return;
    seen.add(p.id);
    const path = parentPath ? `${parentPath} / ${p.title}` : p.title;
    out.push({ place: p, depth, path, disabled: banned.has(p.id) || p.id === currentParent });
    for (const c of index.children.get(p.id) ?? []) walk(c, depth + 1, path);
  };
  for (const r of roots(index)) walk(r, 0, '');
  // Places cut off from every root are offered at the end, by their own title.
  for (const p of [...index.byId.values()].sort(byTitle)) {
    if (!seen.has(p.id)) walk(p, 0, '');
  }
  return out;
}

// Order in which to delete a place together with everything below it: children first.
export function deletionOrder(index: PlaceIndex, id: number): number[] {
  const below = descendants(index, id);
  const depth = new Map<number, number>();
  for (const p of below) depth.set(p.id, pathTo(index, p.id).length);
  return [...below].sort((a, b) => (depth.get(b.id) ?? 0) - (depth.get(a.id) ?? 0)).map((p) => p.id).concat(id);
}

// Places whose parent chain never reaches a top-level place (a cycle, or a parent that is gone):
// no tree shows them, so they are listed on their own.
export function detachedPlaces(index: PlaceIndex): Place[] {
  const reached = new Set<number>();
  const walk = (p: Place) => {
    if (reached.has(p.id)) return;
    reached.add(p.id);
    for (const c of index.children.get(p.id) ?? []) walk(c);
  };
  for (const r of roots(index)) walk(r);
  return [...index.byId.values()].filter((p) => !reached.has(p.id)).sort(byTitle);
}

// Every word typed must occur somewhere in the path, in any order and case.
export function matchPlaces(options: PickerOption[], query: string, limit = 8): PickerOption[] {
  const words = query.toLocaleLowerCase().split(/\s+/).filter(Boolean);
  const hits = options.filter((o) => {
    const path = o.path.toLocaleLowerCase();
    return words.every((w) => path.includes(w));
  });
  return hits.slice(0, limit);
}
