// Writes into web/sw.js the list of files this build put into web/ (so that the service worker
// keeps every piece, including the screens loaded on demand) and a version derived from them (so
// that browsers take up a new worker, and drop the old copies, whenever the build changes).
import { createHash } from 'node:crypto';
import { readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';

const web = fileURLToPath(new URL('../../web/', import.meta.url));
// index.html is kept as './'; web/files holds uploads; the .br/.gz siblings are the same files.
const skip = (rel) => rel === 'sw.js' || rel === 'index.html' || rel === 'files' || /\.(br|gz)$/.test(rel);

function* walk(dir) {
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const path = join(dir, entry.name);
    const rel = relative(web, path).split('\\').join('/');
    if (skip(rel)) continue;
    if (entry.isDirectory()) yield* walk(path);
    else if (entry.isFile()) yield rel;
  }
}

const files = [...walk(web)].sort();
const hash = createHash('sha256');
for (const rel of ['index.html', ...files]) hash.update(rel).update('\0').update(readFileSync(join(web, rel)));
const version = hash.digest('hex').slice(0, 12);

const sw = join(web, 'sw.js');
const source = readFileSync(sw, 'utf8');
const filesLine = /^const FILES = \[\];$/m;
const versionLine = /^const VERSION = 'unbuilt';$/m;
if (!filesLine.test(source) || !versionLine.test(source)) throw new Error('web/sw.js has no FILES/VERSION lines to fill in');
writeFileSync(sw, source
  .replace(filesLine, `const FILES = ${JSON.stringify(files.map((f) => `./${f}`))};`)
  .replace(versionLine, `const VERSION = '${version}';`));
console.log(`service worker: ${files.length} files, version ${version}`);
