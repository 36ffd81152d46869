// Keeps the app's own files so that it opens without signal, and the photos' small copies once
// seen. API answers are not kept here: the app keeps its reads itself (IndexedDB) and clears them
// with the photos' copies on log-out.

// Every file of the build (the screens' pieces too, which the page asks for only when they are
// opened) and the build's version; scripts/service-worker-files.mjs writes both after each build.
const FILES = [];
const VERSION = 'unbuilt';

const APP = `nookery-app-${VERSION}`;
const DATA = 'nookery-data';

self.addEventListener('install', (event) => {
  // All or nothing: a worker that kept only some pieces would open screens it cannot show.
  event.waitUntil(caches.open(APP).then((cache) => cache.addAll([new Request('./', { cache: 'no-cache' }), ...FILES])));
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
