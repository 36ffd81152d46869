// Writes name.br and name.gz beside each text file the build put into ../web, for the service to
// send to browsers that take them; an earlier build's siblings go first. web/files (uploaded
// photos) is never touched.
import { brotliCompressSync, constants, gzipSync } from 'node:zlib';
import { readdirSync, readFileSync, rmSync, statSync, utimesSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

const web = fileURLToPath(new URL('../../web/', import.meta.url));
const compressible = /\.(js|mjs|css|html|svg|json|webmanifest|txt|map|wasm)$/i;
// Below this a compressed copy saves less than the header that announces it.
const minBytes = 512;

function* walk(dir) {
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) {
      if (dir === web && entry.name === 'files') continue;
      yield* walk(path);
    } else if (entry.isFile()) {
      yield path;
    }
  }
}

const files = [...walk(web)];
for (const path of files) {
  if (/\.(br|gz)$/.test(path)) rmSync(path, { force: true });
}
let written = 0;
for (const path of files) {
  if (/\.(br|gz)$/.test(path) || !compressible.test(path)) continue;
  const data = readFileSync(path);
  if (data.length < minBytes) continue;
  const { mtime } = statSync(path);
  const variants = [
    ['.br', brotliCompressSync(data, { params: { [constants.BROTLI_PARAM_QUALITY]: 11, [constants.BROTLI_PARAM_SIZE_HINT]: data.length } })],
    ['.gz', gzipSync(data, { level: 9 })],
  ];
  for (const [suffix, packed] of variants) {
    if (packed.length >= data.length) continue;
    writeFileSync(path + suffix, packed);
    // Never older than the file it stands for: the service ignores a sibling that is.
    utimesSync(path + suffix, mtime, mtime);
    written += 1;
  }
}
console.log(`compressed copies: ${written}`);
