// Removes what an earlier build put into ../web, and nothing else: web/files holds uploaded photos.
import { rmSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

const web = fileURLToPath(new URL('../../web/', import.meta.url));
for (const name of ['assets', 'index.html', 'manifest.webmanifest', 'icon.svg', 'icon-192.png', 'icon-512.png', 'sw.js']) {
  rmSync(web + name, { recursive: true, force: true });
}
