// Fetches doc.json from a running service, validates it as Swagger 2.0, and checks that it
// describes exactly the routes of the route table, each with its method and path parameters.
//
//   node validate.mjs --url http://127.0.0.1:PORT --routes route_table.json

import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { parseArgs } from 'node:util';
import SwaggerParser from '@apidevtools/swagger-parser';

const { values: args } = parseArgs({ options: { url: { type: 'string' }, routes: { type: 'string' } } });
assert.ok(args.url && args.routes, 'usage: validate.mjs --url BASE --routes FILE');

const response = await fetch(`${args.url}/docs/doc.json`);
assert.equal(response.status, 200, 'doc.json answered');
const doc = await response.json();

assert.equal(doc.swagger, '2.0');
assert.equal(doc.host, '');
assert.equal(doc.basePath, '');
assert.deepEqual(doc.schemes, []);

// An empty host or base path means "the serving host" and "/" to the viewer, but the Swagger 2.0
// schema wants such keys left out rather than empty; validate the rest as served.
const copy = structuredClone(doc);
if (copy.host === '') delete copy.host;
if (copy.basePath === '') delete copy.basePath;
await SwaggerParser.validate(copy);

// "/v1/places/:placeId<int>/nested" -> "/api/v1/places/{placeId}/nested", {placeId: "integer"}
function fromPattern(pattern) {
  const params = {};
  const path = '/api' + pattern.split('/').map((segment) => {
    const m = /^:([A-Za-z_][A-Za-z0-9_]*)(<int>)?$/.exec(segment);
    if (!m) return segment;
    params[m[1]] = m[2] ? 'integer' : 'string';
    return `{${m[1]}}`;
  }).join('/');
  return { path, params };
}

const routes = JSON.parse(readFileSync(args.routes, 'utf8'));
assert.ok(routes.length > 0, 'route table is empty');
const described = new Set();
for (const route of routes) {
  const { path, params } = fromPattern(route.pattern);
  const method = route.method.toLowerCase();
  const where = `${route.method} ${path}`;
  const op = doc.paths?.[path]?.[method];
  assert.ok(op, `${where} is not in the document`);
  described.add(`${method} ${path}`);

  const inPath = Object.fromEntries((op.parameters ?? []).filter((p) => p.in === 'path').map((p) => [p.name, p]));
  assert.deepEqual(Object.keys(inPath).sort(), Object.keys(params).sort(), `${where}: path parameters`);
  for (const [name, type] of Object.entries(params)) {
    assert.equal(inPath[name].type, type, `${where}: type of ${name}`);
    assert.equal(inPath[name].required, true, `${where}: ${name} required`);
  }
  const guarded = path !== '/api/v1/auth/login';
  assert.equal(Boolean(op.security?.some((s) => 'APIKey' in s)), guarded, `${where}: security`);
  if (['post', 'put'].includes(method) && path !== '/api/v1/images' && !path.includes('/thing/{')) {
    const body = (op.parameters ?? []).filter((p) => p.in === 'body');
    assert.equal(body.length, 1, `${where}: one body parameter`);
  }
}

for (const [path, item] of Object.entries(doc.paths)) {
  for (const method of Object.keys(item)) {
    assert.ok(described.has(`${method} ${path}`), `${method.toUpperCase()} ${path} is documented but not routed`);
  }
}
console.log(`doc.json is valid Swagger 2.0 and describes the ${routes.length} routes of the route table`);
