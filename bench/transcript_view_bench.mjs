// The discussion view in Chromium: the latest 30 turns of a 2,000-turn transcript rendered by the view (turns, step
// runs, sanitised markdown), against the same texts written as plain paragraphs into a DOM list in the same run.
// Prints the medians and their ratio (goal: at most 4x, and the view under 150 ms). Usage (after `npm ci` in ui/,
// and a build that wrote ui/src/core/generated/):
//   node bench/transcript_view_bench.mjs       RUNS=7 by default; QUARN_CHROMIUM picks the browser
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

import { build } from '../ui/node_modules/vite/dist/node/index.js';
import { launch, serveDist } from '../ui/e2e/fake-core.mjs';

const runs = Number(process.env.RUNS ?? 7);
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const built = mkdtempSync(join(tmpdir(), 'quarn-transcript-view-page-'));
const profile = mkdtempSync(join(tmpdir(), 'quarn-chromium-'));
await build({
  configFile: false,
  root: fileURLToPath(new URL('./transcript_view_page/', import.meta.url)),
  logLevel: 'error',
  esbuild: { jsx: 'automatic' },
  // The page sits outside ui/: its packages come from the interface's own node_modules.
  resolve: {
    alias: [{ find: /^(react|react-dom|dompurify|marked|zod|@tanstack\/[^/]+)(\/.*)?$/, replacement: `${fileURLToPath(new URL('../ui/node_modules/', import.meta.url))}$1$2` }],
  },
  build: { outDir: built, emptyOutDir: true, sourcemap: false, target: 'es2022', reportCompressedSize: false },
});
const site = await serveDist(built);
const context = await launch(profile);
try {
  const page = await context.newPage();
  await page.goto(`${site.url}/index.html`);
  await page.waitForFunction(() => window.__view !== undefined);
  // A warm-up run: the code compiled and the fonts loaded before the first figure.
  await page.evaluate(() => window.__view.run(1000, true));
  const figures = [];
  for (let i = 0; i < runs; i++) figures.push(await page.evaluate(([n, first]) => window.__view.run(n, first), [i, i % 2 === 0]));
  const viewMs = median(figures.map((f) => f.ms));
  const plainMs = median(figures.map((f) => f.plain));
  const ratio = median(figures.map((f) => f.ms / f.plain));
  console.log(`blocks ${figures[0].blocks}, runs ${runs} (medians, ms)`);
  console.log(`the view's latest 30 turns: ${viewMs.toFixed(1)}; plain paragraphs: ${plainMs.toFixed(2)}`);
  console.log(`per run: ${figures.map((f) => (f.ms / f.plain).toFixed(2)).join(' ')}`);
  // The view draws the turns in sight first; the rest of the window follows the first paint.
  console.log(`turns drawn in the first paint: ${median(figures.map((f) => f.drawn))} of 30; the whole window drawn after ${median(figures.map((f) => f.whole)).toFixed(1)} ms`);
  console.log(`ratio ${ratio.toFixed(2)} (goal: at most 4, ${ratio <= 4 ? 'met' : 'missed'}); view ${viewMs < 150 ? 'under' : 'over'} 150 ms`);
  for (const row of [
    { name: 'transcript view vs plain paragraphs', ours: viewMs, peer: plainMs, ratio, goal: 4, better: 'lower', unit: 'ms' },
    { name: 'transcript view, latest 30 of 2,000 turns', ours: viewMs, peer: 0, ratio: viewMs, goal: 150, better: 'lower', unit: 'ms' },
  ])
    console.log(`ROW ${JSON.stringify(row)}`);
} finally {
  await context.close();
  await site.close();
  rmSync(profile, { recursive: true, force: true });
  rmSync(built, { recursive: true, force: true });
}
