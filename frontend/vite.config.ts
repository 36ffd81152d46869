import { defineConfig } from 'vite';
import { fileURLToPath } from 'node:url';

// The build lands in the service's web directory. That directory also holds uploaded photos
// (web/files), so Vite must never empty it; scripts/clean-web.mjs removes only what a build wrote.
export default defineConfig({
  base: './',
  oxc: { jsx: { runtime: 'automatic', importSource: 'preact' } },
  build: {
    outDir: fileURLToPath(new URL('../web', import.meta.url)),
    emptyOutDir: false,
    assetsDir: 'assets',
    target: 'es2020',
    sourcemap: false,
  },
  test: {
    include: ['tests/**/*.test.ts'],
    environment: 'node',
  },
});
