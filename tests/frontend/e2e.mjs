// Browser walk through the web app against a running service: Debian's chromium driven by
// playwright-core. Usage: NOOKERY_E2E_PASSWORD=P node e2e.mjs --port N --user U [--out DIR]
// The token key for the expired-token case comes from NOOKERY_E2E_JWT_SECRET.
import { createRequire } from 'node:module';
import { execFileSync } from 'node:child_process';
import { createHmac } from 'node:crypto';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { deflateSync } from 'node:zlib';
import http from 'node:http';

const here = dirname(fileURLToPath(import.meta.url));
const require = createRequire(join(here, '..', '..', 'frontend', 'package.json'));
const { chromium } = require('playwright-core');
const axePath = require.resolve('axe-core/axe.min.js');

const args = Object.fromEntries(
  process.argv.slice(2).reduce((acc, a, i, all) => (a.startsWith('--') ? [...acc, [a.slice(2), all[i + 1]]] : acc), []),
);
args.password ??= process.env.NOOKERY_E2E_PASSWORD;
const base = `http://127.0.0.1:${args.port}/`;
const outDir = args.out ?? join(tmpdir(), 'nookery-e2e-shots');
mkdirSync(outDir, { recursive: true });

let failures = 0;
let passed = 0;
function check(cond, what) {
  if (cond) {
    passed++;
    console.log(`ok   ${what}`);
  } else {
    failures++;
    console.log(`FAIL ${what}`);
  }
}
async function step(name, fn) {
  console.log(`-- ${name}`);
  try {
    await fn();
  } catch (e) {
    failures++;
    console.log(`FAIL ${name}: ${e?.stack ?? e}`);
    await page.screenshot({ path: join(outDir, `failure-${name.replace(/\W+/g, '-')}.png`) }).catch(() => {});
  }
}

// A photo over the service's 4 MiB limit, as a phone camera would give it: 3000x2000, stored uncompressed.
function bigPng(width, height) {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (buf) => { let c = 0xffffffff; for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8); return (c ^ 0xffffffff) >>> 0; };
  const chunk = (type, data) => {
    const len = Buffer.alloc(4); len.writeUInt32BE(data.length);
    const td = Buffer.concat([Buffer.from(type), data]);
    const c = Buffer.alloc(4); c.writeUInt32BE(crc(td));
    return Buffer.concat([len, td, c]);
  };
  const raw = Buffer.alloc((width * 3 + 1) * height);
  let seed = 12345;
  for (let y = 0; y < height; y++) {
    const row = y * (width * 3 + 1);
    for (let x = 0; x < width; x++) {
      seed = (seed * 1103515245 + 12345) & 0x7fffffff;
      const grain = (seed >> 16) & 7;
      raw[row + 1 + x * 3] = ((x * 255) / width + grain) & 0xff;
      raw[row + 2 + x * 3] = ((y * 255) / height + grain) & 0xff;
      raw[row + 3 + x * 3] = 128 + grain;
    }
  }
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0); ihdr.writeUInt32BE(height, 4); ihdr[8] = 8; ihdr[9] = 2;
  return Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk('IHDR', ihdr), chunk('IDAT', deflateSync(raw, { level: 0 })), chunk('IEND', Buffer.alloc(0))]);
}

function hs256(payload, secret) {
  const enc = (o) => Buffer.from(JSON.stringify(o)).toString('base64url');
  const head = `${enc({ alg: 'HS256', typ: 'JWT' })}.${enc(payload)}`;
  return `${head}.${createHmac('sha256', secret).update(head).digest('base64url')}`;
}

const executablePath = execFileSync('sh', ['-c', 'command -v chromium || command -v chromium-browser'], { encoding: 'utf8' }).trim();
const flags = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'];
if (process.getuid?.() === 0) flags.push('--no-sandbox');
const profile = mkdtempSync(join(tmpdir(), 'nookery-chromium-'));
const context = await chromium.launchPersistentContext(profile, {
  executablePath, headless: true, args: flags, acceptDownloads: true,
  locale: 'en-US', timezoneId: 'Europe/Berlin', viewport: { width: 1280, height: 900 },
});
context.setDefaultTimeout(15000);
const page = context.pages()[0] ?? (await context.newPage());
page.on('dialog', (d) => d.accept());
const pageErrors = [];
page.on('pageerror', (e) => pageErrors.push(String(e)));
const apiCalls = [];
page.on('request', (r) => { if (r.url().includes('/api/v1/')) apiCalls.push(r); });

