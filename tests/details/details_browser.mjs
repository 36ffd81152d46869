// The details, repeat and calendar parts of the web app in Debian's chromium, as a new user
// would try them: what a drill cost and when its warranty ends, lent with a due date, a
// reminder from that date that repeats, "done", the upcoming list and a calendar subscription.
// Usage: NOOKERY_E2E_PASSWORD=P node details_browser.mjs --port N --user U --thing ID [--out DIR]
import { createRequire } from 'node:module';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const require = createRequire(join(here, '..', '..', 'frontend', 'package.json'));
const { chromium } = require('playwright-core');

const args = Object.fromEntries(
  process.argv.slice(2).reduce((acc, a, i, all) => (a.startsWith('--') ? [...acc, [a.slice(2), all[i + 1]]] : acc), []),
);
const password = process.env.NOOKERY_E2E_PASSWORD;
const base = `http://127.0.0.1:${args.port}/`;
if (args.out) mkdirSync(args.out, { recursive: true });
let failures = 0;
const check = (cond, what) => { console.log(`${cond ? 'ok  ' : 'FAIL'} ${what}`); if (!cond) failures++; };

let token = '';
const api = async (method, path, body) => {
  const res = await fetch(base + 'api/v1/' + path, {
    method, headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json', Timezone: 'Europe/Berlin' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await res.text();
  return { status: res.status, body: text ? JSON.parse(text) : null };
};
token = (await (await fetch(base + 'api/v1/auth/login', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ username: args.user, password }) })).json()).token;

const executablePath = execFileSync('sh', ['-c', 'command -v chromium || command -v chromium-browser'], { encoding: 'utf8' }).trim();
const flags = ['--headless', '--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'];
if (process.getuid?.() === 0) flags.push('--no-sandbox');
const profile = mkdtempSync(join(tmpdir(), 'nookery-details-'));
const context = await chromium.launchPersistentContext(profile, {
  executablePath, headless: true, args: flags, locale: 'en-US', timezoneId: 'Europe/Berlin', viewport: { width: 1280, height: 900 },
});
context.setDefaultTimeout(15000);
const page = context.pages()[0] ?? (await context.newPage());
page.on('dialog', (d) => d.accept());
const errors = [];
page.on('pageerror', (e) => errors.push(String(e)));
const main = page.locator('main');

try {
  await page.goto(base);
  await page.getByLabel('User name').fill(args.user);
  await page.getByLabel('Password').fill(password);
  await page.getByRole('button', { name: 'Log in' }).click();
  await main.getByRole('heading', { name: 'Top-level places' }).waitFor();

  // Details: price, warranty, lending.
  const dueBack = new Date(Date.now() + 3 * 86400e3);
  const iso = (d) => `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
  await page.goto(`${base}#/thing/${args.thing}`);
  await main.getByRole('heading', { name: 'Details' }).waitFor();
  await main.getByText('Edit details').click();
  await page.getByLabel('Price').fill('129.90');
  await page.getByLabel('Currency (e.g. EUR)').fill('eur');
  await page.getByLabel('Warranty until').fill('2028-03-01');
  await page.getByLabel('Lent to').fill('Ann');
  await page.getByLabel('Due back on').fill(iso(dueBack));
  await main.getByRole('button', { name: 'New field' }).click();
  await page.getByLabel('Name', { exact: true }).fill('Voltage');
  await page.getByLabel('Value', { exact: true }).fill('18 V');
  await main.locator('form.stack-form').filter({ has: page.getByLabel('Price') }).getByRole('button', { name: 'Save' }).click();
  await main.getByTestId('lent').waitFor();
  const dueText = new Intl.DateTimeFormat('en-US', { dateStyle: 'medium' }).format(dueBack);
  check((await main.getByTestId('lent').innerText()).includes(`Lent to Ann until ${dueText}`), 'the lending line uses the browser locale');
  check((await main.getByTestId('details').innerText()).includes('€129.90'), 'the price shows with its currency');
  check((await main.getByTestId('details').innerText()).includes('Voltage'), 'own fields are shown');
  if (args.out) await page.screenshot({ path: join(args.out, 'thing-details.png'), fullPage: true });
  const stored = await api('GET', `things/${args.thing}/details`);
  check(stored.body.price === '129.90' && stored.body.currency === 'EUR' && stored.body.fields[0].value === '18 V', 'the details are stored exactly');

  // The due date becomes the reminder, which then repeats monthly.
  await main.getByRole('button', { name: 'Remind me when it is due back' }).click();
  await main.getByText(/Reminder set for/).waitFor();
  const reminder = await api('GET', `things/notifications/${args.thing}`);
  check(reminder.status === 200 && reminder.body.notification_date.startsWith(iso(dueBack)), 'the reminder is on the due date');
  await page.getByLabel('Repeat every').fill('1');
  await page.locator('#repeat-unit').selectOption('months');
  await main.getByRole('button', { name: 'Set repeat' }).click();
  await main.getByText('Repeats every 1 months').waitFor();
  check(true, 'the repeat rule is shown');

  // Upcoming on the home screen.
  await page.goto(base);
  await main.getByTestId('upcoming').waitFor();
  check((await main.getByTestId('upcoming').innerText()).includes('Drill'), 'home lists the coming reminder');

  // A due reminder is marked done and moves a month on.
  await api('PUT', `things/notifications/${args.thing}`, { notification_date: '2026-01-31T09:00:00+01:00' });
  await page.goto(`${base}#/thing/${args.thing}`);
  await main.getByRole('button', { name: 'Done', exact: true }).click();
  await main.getByText(/Done\. Next time:/).waitFor();
  const moved = await api('GET', `things/notifications/${args.thing}`);
  check(moved.body.notification_date > new Date().toISOString().slice(0, 10), 'done moves the reminder after today');

  // The calendar feed from the account screen, fetched as a calendar would, without a token.
  await page.goto(`${base}#/account`);
  await main.getByRole('button', { name: 'Create a calendar link' }).click();
  const url = await main.getByTestId('feed-url').inputValue();
  if (args.out) await page.screenshot({ path: join(args.out, 'account-calendar.png'), fullPage: true });
  check(/\/calendar\/[0-9a-f]{64}\.ics$/.test(url), 'the address is shown once');
  const feed = await fetch(url);
  const ics = await feed.text();
  check(feed.status === 200 && ics.includes('SUMMARY:Drill') && ics.includes('RRULE:FREQ=MONTHLY'), 'the feed holds the reminder');
  await main.getByRole('button', { name: 'Revoke the link' }).click();
  await main.getByText('No calendar link yet.').waitFor();
  check((await fetch(url)).status === 404, 'a revoked address answers 404');
} catch (e) {
  failures++;
  console.log(`FAIL ${e?.stack ?? e}`);
  console.log((await main.innerText().catch(() => "")).slice(0, 3000));
}
check(errors.length === 0, `no script errors (${errors.join('; ')})`);
await context.close();
rmSync(profile, { recursive: true, force: true });
process.exit(failures ? 1 : 0);
