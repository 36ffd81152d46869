import { describe, expect, it } from 'vitest';
import type { Place } from '../src/lib/api';
import { deletionOrder, descendants, detachedPlaces, indexPlaces, matchPlaces, pathText, pickerOptions } from '../src/lib/tree';

const p = (id: number, title: string, parent_id: number | null): Place => ({ id, title, parent_id, created_at: '', updated_at: '' });

// Flat -> Kitchen -> Cupboard -> Shelf, Flat -> Hall; Garage alone; 8 and 9 are each other's parent; 7 hangs from a missing place.
const places = [
  p(1, 'Flat', null), p(2, 'Kitchen', 1), p(3, 'Cupboard', 2), p(4, 'Shelf', 3), p(5, 'Hall', 1),
  p(6, 'Garage', null), p(7, 'Orphan', 99), p(8, 'Loop A', 9), p(9, 'Loop B', 8),
];
const index = indexPlaces(places);

describe('paths', () => {
  it.each([
    [4, 'Flat / Kitchen / Cupboard / Shelf'],
    [1, 'Flat'],
    [7, 'Orphan'],
    [8, 'Loop B / Loop A'],
    [42, ''],
  ])('path of %i is "%s"', (id, text) => {
    expect(pathText(index, id)).toBe(text);
  });
});

describe('descendants and deletion order', () => {
  it('collects every level below, and ends on cycles', () => {
    expect(descendants(index, 1).map((x) => x.id).sort()).toEqual([2, 3, 4, 5]);
    expect(descendants(index, 8).map((x) => x.id)).toEqual([9]);
  });
  it('deletes the deepest places first and the place itself last', () => {
    const order = deletionOrder(index, 1);
    expect(order.at(-1)).toBe(1);
    expect(order.indexOf(4)).toBeLessThan(order.indexOf(3));
    expect(order.indexOf(3)).toBeLessThan(order.indexOf(2));
    expect(order.sort()).toEqual([1, 2, 3, 4, 5]);
  });
});

describe('move picker', () => {
  it('cannot pick the place itself nor anything below it', () => {
    const opts = pickerOptions(index, 2, null);
    const disabled = opts.filter((o) => o.disabled).map((o) => o.place.id).sort();
    expect(disabled).toEqual([2, 3, 4]);
  });
  it('offers every place once, in tree order with depths, cut-off places last', () => {
    const opts = pickerOptions(index, null, null);
    expect(opts.map((o) => o.place.id)).toEqual([1, 5, 2, 3, 4, 6, 8, 9, 7]);
    expect(opts.find((o) => o.place.id === 4)?.depth).toBe(3);
    expect(opts.every((o) => !o.disabled)).toBe(true);
  });
  it('disables the current parent when asked', () => {
    expect(pickerOptions(index, 4, 3).filter((o) => o.disabled).map((o) => o.place.id).sort()).toEqual([3, 4]);
  });
});

describe('places in no tree', () => {
  it('lists the places whose chain never reaches a top-level place, and only those', () => {
    expect(detachedPlaces(index).map((x) => x.id)).toEqual([8, 9, 7]);
    expect(detachedPlaces(indexPlaces(places.slice(0, 6)))).toEqual([]);
  });
});

describe('place search of the quick-add picker', () => {
  const options = pickerOptions(index, null, null);
  it.each([
    ['cup', ['Flat / Kitchen / Cupboard', 'Flat / Kitchen / Cupboard / Shelf']],
    ['kitchen shelf', ['Flat / Kitchen / Cupboard / Shelf']],
    ['SHELF kit', ['Flat / Kitchen / Cupboard / Shelf']],
    ['loop', ['Loop A', 'Loop A / Loop B']],
    ['attic', []],
  ])('"%s" finds %j', (query, paths) => {
    expect(matchPlaces(options, query).map((o) => o.path)).toEqual(paths);
  });
  it('an empty query offers the first places, at most the limit', () => {
    expect(matchPlaces(options, '', 3)).toHaveLength(3);
  });
});
