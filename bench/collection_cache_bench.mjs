// The encrypted collection copy in Chromium: 10,000 task rows synced into it by the collection engine and shown
// again from it by a fresh window, against the same rows stored unencrypted in IndexedDB in the same run. Prints
// the medians of the runs and the ratio (goal: at most 2x). Usage (after `npm ci` in ui/):
//   node bench/collection_cache_bench.mjs [rows]      RUNS=5 by default; QUARN_CHROMIUM picks the browser,
//   TMPDIR the browser profile's folder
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
  // The two paths of a run go one after the other, in turns first, and the ratio is taken per run: on a loaded
  // machine that pairs each with the other's conditions.
  const figures = [];
  for (let i = 0; i < runs; i++)
    figures.push(await page.evaluate(([n, plainFirst]) => window.__state.benchmark(n, plainFirst), [rows, i % 2 === 1]));
  const m = (k) => median(figures.map((f) => f[k])).toFixed(1);
  const both = (f) => ({ encrypted: f.encryptedWrite + f.encryptedRead, plain: f.plainWrite + f.plainRead });
  const ratio = median(figures.map((f) => both(f).encrypted / both(f).plain));
  console.log(`rows ${rows}, runs ${runs} (medians, ms)`);
  console.log(`encrypted copy: sync ${m('encryptedWrite')}, shown again ${m('encryptedRead')}`);
  console.log(`plain IndexedDB: write ${m('plainWrite')}, read ${m('plainRead')}`);
  console.log(`per run: ${figures.map((f) => (both(f).encrypted / both(f).plain).toFixed(2)).join(' ')}`);
  console.log(`ratio ${ratio.toFixed(2)}x (goal: at most 2x, ${ratio <= 2 ? 'met' : 'missed'})`);
  const sum = (k) => median(figures.map((f) => both(f)[k]));
  const row = { name: 'encrypted collection copy vs IndexedDB', ours: sum('encrypted'), peer: sum('plain'), ratio,
    goal: 2, better: 'lower', unit: 'ms' };
  console.log(`ROW ${JSON.stringify(row)}`);
} finally {
  await context.close();
  await site.close();
  rmSync(profile, { recursive: true, force: true });
  rmSync(built, { recursive: true, force: true });
}
