// Builds a page of the interface's own modules with Vite into a directory, bundled as the app's are: the local
// state's page (cache-page/) for the browser checks and the benchmark, and the benchmarks' own pages.
import { fileURLToPath } from 'node:url';

import { build } from 'vite';

export async function buildPage(root, outDir) {
  await build({
    configFile: false,
    root,
    logLevel: 'error',
    esbuild: { jsx: 'automatic' },
    build: { outDir, emptyOutDir: true, sourcemap: false, target: 'es2022', reportCompressedSize: false },
  });
  return outDir;
}

export function buildStatePage(outDir) {
  return buildPage(fileURLToPath(new URL('./cache-page/', import.meta.url)), outDir);
}
