// Checks every answer the HTTP tests received (logged by the test harness, one JSON line each)
// against the OpenAPI document: the route is found as the router finds it, the status must be one
// the operation lists, the media type one it names, and a JSON body must match the schema.
//
//   node responses.mjs --doc openapi.json --routes routes.json --log DIR

import assert from 'node:assert/strict';
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { parseArgs } from 'node:util';
import Ajv2020 from 'ajv/dist/2020.js';
import addFormats from 'ajv-formats';

const { values: args } = parseArgs({
  options: { doc: { type: 'string' }, routes: { type: 'string' }, log: { type: 'string' } },
});
assert.ok(args.doc && args.routes && args.log, 'usage: responses.mjs --doc FILE --routes FILE --log DIR');

const doc = JSON.parse(readFileSync(args.doc, 'utf8'));
const routes = JSON.parse(readFileSync(args.routes, 'utf8'));

const ajv = new Ajv2020({ strict: false, allErrors: true, formats: { int64: true, binary: true } });
addFormats(ajv);
ajv.addSchema(doc, 'openapi.json');

// "/api/v1/places/:placeId<int>" -> matcher and document path, as the router reads patterns. The
// document names a parameter as its path of that shape does (two routes of one shape share names).
const kMin = -(2n ** 63n);
const kMax = 2n ** 63n - 1n;
const shapeOf = (path) => path.replace(/\{[^}]*\}/g, '{}');
const docPathByShape = new Map(Object.keys(doc.paths).map((p) => [shapeOf(p), p]));
function compile(route) {
  const segments = route.path.split('/').slice(1).map((s) => {
    const m = /^:([A-Za-z_][A-Za-z0-9_]*)(<int>)?$/.exec(s);
    if (!m) return { fixed: s.toLowerCase(), doc: s };
    return { int: Boolean(m[2]), doc: `{${m[1]}}` };
  });
  const path = '/' + segments.map((s) => s.doc).join('/');
  return { method: route.method, segments, path: docPathByShape.get(shapeOf(path)) ?? path };
}
const compiled = routes.map(compile);

function fitsInt64(text) {
  if (!/^[+-]?[0-9]+$/.test(text)) return false;
  const v = BigInt(text);
  return v >= kMin && v <= kMax;
}

function findRoute(method, target) {
  let path = target.split('?')[0];
  if (path.length > 1 && path.endsWith('/')) path = path.slice(0, -1);
  const parts = path.split('/').slice(1);
  for (const route of compiled) {
    if (route.method !== method || route.segments.length !== parts.length) continue;
    const ok = route.segments.every((s, i) => {
      if (s.fixed !== undefined) return s.fixed === parts[i].toLowerCase();
      if (parts[i] === '') return false;
      return !s.int || fitsInt64(parts[i]);
    });
    if (ok) return route;
  }
  return null;
}

const pointer = (...tokens) =>
  'openapi.json#/' + tokens.map((t) => encodeURIComponent(String(t).replaceAll('~', '~0').replaceAll('/', '~1'))).join('/');
const validators = new Map();
function validatorFor(ref) {
  if (!validators.has(ref)) validators.set(ref, ajv.compile({ $ref: ref }));
  return validators.get(ref);
}

const files = existsSync(args.log) ? readdirSync(args.log).filter((f) => f.endsWith('.jsonl')) : [];
const failures = new Map();
const seen = new Set();
let checked = 0;
let outside = 0;
function fail(key, text) {
  if (!failures.has(key)) failures.set(key, { text, count: 0 });
  failures.get(key).count += 1;
}

for (const file of files) {
  for (const line of readFileSync(join(args.log, file), 'utf8').split('\n')) {
    if (!line) continue;
    const answer = JSON.parse(line);
    const route = findRoute(answer.method, answer.target);
    if (!route) {
      outside += 1;
      continue;
    }
    checked += 1;
    const method = answer.method.toLowerCase();
    const op = doc.paths[route.path]?.[method];
    const where = `${answer.method} ${route.path}`;
    if (!op) {
      fail(`${where} missing`, `${where} is routed but not in the document`);
      continue;
    }
    const status = String(answer.status);
    seen.add(`${where} ${status}`);
    const response = op.responses[status];
    if (!response) {
      fail(`${where} ${status}`, `${where} answered ${status}, which the document does not list (${answer.target}: ${String(answer.body).slice(0, 200)})`);
      continue;
    }
    const media = answer.type.split(';')[0].trim().toLowerCase();
    if (!response.content) {
      if (media) fail(`${where} ${status} ${media}`, `${where} ${status} has a ${media} body, which the document does not describe`);
      continue;
    }
    if (!response.content[media]) {
      fail(`${where} ${status} ${media}`, `${where} ${status} answered ${media || 'no content type'}; the document says ${Object.keys(response.content).join(', ')}`);
      continue;
    }
    if (answer.body === null) continue;
    let body;
    try {
      body = JSON.parse(answer.body);
    } catch {
      fail(`${where} ${status} json`, `${where} ${status} is not JSON: ${answer.body.slice(0, 200)}`);
      continue;
    }
    const validate = validatorFor(pointer('paths', route.path, method, 'responses', status, 'content', media, 'schema'));
    if (!validate(body)) {
      const errors = ajv.errorsText(validate.errors, { separator: '; ' });
      fail(`${where} ${status} ${errors}`, `${where} ${status} does not match the document: ${errors}\n    ${answer.target}: ${answer.body.slice(0, 300)}`);
    }
  }
}

for (const { text, count } of failures.values()) console.log(`MISMATCH ${text}${count > 1 ? ` (${count} answers)` : ''}`);
let documented = 0;
let covered = 0;
for (const [path, item] of Object.entries(doc.paths)) {
  for (const [method, op] of Object.entries(item)) {
    for (const status of Object.keys(op.responses ?? {})) {
      documented += 1;
      if (seen.has(`${method.toUpperCase()} ${path} ${status}`)) covered += 1;
    }
  }
}
console.log(`${checked} answers from ${files.length} test processes checked against openapi.json; they cover ${covered} of its ${documented} operation and status pairs; ${outside} answers were to paths outside it`);
process.exit(failures.size === 0 ? 0 : 1);
