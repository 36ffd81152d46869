// Browser walk through the web app against a running service: Debian's chromium driven by
// playwright-core. Usage: NOOKERY_E2E_PASSWORD=P node e2e.mjs --port N --user U [--out DIR]
// The token key for the expired-token case comes from NOOKERY_E2E_JWT_SECRET; NOOKERY_E2E_TRACE=file
// keeps a Chromium trace of home loading on the phone profile without a copy.
import { createRequire } from 'node:module';
import { execFileSync } from 'node:child_process';
import { createHmac } from 'node:crypto';
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { deflateSync, gzipSync } from 'node:zlib';
import http from 'node:http';

const here = dirname(fileURLToPath(import.meta.url));
const require = createRequire(join(here, '..', '..', 'frontend', 'package.json'));
const { chromium } = require('playwright-core');
const axePath = require.resolve('axe-core/axe.min.js');
const axeSource = readFileSync(axePath, 'utf8');
const { encode: qrEncode } = require('uqr');

// A camera's view of a printed label, for Chromium's fake capture: one 640x480 YUV 4:2:0 frame
// (repeated) of the QR code of `text`, black on white, in the middle.
function labelVideo(text) {
  const qr = qrEncode(text, { ecc: 'M', border: 4 });
  const w = 640, h = 480, cell = Math.floor(440 / qr.size);
  const x0 = Math.floor((w - cell * qr.size) / 2), y0 = Math.floor((h - cell * qr.size) / 2);
  const y = Buffer.alloc(w * h, 235);
  for (let r = 0; r < qr.size; r++) for (let c = 0; c < qr.size; c++) {
    if (!qr.data[r][c]) continue;
    for (let dy = 0; dy < cell; dy++) y.fill(16, (y0 + r * cell + dy) * w + x0 + c * cell, (y0 + r * cell + dy) * w + x0 + (c + 1) * cell);
  }
  const uv = Buffer.alloc((w / 2) * (h / 2) * 2, 128);
  const frame = Buffer.concat([Buffer.from('FRAME\n'), y, uv]);
  return Buffer.concat([Buffer.from(`YUV4MPEG2 W${w} H${h} F10:1 Ip A1:1 C420jpeg\n`), frame, frame, frame]);
}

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
// Every screen runs under the service's Content-Security-Policy; anything it refuses is a fault.
const policyViolations = [];
context.on('console', (m) => { if (/Content Security Policy/i.test(m.text())) policyViolations.push(m.text()); });
const apiCalls = [];
page.on('request', (r) => { if (r.url().includes('/api/v1/')) apiCalls.push(r); });

