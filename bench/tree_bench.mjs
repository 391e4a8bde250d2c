// The explorer's file tree in Chromium: a 20,000-path listing scrolled a few rows per frame, against a 200-path
// listing in the same run. Prints the p95 frame times, their ratio (goal: at most 1.5) and the time to the large
// tree's first drawn frame (goal: under 100 ms), as ROW lines for scripts/bench. Usage (after `npm ci` in ui/, and a
// build that wrote ui/src/core/generated/):
//   node bench/tree_bench.mjs            RUNS=5 by default; QUARN_CHROMIUM picks the browser
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

import { build } from '../ui/node_modules/vite/dist/node/index.js';
import { launch, serveDist } from '../ui/e2e/fake-core.mjs';

const runs = Number(process.env.RUNS ?? 5);
const frames = 240;
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const built = mkdtempSync(join(tmpdir(), 'quarn-tree-page-'));
const profile = mkdtempSync(join(tmpdir(), 'quarn-chromium-'));
await build({
  configFile: false,
  root: fileURLToPath(new URL('./tree_page/', import.meta.url)),
  logLevel: 'error',
  esbuild: { jsx: 'automatic' },
  // The page imports React itself, from the interface's packages.
  resolve: {
    alias: {
      react: fileURLToPath(new URL('../ui/node_modules/react', import.meta.url)),
      'react-dom': fileURLToPath(new URL('../ui/node_modules/react-dom', import.meta.url)),
    },
  },
  build: { outDir: built, emptyOutDir: true, sourcemap: false, target: 'es2022', reportCompressedSize: false },
});
const site = await serveDist(built);
const context = await launch(profile);
try {
  const page = await context.newPage();
  await page.goto(`${site.url}/index.html`);
  await page.waitForFunction(() => window.__tree !== undefined);
  await page.evaluate(() => window.__tree.run(200, 30));
  const small = [];
  const large = [];
  // The two sides in turns, so a slow moment of the machine falls on both.
  for (let i = 0; i < runs; i++) {
    small.push(await page.evaluate((f) => window.__tree.run(200, f), frames));
    large.push(await page.evaluate((f) => window.__tree.run(20000, f), frames));
  }
  const p95Large = median(large.map((r) => r.p95));
  const p95Small = median(small.map((r) => r.p95));
  const ratio = median(large.map((r, i) => r.p95 / small[i].p95));
  const drawn = median(large.map((r) => r.drawnMs));
  console.log(`rows: ${small[0].rows} and ${large[0].rows}; runs ${runs}, ${frames} frames each (medians, ms)`);
  console.log(`p95 frame: 20,000 paths ${p95Large.toFixed(1)}, 200 paths ${p95Small.toFixed(1)}; ratio ${ratio.toFixed(2)} (goal: at most 1.5, ${ratio <= 1.5 ? 'met' : 'missed'})`);
  console.log(`first frame of the 20,000-path tree: ${drawn.toFixed(1)} (goal: under 100, ${drawn < 100 ? 'met' : 'missed'})`);
  const row = (r) => console.log('ROW ' + JSON.stringify(r));
  row({ name: 'tree scroll p95 frame, 20,000 vs 200 paths', ours: p95Large, peer: p95Small, ratio, goal: 1.5, better: 'lower', unit: 'ms' });
  row({ name: 'tree first frame, 20,000 paths vs 100 ms', ours: drawn, peer: 100, ratio: drawn / 100, goal: 1, better: 'lower', unit: 'ms' });
} finally {
  await context.close();
  await site.close();
  rmSync(profile, { recursive: true, force: true });
  rmSync(built, { recursive: true, force: true });
}
