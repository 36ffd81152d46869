import { describe, expect, it } from 'vitest';
import { checkSearch } from '../src/lib/search';
import { splitBatches, fitWithin, BODY_LIMIT } from '../src/lib/batches';
import { parseServerDate, toRfc3339, fromLocalInput } from '../src/lib/dates';
import { classify } from '../src/lib/api';

describe('search rule', () => {
  it.each([
    ['dri', 'ok'], ['Drill 2', 'ok'], ['дрель', 'ok'], ['абв', 'ok'],
    ['dr', 'tooShort'], ['  dr  ', 'tooShort'], ['', 'tooShort'], ['   ', 'tooShort'],
    ['drill-bit', 'badChars'], ['100%', 'badChars'], ['a_b_c', 'badChars'], ['ёлка', 'badChars'], ['Ёж и', 'badChars'],
  ])('"%s" is %s', (text, want) => {
    expect(checkSearch(text)).toBe(want);
  });
});

describe('upload batches', () => {
  const MiB = 1024 * 1024;
  it('packs files in order under the limit and sets aside what never fits', () => {
    const sizes = [1.5 * MiB, 1.5 * MiB, 1.5 * MiB, 5 * MiB, 0.2 * MiB];
    const { batches, tooLarge } = splitBatches(sizes, (s) => s);
    expect(tooLarge).toEqual([5 * MiB]);
    expect(batches).toEqual([[1.5 * MiB, 1.5 * MiB], [1.5 * MiB, 0.2 * MiB]]);
    for (const b of batches) expect(b.reduce((a, c) => a + c, 0)).toBeLessThan(BODY_LIMIT);
  });
  it('a file just under the limit goes alone; one at the limit does not fit', () => {
    expect(splitBatches([BODY_LIMIT - 4096], (s) => s).batches).toHaveLength(1);
    expect(splitBatches([BODY_LIMIT], (s) => s).tooLarge).toHaveLength(1);
  });
  it.each([
    [4000, 3000, 2048, 1536], [3000, 4000, 1536, 2048], [800, 600, 800, 600], [10000, 10, 2048, 2],
  ])('%ix%i fits as %ix%i', (w, h, ww, hh) => {
    expect(fitWithin(w, h)).toEqual({ width: ww, height: hh });
  });
});

describe('dates', () => {
  it('reads the service form as local wall time and writes RFC 3339 with the offset', () => {
    const d = parseServerDate('2023-05-01 10:00:00')!;
    expect([d.getFullYear(), d.getMonth(), d.getDate(), d.getHours(), d.getMinutes()]).toEqual([2023, 4, 1, 10, 0]);
    const text = toRfc3339(d);
    expect(text).toMatch(/^2023-05-01T10:00:00[+-]\d{2}:\d{2}$/);
    expect(new Date(text).getTime()).toBe(d.getTime());
    expect(toRfc3339(fromLocalInput('2024-12-31T23:59')!)).toMatch(/^2024-12-31T23:59:00[+-]\d{2}:\d{2}$/);
    expect(parseServerDate('2023-05-01T10:00:00Z')).toBeNull();
  });
});

describe('error answers', () => {
  it.each([
    [403, { error: 'Token is expired' }, false, 'auth', 'expired'],
    [403, { error: 'signature is invalid' }, false, 'auth', 'refused'],
    [403, {}, true, 'refused', ''],
    [400, [{ field: 'AddPlaceRequest.Title', tag: 'required', value: '' }], false, 'validation', ''],
    [400, {}, false, 'refused', ''],
    [404, {}, false, 'notFound', ''],
    [413, { error: 'Request Entity Too Large' }, false, 'tooLarge', ''],
    [500, { error: 'pq: something' }, false, 'server', ''],
  ])('%i %j (login %s) is %s', (status, body, login, kind, detail) => {
    const e = classify(status, body, login);
    expect(e.kind).toBe(kind);
    expect(e.detail).toBe(detail);
  });
  it('names the fields of a validation list', () => {
    expect(classify(400, [{ field: 'AddTagRequest.Title' }, { field: 'AddTagRequest.Style' }]).fields).toEqual(['Title', 'Style']);
  });
});
