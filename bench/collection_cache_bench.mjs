// The encrypted collection copy in Chromium: 10,000 task rows synced into it by the collection engine and shown
// again from it by a fresh window, against the same rows stored unencrypted in IndexedDB in the same run. Prints
// the medians of the runs and the ratio (goal: at most 2x). Usage (after `npm ci` in ui/):
//   node bench/collection_cache_bench.mjs [rows]      RUNS=5 by default; QUARN_CHROMIUM picks the browser
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { launch, serveDist } from '../ui/e2e/fake-core.mjs';
import { buildStatePage } from '../ui/e2e/state-page.mjs';

const rows = Number(process.argv[2] ?? 10_000);
const runs = Number(process.env.RUNS ?? 5);
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const built = mkdtempSync(join(tmpdir(), 'quarn-state-page-'));
const profile = mkdtempSync(join(tmpdir(), 'quarn-chromium-'));
const site = await serveDist(await buildStatePage(built));
const context = await launch(profile);
try {
  const page = await context.newPage();
  await page.goto(`${site.url}/index.html`);
  await page.waitForFunction(() => window.__state !== undefined);
  // One run first to warm the page's code and the database.
  await page.evaluate((n) => window.__state.benchmark(n), Math.min(rows, 1000));
  const figures = [];
  for (let i = 0; i < runs; i++) figures.push(await page.evaluate((n) => window.__state.benchmark(n), rows));
  const m = (k) => median(figures.map((f) => f[k]));
  const encrypted = median(figures.map((f) => f.encryptedWrite + f.encryptedRead));
  const plain = median(figures.map((f) => f.plainWrite + f.plainRead));
  const ratio = encrypted / plain;
  console.log(`rows ${rows}, runs ${runs} (medians, ms)`);
  console.log(`encrypted copy: sync ${m('encryptedWrite').toFixed(1)}, shown again ${m('encryptedRead').toFixed(1)}, both ${encrypted.toFixed(1)}`);
  console.log(`plain IndexedDB: write ${m('plainWrite').toFixed(1)}, read ${m('plainRead').toFixed(1)}, both ${plain.toFixed(1)}`);
  console.log(`ratio ${ratio.toFixed(2)}x (goal: at most 2x, ${ratio <= 2 ? 'met' : 'missed'})`);
} finally {
  await context.close();
  await site.close();
  rmSync(profile, { recursive: true, force: true });
  rmSync(built, { recursive: true, force: true });
}
