// Applying the appearance in Chromium, for each of the 28 themes: the whole apply (palette, contrast pass, derived
// colours, the root's style and attributes, the saved copies) against writing the same saved style text to the
// root element, in the same run. Prints per-theme milliseconds and the ratio (goal: at most 3x and under 4 ms per
// theme). Usage (after `npm ci` in ui/):  node bench/appearance_bench.mjs     RUNS=20 by default.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

import { launch, serveDist } from '../ui/e2e/fake-core.mjs';
import { buildPage } from '../ui/e2e/state-page.mjs';

const runs = Number(process.env.RUNS ?? 20);
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const built = mkdtempSync(join(tmpdir(), 'quarn-appearance-page-'));
const profile = mkdtempSync(join(tmpdir(), 'quarn-chromium-'));
await buildPage(fileURLToPath(new URL('./appearance_page/', import.meta.url)), built);
const site = await serveDist(built);
const context = await launch(profile);
try {
  const page = await context.newPage();
  await page.goto(`${site.url}/index.html`);
  await page.waitForFunction(() => window.__appearance !== undefined);
  await page.evaluate(() => window.__appearance.benchmark(3));
  const rows = await page.evaluate((n) => window.__appearance.benchmark(n), runs);
  for (const r of rows)
    console.log(`${r.theme.padEnd(22)} apply ${r.apply.toFixed(3)} ms (colours ${r.compute.toFixed(3)}), write ${r.write.toFixed(3)} ms`);
  const apply = median(rows.map((r) => r.apply));
  const worst = Math.max(...rows.map((r) => r.apply));
  const ratio = median(rows.map((r) => r.apply / r.write));
  console.log(`median apply ${apply.toFixed(3)} ms (worst ${worst.toFixed(3)} ms), median write ${median(rows.map((r) => r.write)).toFixed(3)} ms`);
  console.log(`ratio ${ratio.toFixed(2)}x (goal: at most 3x and under 4 ms per theme, ${ratio <= 3 && worst < 4 ? 'met' : 'missed'})`);
  const write = median(rows.map((r) => r.write));
  for (const row of [
    { name: 'appearance apply vs style write', ours: apply, peer: write, ratio, goal: 3, better: 'lower', unit: 'ms' },
    // The slowest of the 28 themes, against the per-theme limit.
    { name: 'appearance apply of the slowest theme', ours: worst, peer: 0, ratio: worst, goal: 4, better: 'lower',
      unit: 'ms' },
  ])
    console.log(`ROW ${JSON.stringify(row)}`);
} finally {
  await context.close();
  await site.close();
  rmSync(built, { recursive: true, force: true });
  rmSync(profile, { recursive: true, force: true });
}
