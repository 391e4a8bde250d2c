// The composer's mention typeahead in Chromium: a query typed key by key over a 20,000-path checkout, each keystroke
// ranked by the fuzzy score, against `filter` with `includes` over the same list in the same run. Prints the medians
// per keystroke and the ratio (goal: under 16 ms per keystroke). Usage (after `npm ci` in ui/):
//   node bench/mention_bench.mjs [paths]      RUNS=7 by default; QUARN_CHROMIUM picks the browser
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

import { build } from '../ui/node_modules/vite/dist/node/index.js';
import { launch, serveDist } from '../ui/e2e/fake-core.mjs';

const paths = Number(process.argv[2] ?? 20_000);
const runs = Number(process.env.RUNS ?? 7);
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const built = mkdtempSync(join(tmpdir(), 'quarn-mention-page-'));
const profile = mkdtempSync(join(tmpdir(), 'quarn-chromium-'));
await build({
  configFile: false,
  root: fileURLToPath(new URL('./mention_page/', import.meta.url)),
  logLevel: 'error',
  build: { outDir: built, emptyOutDir: true, sourcemap: false, target: 'es2022', reportCompressedSize: false },
});
const site = await serveDist(built);
const context = await launch(profile);
try {
  const page = await context.newPage();
  await page.goto(`${site.url}/index.html`);
  await page.waitForFunction(() => window.__mentions !== undefined);
  await page.evaluate((n) => window.__mentions.run(n, true), Math.min(paths, 2000));
  const figures = [];
  for (let i = 0; i < runs; i++) figures.push(await page.evaluate(([n, first]) => window.__mentions.run(n, first), [paths, i % 2 === 0]));
  const ranked = median(figures.map((f) => f.ranked));
  const plain = median(figures.map((f) => f.plain));
  const ratio = median(figures.map((f) => f.ranked / f.plain));
  console.log(`paths ${figures[0].paths} (files ${paths} and their folders), runs ${runs} (medians, ms per keystroke)`);
  console.log(`ranked mentions: ${ranked.toFixed(2)}; filter with includes: ${plain.toFixed(2)}`);
  console.log(`per run: ${figures.map((f) => (f.ranked / f.plain).toFixed(2)).join(' ')}`);
  console.log(`ratio ${ratio.toFixed(2)}x; ${ranked.toFixed(2)} ms per keystroke (goal: under 16 ms, ${ranked < 16 ? 'met' : 'missed'})`);
  const row = { name: 'mention typeahead per keystroke vs filter includes', ours: ranked, peer: plain, ratio, goal: 0, better: 'lower', unit: 'ms' };
  console.log(`ROW ${JSON.stringify(row)}`);
} finally {
  await context.close();
  await site.close();
  rmSync(profile, { recursive: true, force: true });
  rmSync(built, { recursive: true, force: true });
}
