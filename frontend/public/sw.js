// Keeps the app's own files so that it opens without signal, and the photos' small copies once
// seen. API answers are not kept here: the app keeps its reads itself (IndexedDB) and clears them
// with the photos' copies on log-out.
const APP = 'nookery-app-v1';
const DATA = 'nookery-data';

self.addEventListener('install', (event) => {
  event.waitUntil((async () => {
    const cache = await caches.open(APP);
    const index = await fetch('./', { cache: 'no-cache' });
    if (!index.ok) return;
    const html = await index.clone().text();
    await cache.put('./', index);
    // The build's hashed files named by the page: the script, its chunks and the styles.
    const files = [...html.matchAll(/(?:src|href)="(\.\/[^"]+)"/g)].map((m) => m[1]);
    await Promise.all(files.map((f) => cache.add(f).catch(() => {})));
  })());
  self.skipWaiting();
});

self.addEventListener('activate', (event) => {
  event.waitUntil((async () => {
    for (const name of await caches.keys()) if (name !== APP && name !== DATA) await caches.delete(name);
    await self.clients.claim();
  })());
});

self.addEventListener('fetch', (event) => {
  const req = event.request;
  if (req.method !== 'GET') return;
  const url = new URL(req.url);
  if (url.origin !== self.location.origin) return;
  const scope = new URL(self.registration.scope).pathname;
  const path = url.pathname.startsWith(scope) ? url.pathname.slice(scope.length) : url.pathname;
  if (path.startsWith('api/') || path.startsWith('docs/') || path === 'metrics') return;
  if (path.startsWith('files/')) {
    // Only the small copies are kept; a full photo is fetched when it is opened.
    if (!/\.thumb\.[a-z]+$/.test(path)) return;
    event.respondWith(cacheFirst(DATA, req));
    return;
  }
  if (req.mode === 'navigate' || path === '' || path === 'index.html') {
    event.respondWith(networkFirst(req));
    return;
  }
  event.respondWith(cacheFirst(APP, req));
});

async function cacheFirst(name, req) {
  const cache = await caches.open(name);
  const hit = await cache.match(req);
  if (hit) return hit;
  const res = await fetch(req);
  if (res.ok) cache.put(req, res.clone()).catch(() => {});
  return res;
}

async function networkFirst(req) {
  const cache = await caches.open(APP);
  try {
    const res = await fetch(req, { cache: 'no-cache' });
    if (res.ok) cache.put('./', res.clone()).catch(() => {});
    return res;
  } catch {
    return (await cache.match('./')) ?? Response.error();
  }
}
