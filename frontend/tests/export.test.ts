import { describe, expect, it } from 'vitest';
import { assembleExport, csvCell, toCsv, CSV_COLUMNS } from '../src/lib/exporter';
import type { Image, Place, Tag, ThingExt } from '../src/lib/api';

const place = (id: number, title: string, parent_id: number | null): Place => ({ id, title, parent_id, created_at: '2024-01-01 10:00:00', updated_at: '2024-01-01 10:00:00' });
const tag: Tag = { id: 1, title: 'tools', style: 'blue', created_at: '', updated_at: '' };

// A minimal RFC 4180 reader, to check that what we write reads back cell for cell.
function parseCsv(text: string): string[][] {
  const rows: string[][] = [];
  let row: string[] = [], cell = '', quoted = false;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (quoted) {
      if (c === '"' && text[i + 1] === '"') { cell += '"'; i++; }
      else if (c === '"') quoted = false;
      else cell += c;
    } else if (c === '"') quoted = true;
    else if (c === ',') { row.push(cell); cell = ''; }
    else if (c === '\r' && text[i + 1] === '\n') { row.push(cell); rows.push(row); row = []; cell = ''; i++; }
    else cell += c;
  }
  return rows;
}

describe('CSV cells', () => {
  it.each([
    ['plain', 'plain'],
    ['a,b', '"a,b"'],
    ['say "hi"', '"say ""hi"""'],
    ['two\nlines', '"two\nlines"'],
    [' padded ', '" padded "'],
    ['=HYPERLINK("x")', `"'=HYPERLINK(""x"")"`],
    ['+1', "'+1"], ['@sum', "'@sum"], ['-2', "'-2"],
    // Apostrophes before a formula character get one more, which the import takes off again;
    // an apostrophe before anything else is the text itself.
    ["'=x", "''=x"], ["''=x", "'''=x"], ["'plain", "'plain"], ['-', "'-"], ['+49 123', "'+49 123"],
    [null, ''], [12, '12'],
  ])('%j -> %s', (v, want) => {
    expect(csvCell(v as string | number | null)).toBe(want);
  });
});

describe('export', () => {
  const things: ThingExt[] = [
    { id: 10, place_id: 3, title: 'Drill, "big"', description: 'Bosch\nblue case', created_at: 'c', updated_at: 'u', tags: [tag] },
    { id: 11, place_id: 2, title: 'Дрель', description: '', created_at: 'c', updated_at: 'u', tags: null },
  ];
  const images: Image[] = [
    { id: 1, image: '/files/a.jpg', place_id: null, thing_id: 10, created_at: '' },
    { id: 1, image: '/files/b.jpg', place_id: 3, thing_id: null, created_at: '' },
  ];
  const data = assembleExport({
    places: [place(1, 'Flat', null), place(2, 'Kitchen', 1), place(3, 'Box', 2)], tags: [tag], things, images,
    reminders: [{ id: 10, notification_date: '2024-02-01 09:00:00', created_at: '', updated_at: '' }, null],
    absolute: (p) => `http://host/sub/${p}`, zone: 'Europe/Berlin', now: new Date(0),
  });

  it('gives places their paths and owners their photo links', () => {
    expect(data.places.map((p) => p.path)).toEqual(['Flat', 'Flat / Kitchen', 'Flat / Kitchen / Box']);
    expect(data.places[2].photos).toEqual(['http://host/sub/files/b.jpg']);
    expect(data.things[0]).toMatchObject({ place_path: 'Flat / Kitchen / Box', tags: ['tools'], reminder: '2024-02-01 09:00:00', photos: ['http://host/sub/files/a.jpg'] });
    expect(data.things[1]).toMatchObject({ tags: [], reminder: null, photos: [] });
  });

  it('writes a CSV that reads back to the same cells', () => {
    const rows = parseCsv(toCsv(data));
    expect(rows[0]).toEqual(CSV_COLUMNS);
    expect(rows).toHaveLength(1 + 3 + 2 + 1);
    expect(rows.every((r) => r.length === CSV_COLUMNS.length)).toBe(true);
    const drill = rows.find((r) => r[0] === 'thing' && r[1] === '10')!;
    expect(drill.slice(2, 8)).toEqual(['Drill, "big"', 'Bosch\nblue case', 'Flat / Kitchen / Box', 'tools', '2024-02-01 09:00:00', 'http://host/sub/files/a.jpg']);
    expect(rows.find((r) => r[1] === '11')![2]).toBe('Дрель');
  });

  it('carries the details of things, and none where nothing was recorded', () => {
    const none = { quantity: 1, unit: null, purchase_date: null, price: null, currency: null, warranty_until: null, serial_number: null, model: null, notes: null, lent_to: null, lent_until: null, fields: [] };
    const drill = { ...none, quantity: 2, price: '1299.90', currency: 'EUR', warranty_until: '2025-11-05', notes: '-dry, "blue"\ncase', lent_to: 'Анна', fields: [{ name: 'Colour, tone', value: 'blue "ish"' }] };
    const withDetails = assembleExport({
      places: [place(1, 'Flat', null), place(2, 'Kitchen', 1), place(3, 'Box', 2)], tags: [tag], things, images: [],
      reminders: [null, null], details: [{ thing_id: 10, ...drill }, { thing_id: 11, ...none }],
      absolute: (p) => p, zone: 'UTC', now: new Date(0),
    });
    expect(withDetails.things[0].details).toEqual(drill);
    expect(withDetails.things[1].details).toBeNull();
    const rows = parseCsv(toCsv(withDetails));
    const cell = (row: string[], name: string) => row[CSV_COLUMNS.indexOf(name)];
    const drillRow = rows.find((r) => r[0] === 'thing' && r[1] === '10')!;
    expect(['quantity', 'price', 'currency', 'warranty_until', 'notes', 'lent_to', 'unit'].map((c) => cell(drillRow, c)))
      .toEqual(['2', '1299.90', 'EUR', '2025-11-05', "'-dry, \"blue\"\ncase", 'Анна', '']);
    expect(JSON.parse(cell(drillRow, 'fields'))).toEqual(drill.fields);
    const sawRow = rows.find((r) => r[0] === 'thing' && r[1] === '11')!;
    expect(CSV_COLUMNS.slice(10).map((c) => cell(sawRow, c)).join('')).toBe('');
  });
});