async function axeCheck(name) {
  // Evaluated, not added as a script element: the page's policy refuses inline scripts.
  await page.evaluate(axeSource);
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
// Rows the app cannot make itself (places in a cycle) go straight into the service's database.
function sql(text) {
  return execFileSync('psql', [process.env.NOOKERY_E2E_DATABASE ?? '', '-X', '-A', '-t', '-q', '-v', 'ON_ERROR_STOP=1', '-c', text], { encoding: 'utf8' }).trim();
}
async function apiSend(method, path, body) {
  return page.evaluate(async ([m, p, b, tk]) => {
    const r = await fetch(`api/v1/${p}`, { method: m, headers: { Authorization: `Bearer ${tk}`, 'Content-Type': 'application/json' }, body: b === undefined ? undefined : JSON.stringify(b) });
    const text = await r.text();
    return { status: r.status, body: text ? JSON.parse(text) : null };
  }, [method, path, body, await token()]);
}
// A small JPEG that carries a location, as a phone camera writes it: an Exif block with a GPS entry.
async function jpegWithGps() {
  const plain = Buffer.from(await page.evaluate(async () => {
    const c = document.createElement('canvas');
    c.width = 64; c.height = 48;
    const g = c.getContext('2d');
    g.fillStyle = '#3a7'; g.fillRect(0, 0, 64, 48); g.fillStyle = '#c33'; g.fillRect(8, 8, 24, 16);
    const b = await new Promise((r) => c.toBlob(r, 'image/jpeg', 0.9));
    return [...new Uint8Array(await b.arrayBuffer())];
  }));
  // TIFF (little endian): IFD0 with one GPSInfo pointer; the GPS IFD holds GPSLatitudeRef "N".
  const tiff = Buffer.alloc(8 + 2 + 12 + 4 + 2 + 12 + 4);
  tiff.write('II', 0, 'latin1'); tiff.writeUInt16LE(42, 2); tiff.writeUInt32LE(8, 4);
  tiff.writeUInt16LE(1, 8); tiff.writeUInt16LE(0x8825, 10); tiff.writeUInt16LE(4, 12); tiff.writeUInt32LE(1, 14); tiff.writeUInt32LE(26, 18);
  tiff.writeUInt32LE(0, 22);
  tiff.writeUInt16LE(1, 26); tiff.writeUInt16LE(1, 28); tiff.writeUInt16LE(2, 30); tiff.writeUInt32LE(2, 32); tiff.write('N\0', 36, 'latin1');
  tiff.writeUInt32LE(0, 40);
  const payload = Buffer.concat([Buffer.from('Exif\0\0', 'latin1'), tiff]);
  const len = Buffer.alloc(2); len.writeUInt16BE(payload.length + 2);
  return Buffer.concat([plain.subarray(0, 2), Buffer.from([0xff, 0xe1]), len, payload, plain.subarray(2)]);
}
const main = page.locator('main');
const heading = (text) => main.getByRole('heading', { level: 1, name: text });
const ids = {};
// Home first shows what it showed last time, marked busy, until the service's answers are in.
const answered = () => page.waitForFunction(() => !document.querySelector('main [aria-busy="true"]'));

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

await step('a sibling place of the same name is warned about before it is made', async () => {
  await page.getByRole('navigation', { name: 'Path' }).getByRole('link', { name: 'Flat' }).click();
  await heading('Flat').waitFor();
  const before = apiCalls.length;
  await page.getByLabel('Add a place inside').fill('kitchen ');
  await main.getByRole('button', { name: 'Add', exact: true }).first().click();
  await main.getByText('There is already a place named “kitchen” here.').waitFor();
  check(!apiCalls.slice(before).some((r) => r.method() === 'POST'), 'nothing is created on the first press');
  check(await main.getByRole('button', { name: 'Add anyway' }).isVisible(), 'the button says what a second press does');
  await page.getByLabel('Add a place inside').fill('');
  await page.goto(`${base}#/place/${ids.cupboard}`);
  await heading('Cupboard').waitFor();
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
  const stored = (await apiGet(`images/thing/${ids.drill}`)).body.images[0].image;
  const size = await page.evaluate(async (src) => { const i = new Image(); i.src = src.replace(/^\//, ''); await i.decode(); return [i.naturalWidth, i.naturalHeight]; }, stored);
  check(size[0] === 2048 && size[1] === 1365, `the photo was scaled down to ${size.join('x')}`);
  const opener = main.getByRole('link', { name: 'Open photo 1' });
  await opener.click();
  await page.getByRole('dialog').getByRole('img').waitFor();
  // The viewer moves the focus into itself once it is shown; Escape is for the focused dialog.
  await page.waitForFunction(() => document.activeElement?.closest('[role="dialog"]') !== null);
  let inside = true;
  for (const key of ['Tab', 'Tab', 'Shift+Tab', 'Tab']) {
    await page.keyboard.press(key);
    inside &&= await page.evaluate(() => document.activeElement?.closest('[role="dialog"]') !== null);
  }
  check(inside, 'Tab and Shift+Tab keep the focus inside the photo viewer');
  await page.evaluate(() => document.querySelector('h1')?.setAttribute('tabindex', '-1'));
  await page.evaluate(() => document.querySelector('h1')?.focus());
  check(await page.evaluate(() => document.activeElement?.closest('[role="dialog"]') !== null), 'focus sent behind the overlay comes back to it');
  await page.keyboard.press('Escape');
  const closed = await page.getByRole('dialog').waitFor({ state: 'detached', timeout: 5000 }).then(() => true, () => false);
  check(closed, 'the full-size view closes with Escape');
  check(await opener.evaluate((el) => el === document.activeElement), 'closing the viewer gives the focus back to the photo that opened it');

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
  const chipHref = await main.getByTestId('things').getByRole('link', { name: 'tools' }).first().getAttribute('href');
  check(/^#\/tag\/\d+$/.test(chipHref ?? ''), `a tag chip links to the tag: ${chipHref}`);
});

await step('photos sent from the app carry no location', async () => {
  const kitchen = (await apiGet('places')).body.places.find((p) => p.title === 'Kitchen');
  ids.kitchen = kitchen.id;
  await page.goto(`${base}#/place/${ids.kitchen}`);
  await heading('Kitchen').waitFor();
  const jpeg = await jpegWithGps();
  check(jpeg.includes(Buffer.from('Exif')), 'the test photo carries an Exif block with a GPS entry');
  await page.locator('#place-files').setInputFiles([{ name: 'shelf.jpg', mimeType: 'image/jpeg', buffer: jpeg }]);
  await main.getByText('Photos added: 1.').waitFor({ timeout: 30000 });
  const own = (await apiGet(`images/place/${ids.kitchen}`)).body.images.find((i) => i.thing_id === null);
  const bytes = Buffer.from(await page.evaluate(async (src) => [...new Uint8Array(await (await fetch(src.replace(/^\//, ''))).arrayBuffer())], own.image));
  check(bytes.length > 0 && !bytes.includes(Buffer.from('Exif')) && !bytes.includes(Buffer.from('GPS')), `the stored photo (${bytes.length} bytes) has no Exif block`);
});

await step('a place shows whose each photo is and deletes only its own', async () => {
  await page.goto(`${base}#/place/${ids.kitchen}`);
  await heading('Kitchen').waitFor();
  // The photos come in after the heading; a look taken before the place's own one is in shows part of
  // them (seen on a loaded machine), so the look waits until both owners are there.
  await Promise.all(['Drill', 'Kitchen'].map((who) => main.getByTestId('photo-owner').filter({ hasText: who }).first().waitFor().catch(() => {})));
  const owners = await main.getByTestId('photo-owner').allInnerTexts();
  check(owners.includes('Drill') && owners.includes('Kitchen'), `each photo names its owner: ${owners.join(', ')}`);
  const drillLink = main.getByTestId('photo-owner').filter({ hasText: 'Drill' }).first();
  check(await drillLink.getAttribute('href') === `#/thing/${ids.drill}`, 'the owner is a link to the thing');
  check(await main.locator('.photo-delete').count() === 1, 'only the place\'s own photo can be deleted here');
  await page.goto(`${base}#/place/${ids.flat ?? (await apiGet('places')).body.places.find((p) => p.title === 'Flat').id}`);
  await heading('Flat').waitFor();
  await main.getByTestId('photo-owner').first().waitFor();
  check(await main.locator('.photo-delete').count() === 0, 'a parent place cannot delete the photos of what is below it');

  // A receipt as PDF is stored as it is and shown as a file.
  await page.goto(`${base}#/place/${ids.kitchen}`);
  await heading('Kitchen').waitFor();
  const pdf = Buffer.from('%PDF-1.4\n1 0 obj<</Type/Catalog>>endobj\ntrailer<</Root 1 0 R>>\n%%EOF\n');
  await page.locator('#place-files').setInputFiles([{ name: 'receipt.pdf', mimeType: 'application/pdf', buffer: pdf }]);
  await main.getByText('Photos added: 1.').waitFor({ timeout: 30000 });
  await main.getByTestId('file-icon').filter({ hasText: /\.pdf$/ }).waitFor();
  const stored = (await apiGet(`images/place/${ids.kitchen}`)).body.images.find((i) => /\.pdf$/.test(i.image));
  const back = stored ? Buffer.from(await page.evaluate(async (src) => [...new Uint8Array(await (await fetch(src.replace(/^\//, ''))).arrayBuffer())], stored.image)) : Buffer.alloc(0);
  check(back.equals(pdf), 'a file that is not a picture is stored byte for byte and shown with a file icon');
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
  const usDate = await main.getByTestId('reminder-date').innerText();
  check(/^[A-Z][a-z]{2} \d{1,2}, \d{4}/.test(usDate), `an en-US browser writes dates its way: ${usDate}`);
  // The same app in a British browser: dates follow the browser's locale, not US style.
  const gb = await context.newPage();
  await gb.addInitScript(() => { Object.defineProperty(navigator, 'languages', { get: () => ['en-GB', 'en'] }); Object.defineProperty(navigator, 'language', { get: () => 'en-GB' }); });
  await gb.goto(`${base}#/thing/${ids.drill}`);
  const gbDate = await gb.getByTestId('reminder-date').innerText();
  check(/^\d{1,2} [A-Z][a-z]{2} \d{4}/.test(gbDate), `an en-GB browser gets day-month dates: ${gbDate}`);
  await gb.close();

  await page.emulateMedia({ media: 'print' });
  const shown = async (loc) => (await loc.count()) > 0 && (await loc.first().isVisible());
  check(await heading('Drill').isVisible() && await main.locator('.photos img').first().isVisible(), 'the printout has the thing\'s name and photo');
  const forms = ['Set reminder', 'Delete thing', 'Create and add', 'Move', 'Add photos'];
  const visible = [];
  for (const name of forms) if (await shown(main.getByRole('button', { name, exact: true })) || await shown(main.getByText(name, { exact: true }))) visible.push(name);
  check(visible.length === 0 && !(await main.getByText('Edit', { exact: true }).isVisible()), `no edit form is printed${visible.length ? ': ' + visible.join(', ') : ''}`);
  await page.emulateMedia({ media: 'screen' });
  await shots('thing');
  await axeCheck('thing');
  await page.getByRole('link', { name: 'Home' }).first().click();
  const expired = main.getByTestId('expired');
  await expired.waitFor();
  await answered();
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

await step('search as you type in the header', async () => {
  const find = page.getByRole('combobox', { name: 'Find anything' });
  const list = page.getByTestId('find-results');
  await find.fill('дрел');
  const drel = list.getByRole('option', { name: /Дрель ударная/ });
  await drel.waitFor();
  check(await drel.locator('mark').innerText() === 'Дрел', 'the typed letters are marked in the hit');
  await find.fill('lhtkm');  // "дрель" typed in the Latin layout
  await drel.waitFor();
  check(true, 'text typed in the wrong keyboard layout still finds the thing');
  await find.fill('dril');
  const drill = list.getByRole('option', { name: /Drill/ }).first();
  await drill.waitFor();
  const text = await drill.innerText();
  check(text.includes('Flat'), `each hit shows where it is kept: ${text.replace(/\s+/g, ' ')}`);
  await find.press('ArrowDown');
  await find.press('Enter');
  await heading('Drill').waitFor();
  check(page.url().endsWith(`#/thing/${ids.drill}`), 'arrow and Enter open the hit');
  await find.fill('dril');
  await drill.waitFor();
  await find.fill('d'.repeat(201));
  await page.getByText('at most 200 characters').waitFor();
  check(await list.count() === 0, 'a refused text clears the old results and says why');
  await find.fill('');
  await main.getByTestId('thing-tags').getByRole('link', { name: 'tools' }).click();
  await main.getByTestId('tag-things').getByRole('link', { name: 'Drill' }).waitFor();
  check(true, "a tag chip opens the tag's things");
});

await step('unknown addresses and missing records get a not-found screen', async () => {
  for (const address of ['#/nonsense', '#/thing/abc', '#/place/99999999', '#/thing/99999999']) {
    await page.goto(`${base}${address}`);
    await heading('Not found').waitFor();
    const retry = await main.getByRole('button', { name: 'Try again' }).count();
    check(retry === 0 && await main.getByRole('link', { name: 'Go to the home page' }).isVisible(), `${address} shows "Not found" with a way home and no pointless retry`);
  }
  // A read that fails says so without talking about typed input; its retry works once the line is back.
  // (A place never seen before, so that no copy kept in the browser can stand in.)
  const shed = (await apiSend('POST', 'places', { title: 'Shed', parent_id: null })).body;
  await page.route('**/api/v1/**', (r) => r.abort());
  try {
    await page.goto(`${base}#/place/${shed.id}`);
    const msg = main.getByRole('alert');
    await msg.waitFor();
    const text = await msg.innerText();
    check(text.startsWith('Cannot reach the server') && !/typed/.test(text), `a failed load has an honest message: ${text}`);
  } finally {
    await page.unroute('**/api/v1/**');
  }
  await main.getByRole('button', { name: 'Try again' }).click();
  await heading('Shed').waitFor();
  await apiSend('DELETE', `places/${shed.id}`);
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

await step('scan labels with the camera: open a place, move a thing into a box', async () => {
  const video = join(outDir, 'label-box.y4m');
  writeFileSync(video, labelVideo(`${base}#/place/${ids.box}`));
  const cam = await chromium.launch({
    executablePath, headless: true,
    args: [...flags, '--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream', `--use-file-for-fake-video-capture=${video}`],
  });
  try {
    const ctx = await cam.newContext({ viewport: { width: 360, height: 780 }, locale: 'en-US', timezoneId: 'Europe/Berlin' });
    await ctx.grantPermissions(['camera'], { origin: base.replace(/\/$/, '') });
    const phone = await ctx.newPage();
    phone.on('pageerror', (e) => pageErrors.push(String(e)));
    await phone.goto(base);
    await phone.evaluate(([tk, u]) => { localStorage.setItem('nookery.token', tk); localStorage.setItem('nookery.user', u); }, [await token(), args.user]);
    await phone.reload();
    await phone.getByRole('button', { name: 'Scan', exact: true }).click();
    await phone.locator('main').getByRole('heading', { level: 1, name: 'Box' }).waitFor({ timeout: 20000 });
    check(true, 'scanning a place\'s label opens the place');
    await phone.goto(`${base}#/thing/${ids.drel}`);
    await phone.locator('main').getByRole('heading', { level: 1, name: 'Дрель ударная' }).waitFor();
    await phone.getByRole('button', { name: 'Move here by scanning' }).click();
    await phone.getByText('Moved into Flat / Cupboard / Box.').waitFor({ timeout: 20000 });
    const moved = await apiGet(`things/${ids.drel}`);
    check(moved.body.place_id === ids.box, 'move here by scanning puts the thing into the scanned box');
    await ctx.close();
  } finally {
    await cam.close();
  }
});

await step('quick add from any screen with the place picker', async () => {
  await page.goto(base);
  await main.getByRole('heading', { name: 'Top-level places' }).waitFor();
  await main.getByRole('heading', { name: 'Top-level places' }).click();
  await page.keyboard.press('n');
  const dialog = page.getByRole('dialog', { name: 'Add a thing' });
  await dialog.waitFor();
  await dialog.getByLabel('Thing name').waitFor();
  check(await dialog.getByLabel('Thing name').evaluate((el) => el === document.activeElement), 'the key N opens the dialog with the name field focused');
  await dialog.getByLabel('Thing name').fill('Hammer');
  await dialog.getByRole('combobox', { name: 'Place' }).fill('cupb');
  const options = await dialog.getByRole('option').allInnerTexts();
  check(options.length === 2 && options[0] === 'Flat / Cupboard' && options[1] === 'Flat / Cupboard / Box', `typing part of a path offers the matching places: ${options.join(', ')}`);
  await dialog.getByRole('option', { name: 'Flat / Cupboard', exact: true }).click();
  await dialog.getByLabel('tools').check();
  await dialog.getByRole('button', { name: 'Save and add another' }).click();
  await dialog.getByText('Added “Hammer” to Flat / Cupboard.').waitFor();
  check(await dialog.getByLabel('Thing name').inputValue() === '' && await dialog.getByRole('combobox', { name: 'Place' }).inputValue() === 'Flat / Cupboard'
    && await dialog.getByLabel('tools').isChecked(), 'save and add another keeps the place and the tags, and clears the name');
  await dialog.getByLabel('Thing name').fill('Saw');
  await dialog.getByRole('button', { name: 'Save', exact: true }).click();
  await heading('Saw').waitFor();
  await main.getByTestId('thing-tags').getByText('tools').waitFor();
  const listed = (await apiGet(`things/place/${ids.cupboard}`)).body.things.filter((x) => x.title === 'Hammer' || x.title === 'Saw');
  check(listed.length === 2 && listed.every((x) => x.place_id === ids.cupboard && (x.tags ?? []).some((g) => g.title === 'tools')), 'both things are in the chosen place with the tag');
  ids.saw = Number(page.url().split('/').pop());

  // On a phone the floating button opens the same dialog; Escape closes it and the focus goes back.
  await page.setViewportSize({ width: 360, height: 780 });
  const fab = page.getByRole('button', { name: 'Add a thing' });
  await fab.click();
  await dialog.getByLabel('Thing name').waitFor();
  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'detached' });
  check(await fab.evaluate((el) => el === document.activeElement), 'the floating button gets the focus back');
  await page.setViewportSize({ width: 1280, height: 900 });

  await page.goto(base);
  const recent = main.getByTestId('recent');
  await recent.waitFor();
  await answered();
  const first = await recent.getByRole('link').first().innerText();
  check(first === 'Saw', `home lists recent things newest first: ${first}`);
});

await step('several things moved and deleted at once', async () => {
  await page.goto(`${base}#/place/${ids.cupboard}`);
  await heading('Cupboard').waitFor();
  await main.getByLabel('Select Hammer').check();
  await main.getByLabel('Select Saw').check();
  await main.getByText('2 selected').first().waitFor();
  await page.locator('#bulk-move').selectOption({ label: 'Flat' });
  await main.getByRole('button', { name: 'Move selected' }).click();
  await main.getByText('Done: 2 things.').waitFor();
  const flatThings = (await apiGet(`things/place/${ids.flat ?? (await apiGet('places')).body.places.find((p) => p.title === 'Flat').id}`)).body.things;
  const moved = flatThings.filter((x) => x.title === 'Hammer' || x.title === 'Saw');
  check(moved.length === 2 && moved.every((x) => x.place_id !== ids.cupboard && x.place_id === moved[0].place_id), 'both things moved to Flat');
  await page.goto(`${base}#/place/${moved[0].place_id}`);
  await heading('Flat').waitFor();
  await main.getByLabel('Select Hammer').check();
  await main.getByLabel('Select Saw').check();
  await main.getByRole('button', { name: 'Delete selected' }).click();
  await main.getByText('Done: 2 things.').waitFor();
  const left = (await apiGet(`things/place/${moved[0].place_id}`)).body.things.filter((x) => x.title === 'Hammer' || x.title === 'Saw');
  check(left.length === 0, 'both things are deleted');
});

await step('back returns to where a long list was scrolled', async () => {
  for (let i = 1; i <= 40; i++) {
    const r = await apiSend('POST', 'things', { place_id: ids.box, title: `Jar ${String(i).padStart(2, '0')}`, description: '' });
    if (r.status !== 200) throw new Error(`thing ${i}: ${r.status}`);
  }
  await page.setViewportSize({ width: 360, height: 780 });
  await page.goto(`${base}#/place/${ids.box}`);
  await heading('Box').waitFor();
  const link = main.getByTestId('things').getByRole('link', { name: 'Jar 35' });
  await link.scrollIntoViewIfNeeded();
  const y = await page.evaluate(() => window.scrollY);
  await link.click();
  await heading('Jar 35').waitFor();
  await page.goBack();
  await heading('Box').waitFor();
  const back = await page.waitForFunction((want) => Math.abs(window.scrollY - want) < 40 && window.scrollY, y, { timeout: 5000 }).then((h) => h.jsonValue(), () => page.evaluate(() => window.scrollY));
  check(y > 500 && Math.abs(back - y) < 40, `Back restores the scroll position (${y} → ${back})`);
  await page.setViewportSize({ width: 1280, height: 900 });
  for (const x of (await apiGet(`things/place/${ids.box}`)).body.things) if (x.title.startsWith('Jar ')) await apiSend('DELETE', `things/${x.id}`);
});

await step('dark theme, by the switch and by the system', async () => {
  await page.goto(base);
  await main.getByRole('heading', { name: 'Top-level places' }).waitFor();
  const bg = () => page.evaluate(() => getComputedStyle(document.documentElement).backgroundColor);
  const light = await bg();
  await page.getByLabel('Theme').selectOption('dark');
  const dark = await bg();
  check(light !== dark && await page.evaluate(() => document.documentElement.dataset.theme) === 'dark', `the switch turns the theme dark (${light} → ${dark})`);
  await axeCheck('home, dark');
  await page.goto(`${base}#/thing/${ids.drill}`);
  await heading('Drill').waitFor();
  await axeCheck('thing, dark');
  await page.goto(`${base}#/place/${ids.cupboard}`);
  await heading('Cupboard').waitFor();
  await axeCheck('place, dark');
  await page.getByLabel('Theme').selectOption('system');
  await page.emulateMedia({ colorScheme: 'dark' });
  check(await bg() === dark, 'with the switch on "system" the app follows a dark system setting');
  await page.reload();
  await heading('Cupboard').waitFor();
  check(await bg() === dark, 'and keeps following it after a reload');
  await page.emulateMedia({ colorScheme: 'light' });
  check(await bg() === light, 'a light system setting gives the light theme');
});

await step('works without signal: open, browse, search, queue changes, send them when back', async () => {
  const lamp = (await apiSend('POST', 'things', { place_id: ids.kitchen, title: 'Lamp', description: 'brass' })).body;
  const gone = (await apiSend('POST', 'things', { place_id: ids.kitchen, title: 'Gone', description: '' })).body;
  // Seen once with signal: home, the kitchen and both things; the service worker is in charge.
  await page.goto(base);
  await page.evaluate(async () => { await navigator.serviceWorker.ready; });
  await page.reload();
  await main.getByRole('heading', { name: 'Top-level places' }).waitFor();
  check(await page.evaluate(() => navigator.serviceWorker.controller !== null), 'a service worker serves the app');
  // Every piece of the build is kept, the screens the page has not opened yet too.
  const built = readdirSync(join(here, '..', '..', 'web', 'assets')).filter((f) => !/\.(br|gz)$/.test(f));
  const kept = await page.evaluate(async () => {
    const names = (await caches.keys()).filter((n) => n.startsWith('nookery-app-'));
    const urls = [];
    for (const n of names) for (const r of await (await caches.open(n)).keys()) urls.push(new URL(r.url).pathname.split('/').pop());
    return { names, urls };
  });
  const unkept = built.filter((f) => !kept.urls.includes(f));
  check(kept.names.length === 1 && built.length > 3 && unkept.length === 0, `the service worker keeps all ${built.length} files of the build in one cache${unkept.length ? '; not kept: ' + unkept.join(', ') : ''}`);
  for (const [hash, title] of [[`#/place/${ids.kitchen}`, 'Kitchen'], [`#/thing/${lamp.id}`, 'Lamp'], [`#/thing/${gone.id}`, 'Gone'], ['#/', null]]) {
    await page.goto(`${base}${hash}`);
    if (title) await heading(title).waitFor();
    else await main.getByRole('heading', { name: 'Top-level places' }).waitFor();
  }
  await page.waitForTimeout(300); // the copies are written after each answer

  await context.setOffline(true);
  await page.reload();
  await main.getByRole('heading', { name: 'Top-level places' }).waitFor();
  const banner = await page.getByTestId('offline').innerText();
  check(/^Offline/.test(banner), `the app opens without signal and says it shows a copy: ${banner}`);
  await main.getByRole('link', { name: 'Flat' }).click();
  await heading('Flat').waitFor();
  await main.getByTestId('child-places').getByRole('link', { name: 'Kitchen' }).click();
  await heading('Kitchen').waitFor();
  check(await main.getByTestId('things').getByRole('link', { name: 'Lamp' }).isVisible(), 'places are browsed from the copy');
  await page.getByRole('link', { name: 'Home' }).first().click();
  await page.getByRole('searchbox', { name: 'Search things' }).fill('lamp');
  await page.getByRole('button', { name: 'Search' }).click();
  await main.getByTestId('search-results').getByRole('link', { name: 'Lamp' }).waitFor();
  check(true, 'search finds what was last seen');

  // Three changes and one the service will refuse: "Gone" is deleted meanwhile by another device.
  await fetch(`${base}api/v1/things/${gone.id}`, { method: 'DELETE', headers: { Authorization: `Bearer ${await token()}` } });
  await page.goto(`${base}#/thing/${lamp.id}`);
  await heading('Lamp').waitFor();
  await main.getByText('Edit', { exact: true }).click();
  await page.locator('#thing-title').fill('Lamp XL');
  await main.getByRole('button', { name: 'Save', exact: true }).click();
  await page.getByTestId('pending').getByText('Change “Lamp XL”').waitFor();
  await page.getByLabel('Remind on').fill('2031-05-04T09:15');
  await page.getByRole('button', { name: 'Set reminder' }).click();
  await page.getByTestId('pending').getByText('Reminder for Lamp').waitFor();
  await page.goto(`${base}#/thing/${gone.id}`);
  await heading('Gone').waitFor();
  await main.getByText('Edit', { exact: true }).click();
  await page.locator('#thing-title').fill('Gone again');
  await main.getByRole('button', { name: 'Save', exact: true }).click();
  await page.goto(`${base}#/place/${ids.kitchen}`);
  await heading('Kitchen').waitFor();
  await page.getByLabel('Thing name').fill('Ladder');
  await main.getByRole('button', { name: 'Add', exact: true }).nth(1).click();
  await main.getByText('No connection: saved on this device').waitFor();
  const waitingItems = await page.getByTestId('pending').getByRole('listitem').allInnerTexts();
  check(waitingItems.length === 4 && waitingItems.every((x) => x.includes('waiting')), `the changes wait, shown as pending: ${waitingItems.join(' | ')}`);

  await context.setOffline(false);
  await page.getByTestId('pending').getByText('refused').waitFor({ timeout: 20000 });
  await page.waitForFunction(() => document.querySelectorAll('[data-testid="pending"] li').length === 1, null, { timeout: 20000 });
  const refused = await page.getByTestId('pending').innerText();
  check(refused.includes('Change “Gone again”') && /refused: \S/.test(refused), `the refused change stays with its reason: ${refused.replace(/\n/g, ' ')}`);
  const lampNow = (await apiGet(`things/${lamp.id}`)).body;
  const reminder = await apiGet(`things/notifications/${lamp.id}`);
  const ladder = (await apiGet(`things/place/${ids.kitchen}`)).body.things.find((x) => x.title === 'Ladder');
  check(lampNow.title === 'Lamp XL' && reminder.status === 200 && ladder?.place_id === ids.kitchen, 'the waiting changes were applied in order once the network was back');
  await page.getByTestId('pending').getByRole('button', { name: 'Drop' }).click();
  await page.getByTestId('pending-area').waitFor({ state: 'detached' });
  check(true, 'a refused change can be dropped');
  for (const id of [lamp.id, ladder?.id]) if (id) await apiSend('DELETE', `things/${id}`);

  // Log-out leaves nothing of the household in the browser.
  await page.getByRole('button', { name: 'Log out' }).click();
  await heading('Log in').waitFor();
  const left = await page.evaluate(async () => {
    const db = await new Promise((ok, no) => { const r = indexedDB.open('nookery', 1); r.onsuccess = () => ok(r.result); r.onerror = () => no(r.error); });
    const n = await new Promise((ok) => { const r = db.transaction('reads').objectStore('reads').count(); r.onsuccess = () => ok(r.result); });
    db.close();
    return { reads: n, data: await caches.has('nookery-data'), queue: localStorage.getItem('nookery.queue'), shown: Object.keys(localStorage).filter((k) => k.startsWith('nookery.shown.')).sort().join(',') };
  });
  check(left.reads === 0 && !left.data && (left.queue === null || left.queue === '[]') && left.shown === '', `log-out clears every kept copy: ${JSON.stringify(left)}`);
  await page.getByLabel('User name').fill(args.user);
  await page.getByLabel('Password').fill(args.password);
  await page.getByRole('button', { name: 'Log in' }).click();
  await heading('Kitchen').waitFor();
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
  check(await main.getByText('This app is opened as 127.0.0.1').isVisible(), 'the labels screen warns that a phone cannot reach a loopback address');
  await main.getByLabel('Labels for the things too').check();
  await main.getByTestId('thing-label').first().waitFor();
  const thingLabels = await main.getByTestId('thing-label').allInnerTexts();
  check(thingLabels.some((x) => x.includes('Drill')) && thingLabels.some((x) => x.includes('Дрель ударная')), `things get labels too: ${thingLabels.length}`);
  await main.getByLabel('Labels for the things too').uncheck();
  await page.emulateMedia({ media: 'print' });
  check(!(await page.getByRole('button', { name: 'Print' }).isVisible()), 'the print view shows only the labels');
  await page.screenshot({ path: join(outDir, 'labels-print.png'), fullPage: true });
  await page.emulateMedia({ media: 'screen' });
  await axeCheck('labels');
});

// The export files as downloaded, read back into the emptied household further down.
const exported = {};
await step('export', async () => {
  exported.drillDetails = (await apiSend('PUT', `things/${ids.drill}/details`, {
    quantity: 2, unit: 'pc', purchase_date: '2023-11-05', price: '1299.90', currency: 'EUR', warranty_until: '2026-11-05',
    serial_number: 'SN-42', model: null, notes: '-keep dry; "blue" case\nsecond line', lent_to: 'Анна', lent_until: '2025-01-31',
    fields: [{ name: 'Colour, tone', value: 'синий "ish"' }, { name: '=bits', value: '' }],
  })).body;
  await page.getByRole('link', { name: 'Export' }).click();
  await heading('Export everything').waitFor();
  const [json] = await Promise.all([page.waitForEvent('download'), page.getByRole('button', { name: 'Download JSON' }).click()]);
  exported.json = await streamText(await json.createReadStream());
  const data = JSON.parse(exported.json);
  check(data.places.length === 4 && data.places.some((p) => p.path === 'Flat / Cupboard / Box'), 'JSON has the places with their paths');
  const drill = data.things.find((x) => x.title === 'Drill');
  check(drill && drill.tags[0] === 'tools' && drill.reminder && drill.photos.length === 1 && drill.photos[0].startsWith(base + 'files/'),
    `JSON has the thing with tags, reminder and photo link: ${JSON.stringify(drill)}`);
  const [csv] = await Promise.all([page.waitForEvent('download'), page.getByRole('button', { name: 'Download CSV' }).click()]);
  const text = await streamText(await csv.createReadStream());
  exported.csv = text;
  check(JSON.stringify(drill?.details) === JSON.stringify({ ...exported.drillDetails, thing_id: undefined }), `JSON has the drill's details: ${JSON.stringify(drill?.details)}`);
  check(text.startsWith('\ufeffkind,id,title') && text.includes('Дрель ударная') && text.includes('Flat / Kitchen'), 'CSV has a header and every thing');
  await axeCheck('export');
  const [archive] = await Promise.all([page.waitForEvent('download', { timeout: 60000 }), page.getByRole('button', { name: 'Download a full backup (database and photos)' }).click()]);
  const tarGz = await streamBytes(await archive.createReadStream());
  check(tarGz.length > 100 && tarGz[0] === 0x1f && tarGz[1] === 0x8b && /\.tar\.gz$/.test(archive.suggestedFilename()), `the full backup downloads as ${archive.suggestedFilename()} (${tarGz.length} bytes, gzip)`);

  // Import: the service's dry run is shown first; nothing is kept until confirmed.
  await page.getByRole('link', { name: 'Import' }).click();
  await heading('Import from a file').waitFor();
  const csvFile = 'place path,title,description,tags\nGarage / Shelf,Kettle,steel,tools\nGarage,Hose,,garden\n,Nameless,,\n';
  await page.getByLabel('File to import').setInputFiles([{ name: 'garage.csv', mimeType: 'text/csv', buffer: Buffer.from(csvFile) }]);
  const report = main.getByTestId('import-report');
  await report.waitFor();
  const preview = await report.innerText();
  check(/2 new places, 2 new things/.test(preview) && preview.includes('Kettle — Garage / Shelf') && /line 4/.test(preview), `the dry run lists what would be made and the refused line: ${preview.replace(/\n/g, ' | ')}`);
  check(!(await apiGet('places')).body.places.some((p) => p.title === 'Garage'), 'the dry run keeps nothing');
  await main.getByRole('button', { name: 'Import these' }).click();
  await main.getByRole('heading', { name: 'Imported', exact: true }).waitFor();
  const garage = (await apiGet('places')).body.places.filter((p) => p.title === 'Garage' || p.title === 'Shelf');
  check(garage.length === 2, 'confirming imports the places and things');
  for (const p of garage.sort((a, b) => (a.title === 'Shelf' ? -1 : 1))) await apiSend('DELETE', `places/${p.id}`);
  await axeCheck('import');
});

await step('tags and account screens', async () => {
  await page.getByRole('link', { name: 'Tags' }).first().click();
  await heading('Tags').waitFor();
  const before = apiCalls.length;
  await page.getByLabel('Tag name').first().fill('Tools');
  await page.getByRole('button', { name: 'Add tag' }).click();
  await main.getByText('A tag named “Tools” already exists.').waitFor();
  check(!apiCalls.slice(before).some((r) => r.method() === 'POST'), 'a duplicate tag title is warned about before anything is created');
  await page.getByLabel('Tag name').first().fill('garden');
  await page.getByRole('button', { name: 'Add tag' }).click();
  await main.getByTestId('tags').getByText('garden').first().waitFor();
  await axeCheck('tags');
  await page.getByRole('link', { name: 'Account' }).click();
  await heading('Account').waitFor();
  const sentBefore = apiCalls.length;
  await page.getByLabel('User name', { exact: true }).fill('second');
  await page.getByLabel('Password', { exact: true }).fill('short-pw');
  await main.getByRole('button', { name: 'Add' }).click();
  await main.getByText('The password needs at least 10 characters.').waitFor();
  check(!apiCalls.slice(sentBefore).some((r) => r.method() === 'POST'), 'a short password for a new user is refused in the app');
  await page.getByLabel('Password', { exact: true }).fill('pw-' + args.password);
  await main.getByRole('button', { name: 'Add' }).click();
  await main.getByText('User second can now log in.').waitFor();
  await page.getByLabel('User name', { exact: true }).fill('second');
  await page.getByLabel('Password', { exact: true }).fill('pw-' + args.password);
  await main.getByRole('button', { name: 'Add' }).click();
  const taken = await main.getByRole('alert').innerText();
  check(/taken/.test(taken), `a taken name is reported as such: ${taken}`);
  // The user list: names and dates only; another user can be deleted, the last one cannot.
  const users = main.getByTestId('users');
  await users.getByText('second', { exact: true }).waitFor();
  const rows = await users.getByRole('listitem').allInnerTexts();
  check(rows.length === 2 && rows.some((r) => r.includes(args.user) && r.includes('(you)')) && rows.some((r) => r.includes('second') && /since/.test(r)),
    `the account lists both users with their dates, marking the own: ${rows.join(' | ')}`);
  const listed = JSON.stringify((await apiGet('users')).body);
  check(!/\$2[aby]\$|password/i.test(listed), `the user list carries no password or hash: ${listed}`);
  await main.getByRole('button', { name: 'Delete second' }).click();
  await main.getByText('User second deleted.').waitFor();
  await users.getByRole('listitem').nth(1).waitFor({ state: 'detached' });
  check((await users.getByRole('listitem').count()) === 1, 'the deleted user leaves the list');
  check(await main.getByRole('button', { name: `Delete ${args.user}` }).isDisabled() && await main.getByText('The last user cannot be deleted.').first().isVisible(),
    'the last user cannot be deleted, and the screen says why');
  const relogin = await page.evaluate(async (pw) => (await fetch('api/v1/auth/login', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ username: 'second', password: pw }) })).status, 'pw-' + args.password);
  check(relogin !== 200, `the deleted user can no longer log in (${relogin})`);
  await axeCheck('account');
  await page.getByLabel('Language').selectOption('ru');
  await heading('Профиль').waitFor();
  await page.goto(`${base}#/tags`);
  await heading('Метки').waitFor();
  const colours = await page.locator('#tag-new-style option').allInnerTexts();
  check(colours.includes('бирюзовый') && !colours.includes('teal'), `colour names are in Russian: ${colours.join(', ')}`);
  await page.goto(`${base}#/account`);
  await heading('Профиль').waitFor();
  await page.getByLabel('Язык').selectOption('en');
  await heading('Account').waitFor();
  check(true, 'the language switch changes the texts');
});

// What the browser keeps of the household: the copies of reads, the photos' small copies, the queue.
const keptInBrowser = () => page.evaluate(async () => {
  const db = await new Promise((ok, no) => { const r = indexedDB.open('nookery', 1); r.onsuccess = () => ok(r.result); r.onerror = () => no(r.error); });
  const n = await new Promise((ok) => { const r = db.transaction('reads').objectStore('reads').count(); r.onsuccess = () => ok(r.result); });
  db.close();
  return { reads: n, data: await caches.has('nookery-data'), queue: localStorage.getItem('nookery.queue'), shown: Object.keys(localStorage).filter((k) => k.startsWith('nookery.shown.')).sort().join(','), token: localStorage.getItem('nookery.token') };
});

await step('a user who deletes themself is logged out and leaves nothing behind', async () => {
  const password = 'pw-leaving-' + args.password;
  check((await apiSend('POST', 'users', { username: 'leaving', password })).status === 200, 'a second user is added');
  await page.goto(`${base}#/`);
  await page.getByRole('button', { name: 'Log out' }).click();
  await heading('Log in').waitFor();
  await page.getByLabel('User name').fill('leaving');
  await page.getByLabel('Password').fill(password);
  await page.getByRole('button', { name: 'Log in' }).click();
  await main.getByRole('heading', { name: 'Top-level places' }).waitFor();
  await main.getByRole('link', { name: 'Flat' }).click();
  await heading('Flat').waitFor();
  await main.locator('.photos img').first().waitFor();
  await page.waitForFunction(() => [...document.querySelectorAll('.photos img')].every((i) => i.complete));
  await page.getByRole('link', { name: 'Account' }).click();
  await heading('Account').waitFor();
  const before = await keptInBrowser();
  check(before.reads > 0 && before.data && before.shown === 'nookery.shown.home,nookery.shown.upcoming', `the household is kept in the browser meanwhile: ${JSON.stringify({ reads: before.reads, data: before.data, shown: before.shown })}`);
  const users = main.getByTestId('users');
  await users.getByText('leaving', { exact: true }).waitFor();
  check(!(await main.getByRole('button', { name: 'Delete leaving' }).isDisabled()), 'one\'s own user can be deleted while another is left');
  await main.getByRole('button', { name: 'Delete leaving' }).click();
  await heading('Log in').waitFor();
  await main.getByText('Your user was deleted.').waitFor();
  await page.waitForFunction(async () => {
    const db = await new Promise((ok) => { const r = indexedDB.open('nookery', 1); r.onsuccess = () => ok(r.result); });
    const n = await new Promise((ok) => { const r = db.transaction('reads').objectStore('reads').count(); r.onsuccess = () => ok(r.result); });
    db.close();
    return n === 0;
  }, null, { timeout: 5000 }).catch(() => {});
  const after = await keptInBrowser();
  check(after.reads === 0 && !after.data && (after.queue === null || after.queue === '[]') && after.shown === '' && after.token === null, `deleting oneself clears every kept copy, as log-out does: ${JSON.stringify(after)}`);
  const relogin = await page.evaluate(async (pw) => (await fetch('api/v1/auth/login', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ username: 'leaving', password: pw }) })).status, password);
  check(relogin !== 200, `the deleted user can no longer log in (${relogin})`);
  await page.getByLabel('User name').fill(args.user);
  await page.getByLabel('Password').fill(args.password);
  await page.getByRole('button', { name: 'Log in' }).click();
  await heading('Account').waitFor();
  check((await apiGet('users')).body.users.length === 1, 'the household user is the one left');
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

await step('both exports read back into the emptied household bring the details back', async () => {
  const same = (d) => JSON.stringify({ ...d, thing_id: undefined }) === JSON.stringify({ ...exported.drillDetails, thing_id: undefined });
  for (const [text, type] of [[exported.json, 'application/json'], [exported.csv, 'text/csv']]) {
    const reply = await page.evaluate(async ([body, t, tk]) => {
      const r = await fetch('api/v1/import', { method: 'POST', headers: { Authorization: `Bearer ${tk}`, 'Content-Type': t, Timezone: 'Europe/Berlin' }, body });
      return { status: r.status, body: await r.json() };
    }, [text, type, await token()]);
    check(reply.status === 200 && reply.body.refused.length === 0, `the ${type} export imports with nothing refused: ${JSON.stringify(reply.body.refused)}`);
    const drill = reply.body.things?.find((x) => x.title === 'Drill');
    const details = drill ? (await apiGet(`things/${drill.id}/details`)).body : null;
    check(details && same(details), `the drill's details came back from the ${type} export: ${JSON.stringify(details)}`);
    sql('DELETE FROM thing_tag; DELETE FROM thing_notification; DELETE FROM place_thing; DELETE FROM thing; UPDATE place SET parent_id = NULL; DELETE FROM place');
  }
});

await step('places in no tree are listed on home', async () => {
  const a = sql("INSERT INTO place (title, parent_id) VALUES ('Loop A', NULL) RETURNING id").split('\n')[0];
  const b = sql(`INSERT INTO place (title, parent_id) VALUES ('Loop B', ${a}) RETURNING id`).split('\n')[0];
  sql(`UPDATE place SET parent_id = ${b} WHERE id = ${a}`);
  await page.goto(base);
  const list = main.getByTestId('detached');
  await list.waitFor();
  const names = await list.getByRole('link').allInnerTexts();
  check(names.join('|') === 'Loop A|Loop B', `home lists the places outside any tree: ${names.join(', ')}`);
  await list.getByRole('link', { name: 'Loop B' }).click();
  await heading('Loop B').waitFor();
  sql(`UPDATE place SET parent_id = NULL WHERE id IN (${a}, ${b}); DELETE FROM place WHERE id IN (${a}, ${b})`);
});

// Budgets: printed as measurements (this machine may be loaded); only sizes are asserted.
const budgets = {};
await step('budgets', async () => {
  // Gzipped JS of the first screen.
  const scripts = [];
  const onResponse = (r) => { if (r.request().resourceType() === 'script') scripts.push(r); };
  const fresh = await context.newPage();
  fresh.on('response', onResponse);
  await fresh.goto(base);
  await fresh.getByTestId('count-things').waitFor();
  let gz = 0;
  for (const r of scripts) gz += gzipSync(await r.body()).length;
  budgets.firstScreenJsGzipKB = +(gz / 1024).toFixed(1);
  check(gz <= 60 * 1024, `first screen JS, gzipped: ${budgets.firstScreenJsGzipKB} KB over ${scripts.length} files (budget 60 KB)`);
  await fresh.close();

  // A household with a place and a thing, so that home's second round of reads runs too.
  const shelf = (await apiSend('POST', 'places', { title: 'Budget shelf', parent_id: null })).body;
  const thing = (await apiSend('POST', 'things', { place_id: shelf.id, title: 'Camera', description: '' })).body;
  // Home's data on screen with a phone profile: small screen, CPU slowed four times.
  const phone = await context.newPage();
  await phone.setViewportSize({ width: 360, height: 780 });
  const cdp = await context.newCDPSession(phone);
  await cdp.send('Emulation.setCPUThrottlingRate', { rate: 4 });
  // Nothing of the test tool runs in the page while it loads: its selector engine alone takes
  // ~200 ms of a slowed main thread. The page says when the data is shown (first, possibly from
  // the copy kept of the last visit; then the service's answers, once the counts are no longer
  // marked busy) on its console.
  await phone.addInitScript(() => {
    new MutationObserver((_, obs) => {
      const count = document.querySelector('[data-testid="count-things"]');
      if (!count) return;
      const now = performance.now();
      window.__dataShown ??= now;
      window.__firstCount ??= count.textContent;
      if (count.closest('[aria-busy="true"]')) return;
      window.__freshShown = now;
      obs.disconnect();
      console.debug('nookery-e2e: home fresh');
    }).observe(document, { childList: true, subtree: true, attributes: true, attributeFilter: ['aria-busy'] });
    addEventListener('DOMContentLoaded', () => { window.__started = performance.now(); });
    // Where the time goes: main-thread tasks over 50 ms (parse and compile, render) and every fetch.
    window.__long = [];
    try { new PerformanceObserver((l) => { for (const e of l.getEntries()) window.__long.push([e.startTime, e.duration]); }).observe({ type: 'longtask', buffered: true }); } catch { /* no long-task timing */ }
  });
  const timeline = () => phone.evaluate(() => {
    const ms = (v) => Math.round(v);
    const nav = performance.getEntriesByType('navigation')[0];
    const reads = performance.getEntriesByType('resource').filter((e) => e.startTime < window.__freshShown)
      .map((e) => `${e.name.replace(/^.*\/(api\/v1\/)?/, '')} ${ms(e.startTime)}–${ms(e.responseEnd)}`);
    const long = window.__long.filter(([at]) => at < window.__freshShown).map(([at, d]) => `${ms(at)}+${ms(d)}`);
    return `page ${ms(nav.responseEnd)}, parsed ${ms(nav.domInteractive)}, scripts run ${ms(window.__started)}, data ${ms(window.__dataShown)}, answers ${ms(window.__freshShown)}; fetches: ${reads.join(', ')}; long tasks: ${long.join(', ') || 'none'}`;
  });
  const keptReads = () => phone.evaluate(async () => {
    const db = await new Promise((ok, no) => { const r = indexedDB.open('nookery', 1); r.onsuccess = () => ok(r.result); r.onerror = () => no(r.error); });
    const n = await new Promise((ok) => { const r = db.transaction('reads').objectStore('reads').count(); r.onsuccess = () => ok(r.result); });
    db.close();
    return n;
  });
  const runs = [];
  const asked = [];
  phone.on('request', (r) => { if (r.url().includes('/api/v1/')) asked.push(r.url().replace(/^.*\/api\/v1\//, '')); });
  // Runs 1-3 as a returning user (run 1's copy lacks the new shelf, so it waits for the answers);
  // runs 4-5 with no copy kept, as on a first visit.
  for (let i = 0; i < 5; i++) {
    asked.length = 0;
    if (i === 2) await apiSend('POST', 'things', { place_id: shelf.id, title: 'Lens', description: '' });
    if (i >= 3) {
      await phone.evaluate(async () => {
        for (const k of Object.keys(localStorage)) if (k.startsWith('nookery.shown.')) localStorage.removeItem(k);
        const db = await new Promise((ok, no) => { const r = indexedDB.open('nookery', 1); r.onsuccess = () => ok(r.result); r.onerror = () => no(r.error); });
        await new Promise((ok) => { const r = db.transaction('reads', 'readwrite').objectStore('reads').clear(); r.onsuccess = ok; });
        db.close();
      });
    }
    // The trace (NOOKERY_E2E_TRACE) is of run 4; the browser's profiler opens it.
    const tracing = process.env.NOOKERY_E2E_TRACE && i === 3;
    if (tracing) await cdp.send('Tracing.start', { transferMode: 'ReturnAsStream', categories: '-*,devtools.timeline,v8.execute,v8,disabled-by-default-devtools.timeline,toplevel,blink.user_timing,loading,disabled-by-default-v8.compile' });
    const shown = phone.waitForEvent('console', { predicate: (m) => m.text() === 'nookery-e2e: home fresh', timeout: 30000 });
    await phone.goto(base);
    await shown;
    if (tracing) {
      const [done] = await Promise.all([new Promise((f) => cdp.once('Tracing.tracingComplete', f)), cdp.send('Tracing.end')]);
      const parts = [];
      for (let r = { eof: false }; !r.eof;) { r = await cdp.send('IO.read', { handle: done.stream }); parts.push(Buffer.from(r.data, r.base64Encoded ? 'base64' : 'utf8')); }
      writeFileSync(process.env.NOOKERY_E2E_TRACE, Buffer.concat(parts));
    }
    const run = await phone.evaluate(() => ({ data: window.__dataShown - window.__started, fresh: window.__freshShown - window.__started, nav: window.__freshShown, first: window.__firstCount }));
    runs.push(run);
    console.log(`home on the phone, run ${i + 1}: ${await timeline()}`);
    if (i === 0) {
      await phone.getByTestId('upcoming').or(phone.getByText('Nothing in the next 30 days.')).first().waitFor();
      const twice = asked.filter((p, k) => asked.indexOf(p) !== k);
      check(twice.length === 0 && asked.includes('places'), `home asks each of its reads once: ${asked.join(', ')}`);
    }
    if (i === 2) {
      const now = await phone.getByTestId('count-things').innerText();
      check(run.data < run.fresh && Number(now) === Number(run.first) + 1, `home is painted from the copy of the last visit (${run.first} things), then from the answers (${now})`);
    }
    if (i === 3) check(run.data === run.fresh && await keptReads() > 0 && await phone.evaluate(() => localStorage.getItem('nookery.shown.home') !== null), 'without a copy home waits for the answers, and keeps them');
  }
  const spread = (xs) => `${Math.round(Math.min(...xs))}–${Math.round(Math.max(...xs))} ms`;
  budgets.homePhoneMs = {
    returning: runs.slice(1, 3).map((r) => `${Math.round(r.data)} ms (answers ${Math.round(r.fresh)} ms)`),
    firstVisit: runs.slice(3).map((r) => `${Math.round(r.fresh)} ms`),
    answers: spread(runs.map((r) => r.fresh)),
    load: loadavg().map((x) => x.toFixed(1)).join(' '),
  };
  console.log(`budget: home's data on screen after the page was parsed, phone profile (budget 150 ms): returning ${budgets.homePhoneMs.returning.join('; ')}; no copy ${budgets.homePhoneMs.firstVisit.join('; ')}; machine load ${budgets.homePhoneMs.load}`);

  // A thing with three photos on a slow mobile link: 400 ms latency, 50 KB/s.
  await page.goto(`${base}#/thing/${thing.id}`);
  await heading('Camera').waitFor();
  const photos = [1, 2, 3].map((n) => ({ name: `p${n}.png`, mimeType: 'image/png', buffer: bigPng(1600, 1200) }));
  await page.locator('#thing-files').setInputFiles(photos);
  await main.getByText('Photos added: 3.').waitFor({ timeout: 60000 });
  await cdp.send('Emulation.setCPUThrottlingRate', { rate: 1 });
  await cdp.send('Network.enable');
  await cdp.send('Network.setCacheDisabled', { cacheDisabled: true });
  await cdp.send('Network.emulateNetworkConditions', { offline: false, latency: 400, downloadThroughput: 50 * 1024, uploadThroughput: 50 * 1024 });
  const t0 = Date.now();
  await phone.goto(`${base}#/thing/${thing.id}`);
  await phone.waitForFunction(() => { const imgs = [...document.querySelectorAll('.photos img')]; return imgs.length === 3 && imgs.every((i) => i.complete && i.naturalWidth > 0); }, null, { timeout: 60000 });
  budgets.slowThingMs = Date.now() - t0;
  const bytes = await phone.evaluate(() => performance.getEntriesByType('resource').filter((e) => e.initiatorType === 'img').reduce((n, e) => n + (e.transferSize || e.encodedBodySize || 0), 0));
  console.log(`budget: thing page with three photos on 400 ms / 50 KB/s: complete in ${budgets.slowThingMs} ms, photo bytes ${bytes} (budget 5000 ms)`);
  await cdp.send('Network.emulateNetworkConditions', { offline: false, latency: 0, downloadThroughput: -1, uploadThroughput: -1 });
  await phone.close();

  // A place of 1,000 things, scrolled top to bottom while long tasks are recorded.
  const store = (await apiSend('POST', 'places', { title: 'Storeroom', parent_id: null })).body;
  await page.evaluate(async ([placeId, tk]) => {
    let next = 1;
    const worker = async () => {
      while (next <= 1000) {
        const n = next++;
        await fetch('api/v1/things', { method: 'POST', headers: { Authorization: `Bearer ${tk}`, 'Content-Type': 'application/json' }, body: JSON.stringify({ place_id: placeId, title: `Item ${String(n).padStart(4, '0')}`, description: '' }) });
      }
    };
    await Promise.all(Array.from({ length: 8 }, worker));
  }, [store.id, await token()]);
  await page.goto(`${base}#/place/${store.id}`);
  await heading('Storeroom').waitFor();
  await main.getByTestId('things').getByRole('link', { name: 'Item 1000' }).waitFor();
  const longest = await page.evaluate(async () => {
    const tasks = [];
    const obs = new PerformanceObserver((list) => { for (const e of list.getEntries()) tasks.push(e.duration); });
    obs.observe({ type: 'longtask' });
    const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
    while (window.scrollY + window.innerHeight < document.documentElement.scrollHeight - 2) {
      window.scrollBy(0, 600);
      await frame();
    }
    await frame();
    obs.disconnect();
    return { max: tasks.length ? Math.max(...tasks) : 0, count: tasks.length, height: document.documentElement.scrollHeight };
  });
  budgets.scrollLongTask = longest;
  console.log(`budget: scrolling a place of 1,000 things (${longest.height} px): ${longest.count} long tasks, the longest ${Math.round(longest.max)} ms (budget: none over 50 ms)`);
  await apiSend('DELETE', `places/${store.id}`);
  await apiSend('DELETE', `places/${shelf.id}`);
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
check(policyViolations.length === 0, `nothing refused by the Content-Security-Policy${policyViolations.length ? ': ' + policyViolations.join('; ') : ''}`);
await context.close();
rmSync(profile, { recursive: true, force: true });
console.log(`screenshots in ${outDir}`);
console.log(`budgets: ${JSON.stringify(budgets)}`);
console.log(`${passed} passed, ${failures} failed`);
process.exit(failures === 0 ? 0 : 1);

async function streamBytes(stream) {
  const parts = [];
  for await (const c of stream) parts.push(c);
  return Buffer.concat(parts);
}

async function streamText(stream) {
  const parts = [];
  for await (const c of stream) parts.push(c);
  return Buffer.concat(parts).toString('utf8');
}