async function axeCheck(name) {
  await page.addScriptTag({ path: axePath });
  const result = await page.evaluate(async () => {
    const r = await window.axe.run(document, { resultTypes: ['violations'] });
    return r.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical').map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
  });
  check(result.length === 0, `axe: no serious or critical violations on ${name}${result.length ? ' — ' + result.join('; ') : ''}`);
}

async function shots(name) {
  await page.setViewportSize({ width: 360, height: 780 });
  await page.screenshot({ path: join(outDir, `${name}-phone.png`), fullPage: true });
  await page.setViewportSize({ width: 1280, height: 900 });
  await page.screenshot({ path: join(outDir, `${name}-desktop.png`), fullPage: true });
}

const token = () => page.evaluate(() => localStorage.getItem('nookery.token'));
async function apiGet(path) {
  return page.evaluate(async ([p, tk]) => {
    const r = await fetch(`api/v1/${p}`, { headers: { Authorization: `Bearer ${tk}` } });
    return { status: r.status, body: await r.json() };
  }, [path, await token()]);
}
const main = page.locator('main');
const heading = (text) => main.getByRole('heading', { level: 1, name: text });
const ids = {};

await step('log in', async () => {
  await page.goto(base);
  await heading('Log in').waitFor();
  await axeCheck('log-in');
  await page.getByLabel('User name').fill(args.user);
  await page.getByLabel('Password').fill('wrong-' + args.password);
  await page.getByRole('button', { name: 'Log in' }).click();
  await main.getByText('Wrong user name or password.').waitFor();
  check(await page.getByLabel('User name').inputValue() === args.user, 'a refused login keeps what was typed');
  await page.getByLabel('Password').fill(args.password);
  await page.getByRole('button', { name: 'Log in' }).click();
  await main.getByRole('heading', { name: 'Top-level places' }).waitFor();
  await page.reload();
  await main.getByRole('heading', { name: 'Top-level places' }).waitFor();
  check(true, 'the token is kept across a reload');
});

await step('household three levels deep', async () => {
  await page.getByLabel('Add a top-level place').fill('Flat');
  await main.getByRole('button', { name: 'Add' }).click();
  await main.getByRole('link', { name: 'Flat' }).click();
  await heading('Flat').waitFor();
  for (const [parent, child] of [['Flat', 'Kitchen'], ['Kitchen', 'Cupboard'], ['Cupboard', 'Box']]) {
    await heading(parent).waitFor();
    await page.getByLabel('Add a place inside').fill(child);
    await main.getByRole('button', { name: 'Add', exact: true }).first().click();
    await main.getByTestId('child-places').getByRole('link', { name: child }).click();
  }
  await heading('Box').waitFor();
  const crumbs = await page.getByRole('navigation', { name: 'Path' }).getByRole('listitem').allInnerTexts();
  check(crumbs.join('|') === 'Home|Flat|Kitchen|Cupboard|Box', `breadcrumb from the root: ${crumbs.join(' › ')}`);
  ids.box = Number(page.url().split('/').pop());
  await page.getByRole('navigation', { name: 'Path' }).getByRole('link', { name: 'Cupboard' }).click();
  await heading('Cupboard').waitFor();
  ids.cupboard = Number(page.url().split('/').pop());
});

