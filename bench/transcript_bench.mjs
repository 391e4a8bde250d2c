// The transcript reducer in Chromium: 10,000 event lines read and replayed into blocks, against JSON.parse of the
// same lines in the same run. Prints the medians and the ratio of JSON.parse's time to the replay's (goal: at least
// 0.25, and the replay under 1 s). Usage (after `npm ci` in ui/, and a build that wrote ui/src/core/generated/):
//   node bench/transcript_bench.mjs [events]      RUNS=7 by default; QUARN_CHROMIUM picks the browser
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

import { build } from '../ui/node_modules/vite/dist/node/index.js';
import { launch, serveDist } from '../ui/e2e/fake-core.mjs';

const events = Number(process.argv[2] ?? 10_000);
const runs = Number(process.env.RUNS ?? 7);
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const built = mkdtempSync(join(tmpdir(), 'quarn-transcript-page-'));
const profile = mkdtempSync(join(tmpdir(), 'quarn-chromium-'));
await build({
  configFile: false,
  root: fileURLToPath(new URL('./transcript_page/', import.meta.url)),
  logLevel: 'error',
  build: { outDir: built, emptyOutDir: true, sourcemap: false, target: 'es2022', reportCompressedSize: false },
});
const site = await serveDist(built);
const context = await launch(profile);
try {
  const page = await context.newPage();
  await page.goto(`${site.url}/index.html`);
  await page.waitForFunction(() => window.__transcript !== undefined);
  await page.evaluate((n) => window.__transcript.run(n, true), Math.min(events, 1000));
  const figures = [];
  for (let i = 0; i < runs; i++) figures.push(await page.evaluate(([n, first]) => window.__transcript.run(n, first), [events, i % 2 === 0]));
  const replayMs = median(figures.map((f) => f.ms));
  const parseMs = median(figures.map((f) => f.parsed));
  const ratio = median(figures.map((f) => f.parsed / f.ms));
  console.log(`events ${events}, blocks ${figures[0].blocks}, runs ${runs} (medians, ms)`);
  console.log(`replay through the reducer: ${replayMs.toFixed(1)}; JSON.parse alone: ${parseMs.toFixed(1)}`);
  console.log(`per run: ${figures.map((f) => (f.parsed / f.ms).toFixed(3)).join(' ')}`);
  console.log(`ratio ${ratio.toFixed(3)} (goal: at least 0.25, ${ratio >= 0.25 ? 'met' : 'missed'}); replay ${replayMs < 1000 ? 'under' : 'over'} 1 s`);
  for (const row of [
    { name: 'transcript replay vs JSON.parse', ours: replayMs, peer: parseMs, ratio, goal: 0.25, better: 'higher',
      unit: 'ms' },
    { name: `transcript replay of ${events} events`, ours: replayMs, peer: 0, ratio: replayMs, goal: 1000,
      better: 'lower', unit: 'ms' },
  ])
    console.log(`ROW ${JSON.stringify(row)}`);
} finally {
  await context.close();
  await site.close();
  rmSync(profile, { recursive: true, force: true });
  rmSync(built, { recursive: true, force: true });
}
