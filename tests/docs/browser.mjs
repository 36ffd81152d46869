// Loads the API viewer and the metrics page of a running service in headless Chromium (Debian's
// chromium on PATH), checks what they show, and writes a screenshot of each.
//
//   NOOKERY_METRICS_USER=... NOOKERY_METRICS_PASSWORD=... node browser.mjs --url BASE --out DIR

import assert from 'node:assert/strict';
import { accessSync, constants } from 'node:fs';
import { delimiter, join } from 'node:path';
import { parseArgs } from 'node:util';
import { chromium } from 'playwright-core';

const { values: args } = parseArgs({ options: { url: { type: 'string' }, out: { type: 'string' } } });
assert.ok(args.url && args.out, 'usage: browser.mjs --url BASE --out DIR');

function onPath(names) {
  for (const dir of (process.env.PATH ?? '').split(delimiter)) {
    for (const name of names) {
      try {
        accessSync(join(dir, name), constants.X_OK);
        return join(dir, name);
      } catch {}
    }
  }
  throw new Error(`none of ${names.join(', ')} on PATH (apt-get install chromium)`);
}

// Every request of both pages must stay on the service: nothing is loaded from elsewhere.
function watchRequests(page, seen) {
  page.on('request', (request) => seen.push(request.url()));
}
function assertLocal(seen) {
  const foreign = seen.filter((u) => !u.startsWith(args.url + '/') && !u.startsWith('data:'));
  assert.deepEqual(foreign, [], 'requests that left the service');
}

const browser = await chromium.launch({
  executablePath: onPath(['chromium', 'chromium-browser']),
  // Sandboxing needs an unprivileged user; the tests may run as root.
  args: ['--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage'],
  timeout: 60_000,
});
try {
  // The summaries of a document's operations, as the viewer should show them.
  async function summaries(name) {
    const doc = await (await fetch(`${args.url}/docs/${name}`)).json();
    const out = [];
    for (const item of Object.values(doc.paths)) {
      for (const [method, op] of Object.entries(item)) if (method !== 'parameters') out.push(op.summary);
    }
    return out;
  }
  // Waits until the viewer shows exactly `expected` (in any order) and returns what it shows.
  async function shownOperations(page, expected, what) {
    await page.waitForFunction(
      (n) => document.querySelectorAll('.opblock').length === n && !document.querySelector('.loading-container'),
      expected.length, { timeout: 30_000 });
    const shown = await page.$$eval('.opblock .opblock-summary-description', (els) => els.map((e) => e.textContent.trim()));
    assert.equal(shown.length, expected.length, `${what}: one block per operation`);
    assert.deepEqual([...shown].sort(), [...expected].sort(), `${what}: the operations' summaries`);
    return shown;
  }

  {
    const openapi = await summaries('openapi.json');
    const swagger = await summaries('doc.json');
    const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
    const page = await context.newPage();
    const seen = [];
    watchRequests(page, seen);
    const errors = [];
    page.on('pageerror', (e) => errors.push(String(e)));
    // The viewer runs under the service's Content-Security-Policy; anything it refuses is a fault.
    page.on('console', (m) => { if (/Content Security Policy/i.test(m.text())) errors.push(m.text()); });
    await page.goto(`${args.url}/docs/`, { waitUntil: 'load', timeout: 30_000 });
    assert.equal(new URL(page.url()).pathname, '/docs/index.html', 'redirected to the viewer page');

    // The whole API opens first.
    const shown = await shownOperations(page, openapi, 'openapi.json');
    const title = await page.textContent('.info .title');
    assert.match(title, /Nookery API/);
    assert.match(title, /OAS 3\.1/);
    await page.screenshot({ path: join(args.out, 'docs_viewer.png'), fullPage: true });

    // doc.json is one choice away, in the top bar.
    const choices = await page.$$eval('#select option', (els) => els.map((e) => e.value));
    assert.deepEqual(choices, ['/docs/openapi.json', '/docs/doc.json'], 'the documents to choose from');
    await page.selectOption('#select', '/docs/doc.json');
    await page.waitForFunction(() => /Swagger 2\.0|OAS 2\.0/.test(document.querySelector('.info .title')?.textContent ?? ''),
      null, { timeout: 30_000 });
    const old = await shownOperations(page, swagger, 'doc.json');
    await page.screenshot({ path: join(args.out, 'docs_viewer_swagger.png'), fullPage: true });

    assert.deepEqual(errors, [], 'script errors on the viewer page');
    assertLocal(seen);
    await context.close();
    console.log(`viewer shows ${shown.length} operations of openapi.json, and ${old.length} of doc.json when chosen; ` +
                `screenshots in ${args.out}`);
  }

  {
    const context = await browser.newContext({
      viewport: { width: 1280, height: 800 },
      httpCredentials: { username: process.env.NOOKERY_METRICS_USER, password: process.env.NOOKERY_METRICS_PASSWORD },
    });
    const page = await context.newPage();
    const seen = [];
    watchRequests(page, seen);
    await page.goto(`${args.url}/metrics`, { waitUntil: 'load', timeout: 30_000 });
    assert.equal(await page.title(), 'Nookery metrics');
    // Two fetches: the first figures and one redraw three seconds later.
    await page.waitForFunction(() => document.getElementById('status').textContent.startsWith('updated'), null, {
      timeout: 15_000,
    });
    const first = await page.textContent('#status');
    await page.waitForFunction((t) => document.getElementById('status').textContent !== t, first, { timeout: 15_000 });
    const ram = await page.textContent('#ram-v');
    assert.match(ram, /MiB process/);
    await page.screenshot({ path: join(args.out, 'metrics_page.png'), fullPage: true });
    assertLocal(seen);
    await context.close();
    console.log(`metrics page redraws (${ram.trim()}); screenshot ${join(args.out, 'metrics_page.png')}`);
  }
} finally {
  await browser.close();
}