await step('things with tags and a photo', async () => {
  await page.getByLabel('Thing name').fill('Drill');
  await page.getByLabel('Description').fill('Cordless, blue case');
  await main.getByRole('button', { name: 'Add', exact: true }).nth(1).click();
  await heading('Drill').waitFor();
  ids.drill = Number(page.url().split('/').pop());
  await page.getByLabel('New tag').fill('tools');
  await page.getByLabel('Colour').selectOption('teal');
  await page.getByRole('button', { name: 'Create and add' }).click();
  await main.getByTestId('thing-tags').getByText('tools').waitFor();
  check(true, 'a new tag is created inline and attached');

  const png = bigPng(3000, 2000);
  check(png.length > 4 * 1024 * 1024, `the test photo (${png.length} bytes) is over the service's body limit`);
  await page.locator('#thing-files').setInputFiles([{ name: 'big.png', mimeType: 'image/png', buffer: png }]);
  await main.getByText('Photos added: 1.').waitFor({ timeout: 30000 });
  const img = main.locator('.photos img').first();
  await img.waitFor();
  await page.waitForFunction(() => { const i = document.querySelector('.photos img'); return i && i.complete && i.naturalWidth > 0; });
  const size = await img.evaluate((i) => [i.naturalWidth, i.naturalHeight]);
  check(size[0] === 2048 && size[1] === 1365, `the photo was scaled down to ${size.join('x')}`);
  await main.getByRole('link', { name: 'Open photo 1' }).click();
  await page.getByRole('dialog').getByRole('img').waitFor();
  // The viewer moves the focus into itself once it is shown; Escape is for the focused dialog.
  await page.waitForFunction(() => document.activeElement?.closest('[role="dialog"]') !== null);
  await page.keyboard.press('Escape');
  const closed = await page.getByRole('dialog').waitFor({ state: 'detached', timeout: 5000 }).then(() => true, () => false);
  check(closed, 'the full-size view closes with Escape');

  // A second thing, with a Cyrillic title, one level up; it gets the existing tag.
  await page.getByRole('navigation', { name: 'Path' }).getByRole('link', { name: 'Kitchen' }).click();
  await heading('Kitchen').waitFor();
  await page.getByLabel('Thing name').fill('Дрель ударная');
  await main.getByRole('button', { name: 'Add', exact: true }).nth(1).click();
  await heading('Дрель ударная').waitFor();
  ids.drel = Number(page.url().split('/').pop());
  await page.getByLabel('Add a tag').selectOption({ label: 'tools' });
  await main.getByRole('button', { name: 'Add', exact: true }).click();
  await main.getByTestId('thing-tags').getByText('tools').waitFor();
  await page.goto(`${base}#/place/${ids.cupboard}`);
  await heading('Cupboard').waitFor();
  const things = await main.getByTestId('things').innerText();
  check(things.includes('Drill') && things.includes('tools'), 'the place lists its things with their tags');
});

