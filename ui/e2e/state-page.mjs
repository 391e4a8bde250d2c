// Builds the page of the interface's local state (cache-page/) with Vite into a directory, for the browser checks
// and the benchmark: the app's own modules, bundled as the app's are.
import { fileURLToPath } from 'node:url';

import { build } from 'vite';

export async function buildStatePage(outDir) {
  await build({
    configFile: false,
    root: fileURLToPath(new URL('./cache-page/', import.meta.url)),
    logLevel: 'error',
    esbuild: { jsx: 'automatic' },
    build: { outDir, emptyOutDir: true, sourcemap: false, target: 'es2022', reportCompressedSize: false },
  });
  return outDir;
}
