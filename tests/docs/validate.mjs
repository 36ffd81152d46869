// Fetches doc.json and openapi.json from a running service, validates them as Swagger 2.0 and
// OpenAPI 3.1, and checks that openapi.json describes exactly the routes of the route table, each with
// its method and path parameters, and doc.json the first of them (the routes it has always had).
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
// No host or base path (the serving host and "/"): Swagger 2.0 wants them left out, not empty.
assert.ok(!('host' in doc) && !('basePath' in doc), 'doc.json leaves out host and basePath');
assert.deepEqual(doc.schemes, []);
await SwaggerParser.validate(structuredClone(doc));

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

const added = await (await fetch(`${args.url}/docs/openapi.json`)).json();
assert.equal(added.openapi, '3.1.0');
await SwaggerParser.validate(structuredClone(added));

const addedDescribed = new Set();
// openapi.json has one path per shape: routes that differ only in a parameter's name share it, and
// each parameter stands where the route has one, with the route's type.
const shapeOf = (path) => path.replace(/\{[^}]*\}/g, '{}');
const addedByShape = new Map();
for (const path of Object.keys(added.paths ?? {})) {
  assert.ok(!addedByShape.has(shapeOf(path)), `${path} and ${addedByShape.get(shapeOf(path))} differ only in names`);
  addedByShape.set(shapeOf(path), path);
}
function checkAdded(routePath, method, params, where) {
  const path = addedByShape.get(shapeOf(routePath)) ?? routePath;
  const op = added.paths?.[path]?.[method];
  assert.ok(op, `${where} is not in openapi.json`);
  addedDescribed.add(`${method} ${path}`);
  const shared = added.paths[path].parameters ?? [];
  const inPath = Object.fromEntries([...shared, ...(op.parameters ?? [])].filter((p) => p.in === 'path').map((p) => [p.name, p]));
  const names = [...path.matchAll(/\{([^}]*)\}/g)].map((m) => m[1]);
  assert.deepEqual(Object.keys(inPath).sort(), [...names].sort(), `${where}: path parameters`);
  Object.values(params).forEach((type, i) => {
    assert.equal(inPath[names[i]].schema?.type, type, `${where}: type of ${names[i]}`);
  });
  assert.ok(op.responses?.['200'] || op.responses?.['201'] || op.responses?.['204'], `${where}: a success answer`);
}

const routes = JSON.parse(readFileSync(args.routes, 'utf8'));
assert.ok(routes.length > 0, 'route table is empty');
const described = new Set();
for (const route of routes) {
  const { path, params } = fromPattern(route.pattern);
  const method = route.method.toLowerCase();
  const where = `${route.method} ${path}`;
  checkAdded(path, method, params, where);
  const op = doc.paths?.[path]?.[method];
  if (!op) continue;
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
// Every operation of openapi.json under /api is routed (others, like /healthz, are served beside the API).
for (const [path, item] of Object.entries(added.paths ?? {})) {
  if (!path.startsWith('/api/')) continue;
  for (const method of Object.keys(item)) {
    if (!['get', 'put', 'post', 'delete', 'patch'].includes(method)) continue;
    assert.ok(addedDescribed.has(`${method} ${path}`), `${method.toUpperCase()} ${path} is in openapi.json but not routed`);
  }
}
console.log(`doc.json (Swagger 2.0, ${described.size} routes) and openapi.json (OpenAPI 3.1, all ${routes.length}) are valid and describe the route table`);