await step('a reminder in the past shows on home', async () => {
  await page.goto(`${base}#/thing/${ids.drill}`);
  await heading('Drill').waitFor();
  const d = new Date(Date.now() - 26 * 3600 * 1000);
  const p = (n) => String(n).padStart(2, '0');
  await page.getByLabel('Remind on').fill(`${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())}T10:30`);
  await page.getByRole('button', { name: 'Set reminder' }).click();
  await main.getByText('This reminder is due.').waitFor();
  const sent = apiCalls.filter((r) => r.method() === 'POST' && r.url().endsWith('/things/notifications')).pop();
  check(/T10:30:00\+0[12]:00"/.test(sent?.postData() ?? ''), `the date is sent as RFC 3339 with the offset: ${sent?.postData()}`);
  check(sent && (await sent.allHeaders()).timezone === 'Europe/Berlin', 'requests carry the browser zone in Timezone');
  await shots('thing');
  await axeCheck('thing');
  await page.getByRole('link', { name: 'Home' }).first().click();
  const expired = main.getByTestId('expired');
  await expired.waitFor();
  const text = await expired.innerText();
  check(text.includes('Drill') && text.includes('Cupboard') && text.includes('10:30'), `home lists the due reminder with its place: ${text}`);
  check(await main.getByTestId('count-places').innerText() === '4', 'home counts the places');
  check(await main.getByTestId('count-things').innerText() === '2', 'home counts the things');
  check(await main.getByTestId('count-tags').innerText() === '1', 'home counts the tags');
  await shots('home');
  await axeCheck('home');
});

await step('search in Latin and in Cyrillic', async () => {
  const before = apiCalls.length;
  await page.getByRole('searchbox', { name: 'Search things' }).fill('dr');
  await page.getByRole('button', { name: 'Search' }).click();
  await main.getByText('Type at least 3 letters').waitFor();
  await page.getByRole('searchbox', { name: 'Search things' }).fill('drill-bit');
  await page.getByRole('button', { name: 'Search' }).click();
  await main.getByText('Search can only use').waitFor();
  check(!apiCalls.slice(before).some((r) => r.url().includes('/search/')), 'a refused search is explained and never sent');
  await page.getByRole('searchbox', { name: 'Search things' }).fill('dri');
  await page.getByRole('button', { name: 'Search' }).click();
  await main.getByTestId('search-results').getByRole('link', { name: 'Drill' }).waitFor();
  await page.getByRole('searchbox', { name: 'Search things' }).fill('дрель');
  await page.getByRole('button', { name: 'Search' }).click();
  await main.getByTestId('search-results').getByRole('link', { name: 'Дрель ударная' }).waitFor();
  check(true, 'Latin and Cyrillic searches find their things');
});

await step('move a thing and a place', async () => {
  await page.goto(`${base}#/thing/${ids.drill}`);
  await heading('Drill').waitFor();
  await page.getByLabel('Move under').selectOption({ label: '\u00a0\u00a0└ Kitchen' });
  await main.getByRole('button', { name: 'Move', exact: true }).click();
  await main.getByText('Saved.').waitFor();
  await page.waitForFunction(() => !document.querySelector('nav.breadcrumb')?.textContent?.includes('Cupboard')).catch(() => {});
  const crumbs = await page.getByRole('navigation', { name: 'Path' }).innerText();
  check(!crumbs.includes('Cupboard'), `the thing moved to Kitchen: ${crumbs.replace(/\n/g, ' ')}`);

  await page.goto(`${base}#/place/${ids.cupboard}`);
  await heading('Cupboard').waitFor();
  const disabled = await page.locator('#move-place option:disabled').allInnerTexts();
  check(disabled.length === 2 && disabled.some((t) => t.includes('Cupboard')) && disabled.some((t) => t.includes('Box')),
    `the picker cannot choose the place or its descendants: ${disabled.join(', ')}`);
  await page.getByLabel('Move under').selectOption({ label: 'Flat' });
  await main.getByRole('button', { name: 'Move', exact: true }).click();
  await main.getByText('Saved.').waitFor();
  await page.waitForFunction(() => [...document.querySelectorAll('nav.breadcrumb li')].map((l) => l.textContent).join('|') === 'Home|Flat|Cupboard').catch(() => {});
  const crumbs2 = await page.getByRole('navigation', { name: 'Path' }).getByRole('listitem').allInnerTexts();
  check(crumbs2.join('|') === 'Home|Flat|Cupboard', `the place moved under Flat: ${crumbs2.join(' › ')}`);
  const kept = await apiGet(`places/${ids.cupboard}`);
  check(kept.body.title === 'Cupboard', 'the move kept the title');
  await shots('place');
  await axeCheck('place');
});

await step('print labels', async () => {
  const flat = await apiGet('places');
  ids.flat = flat.body.places.find((p) => p.title === 'Flat').id;
  await page.goto(`${base}#/place/${ids.flat}`);
  await heading('Flat').waitFor();
  await main.getByRole('link', { name: 'Print labels' }).click();
  await heading('Labels for Flat').waitFor();
  const labels = main.getByTestId('labels').locator('li');
  await labels.nth(3).waitFor();
  check(await labels.count() === 4, 'one label for the place and each place inside');
  check(await labels.locator('svg path').count() === 4, 'each label carries a QR code');
  await page.emulateMedia({ media: 'print' });
  check(!(await page.getByRole('button', { name: 'Print' }).isVisible()), 'the print view shows only the labels');
  await page.screenshot({ path: join(outDir, 'labels-print.png'), fullPage: true });
  await page.emulateMedia({ media: 'screen' });
  await axeCheck('labels');
});

await step('export', async () => {
  await page.getByRole('link', { name: 'Export' }).click();
  await heading('Export everything').waitFor();
  const [json] = await Promise.all([page.waitForEvent('download'), page.getByRole('button', { name: 'Download JSON' }).click()]);
  const data = JSON.parse(await streamText(await json.createReadStream()));
  check(data.places.length === 4 && data.places.some((p) => p.path === 'Flat / Cupboard / Box'), 'JSON has the places with their paths');
  const drill = data.things.find((x) => x.title === 'Drill');
  check(drill && drill.tags[0] === 'tools' && drill.reminder && drill.photos.length === 1 && drill.photos[0].startsWith(base + 'files/'),
    `JSON has the thing with tags, reminder and photo link: ${JSON.stringify(drill)}`);
  const [csv] = await Promise.all([page.waitForEvent('download'), page.getByRole('button', { name: 'Download CSV' }).click()]);
  const text = await streamText(await csv.createReadStream());
  check(text.startsWith('\ufeffkind,id,title') && text.includes('Дрель ударная') && text.includes('Flat / Kitchen'), 'CSV has a header and every thing');
  await axeCheck('export');
});

await step('tags and account screens', async () => {
  await page.getByRole('link', { name: 'Tags' }).first().click();
  await heading('Tags').waitFor();
  await page.getByLabel('Tag name').first().fill('garden');
  await page.getByRole('button', { name: 'Add tag' }).click();
  await main.getByTestId('tags').getByText('garden').first().waitFor();
  await axeCheck('tags');
  await page.getByRole('link', { name: 'Account' }).click();
  await heading('Account').waitFor();
  await page.getByLabel('User name', { exact: true }).fill('second');
  await page.getByLabel('Password', { exact: true }).fill('pw-' + args.password);
  await main.getByRole('button', { name: 'Add' }).click();
  await main.getByText('User second can now log in.').waitFor();
  await axeCheck('account');
  await page.getByLabel('Language').selectOption('ru');
  await heading('Профиль').waitFor();
  await page.getByLabel('Язык').selectOption('en');
  await heading('Account').waitFor();
  check(true, 'the language switch changes the texts');
});

await step('delete a place with everything in it', async () => {
  await page.goto(`${base}#/place/${ids.flat}`);
  await heading('Flat').waitFor();
  await main.getByText('This place still has places inside (3 in all).').waitFor();
  await main.getByRole('button', { name: 'Delete it with everything inside' }).click();
  await main.getByRole('heading', { name: 'Top-level places' }).waitFor();
  await main.getByText('No places yet.').waitFor();
  const places = await apiGet('places');
  const thing = await apiGet(`things/${ids.drill}`);
  const images = await apiGet(`images/thing/${ids.drill}`);
  check(places.body.places.length === 0 && thing.status === 404 && images.body.images.length === 0, 'every place, thing and photo below is gone');
  check(await main.getByTestId('count-things').innerText() === '0', 'home counts no things');
});

await step('an expired token leads back to log-in', async () => {
  const expired = hs256({ name: args.user, exp: Math.floor(Date.now() / 1000) - 60 }, process.env.NOOKERY_E2E_JWT_SECRET ?? '');
  await page.evaluate((tk) => localStorage.setItem('nookery.token', tk), expired);
  await page.reload();
  await heading('Log in').waitFor();
  await main.getByText('Your session has expired. Please log in again.').waitFor();
  check(await token() === null, 'the expired token is dropped');
});

await step('served under a sub-path behind a proxy', async () => {
  // A minimal reverse proxy on loopback that strips /nook/, as a site would put the app there.
  const proxy = http.createServer((req, res) => {
    if (!req.url.startsWith('/nook/')) { res.writeHead(404); res.end(); return; }
    const up = http.request({ host: '127.0.0.1', port: Number(args.port), path: req.url.slice(5), method: req.method, headers: req.headers }, (r) => {
      res.writeHead(r.statusCode, r.headers);
      r.pipe(res);
    });
    up.on('error', () => { res.writeHead(502); res.end(); });
    req.pipe(up);
  });
  await new Promise((ok) => proxy.listen(0, '127.0.0.1', ok));
  const sub = `http://127.0.0.1:${proxy.address().port}/nook/`;
  const seen = [];
  const listener = (r) => seen.push(new URL(r.url()).pathname);
  page.on('request', listener);
  try {
    await page.goto(sub);
    await heading('Log in').waitFor();
    await page.getByLabel('User name').fill(args.user);
    await page.getByLabel('Password').fill(args.password);
    await page.getByRole('button', { name: 'Log in' }).click();
    await main.getByRole('heading', { name: 'Top-level places' }).waitFor();
    await page.getByLabel('Add a top-level place').fill('Attic');
    await main.getByRole('button', { name: 'Add' }).click();
    await main.getByRole('link', { name: 'Attic' }).click();
    await heading('Attic').waitFor();
    check(seen.length > 0 && seen.every((p) => p.startsWith('/nook/')), 'every request stays under the sub-path');
    await main.getByRole('link', { name: 'Print labels' }).click();
    await heading('Labels for Attic').waitFor();
  } finally {
    page.off('request', listener);
    proxy.close();
  }
});

check(pageErrors.length === 0, `no script errors in the page${pageErrors.length ? ': ' + pageErrors.join('; ') : ''}`);
await context.close();
rmSync(profile, { recursive: true, force: true });
console.log(`screenshots in ${outDir}`);
console.log(`${passed} passed, ${failures} failed`);
process.exit(failures === 0 ? 0 : 1);

async function streamText(stream) {
  const parts = [];
  for await (const c of stream) parts.push(c);
  return Buffer.concat(parts).toString('utf8');
}
