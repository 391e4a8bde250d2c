// The interface's local state in Chromium: two pages of one browser context (two windows of the app) sharing the
// encrypted collection copy, its broadcast channel and local storage, against the fake core.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';

import { installFakeCore, launch, serveDist } from './fake-core.mjs';
import { until } from './harness.mjs';
import { buildStatePage } from './state-page.mjs';

const busyText = 'Another window is using the encrypted desktop copy.';
const scope = { userId: 'u1', organizationId: 'o1' };
const keyText = Buffer.from(Array.from({ length: 32 }, (_, i) => (i * 37 + 11) & 0xff)).toString('base64url');

let built;
let site;
before(async () => {
  built = mkdtempSync(join(tmpdir(), 'quarn-state-page-'));
  site = await serveDist(await buildStatePage(built));
});
after(async () => {
  await site.close();
  rmSync(built, { recursive: true, force: true });
});

// The service's answers: the cache key, and per workspace one task source with one full page of rows.
const taskRow = (workspace, i) => ({
  task_id: `${workspace}-t${i}`,
  provider: 'linear',
  resource_id: 'team-1',
  updated_at: `2026-12-0${i + 1}T10:00:00Z`,
  title: `Task ${i} of ${workspace}`,
  state: { id: 'st-1', name: 'Todo', group: 'unstarted' },
});
const fixtures = [
  ['GET', /^\/v1\/desktop-sessions\/current\/cache-key$/, () =>
    ({ key: keyText, lease_ms: 120000, user_id: scope.userId, organization_id: scope.organizationId })],
  ['POST', /^\/v1\/workspaces\/([^/?]+)\/tasks\/sync\?providers=linear$/, () =>
    ({ metadata: null, sources: [{ id: 'linear:team-1', provider: 'linear', resource_id: 'team-1' }] })],
  ['GET', /^\/v1\/workspaces\/([^/?]+)\/tasks\/sync\/page\?provider=linear&resource_id=team-1$/, ([, workspace]) =>
    ({ rows: [0, 1, 2].map((i) => taskRow(workspace, i)), checkpoint: `c-${workspace}`, cursor: null, mode: 'full', truncated: false })],
];

function fakeService(args) {
  for (const [method, path, answer] of fixtures) {
    const match = args.method === method && path.exec(args.path);
    if (match) return { ok: true, v: { status: 200, body: answer(match), organization: scope.organizationId } };
  }
  return { ok: true, v: { status: 404, body: { error: { code: 'not_found', message: 'Route not found' } }, organization: null } };
}

// `stored` is written to local storage before the windows open.
async function withWindows(fn, stored = {}) {
  const profile = mkdtempSync(join(tmpdir(), 'quarn-chromium-'));
  const context = await launch(profile, { shell: true });
  try {
    const core = await installFakeCore(context, { answers: { api: fakeService } });
    if (Object.keys(stored).length) {
      const blank = await context.newPage();
      await blank.route(`${site.url}/seed`, (r) => r.fulfill({ contentType: 'text/html', body: '<!doctype html>' }));
      await blank.goto(`${site.url}/seed`);
      await blank.evaluate((values) => Object.entries(values).forEach(([k, v]) => localStorage.setItem(k, v)), stored);
      await blank.close();
    }
    const errors = [];
    const warnings = [];
    const open = async (name) => {
      const page = await context.newPage();
      page.on('pageerror', (e) => errors.push(`${name}: ${e.message}`));
      page.on('console', (m) => m.type() === 'warning' && warnings.push(`${name}: ${m.text()}`));
      await page.goto(`${site.url}/index.html`);
      await page.waitForFunction(() => window.__state !== undefined);
      return page;
    };
    await fn({ core, a: await open('a'), b: await open('b'), warnings });
    assert.deepEqual(core.problems, []);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
    rmSync(profile, { recursive: true, force: true });
  }
}

const state = (page, name, ...args) => page.evaluate(([n, a]) => window.__state[n](...a), [name, args]);

test('signing out in one window empties the encrypted copy and the lists of every window', async () =>
  withWindows(async ({ a, b }) => {
    for (const [page, workspace] of [[a, 'w1'], [b, 'w2']]) {
      const synced = await state(page, 'syncTasks', workspace, scope, ['linear']);
      assert.equal(synced.error, null, workspace);
      assert.equal(await state(page, 'taskRows', workspace, scope), 3, workspace);
    }
    const slots = await state(b, 'slots');
    for (const workspace of ['w1', 'w2'])
      assert.deepEqual(slots.filter((s) => s.startsWith(`u1|o1|${workspace}|tasks|linear:team-1|`)).sort(),
        ['checkpoint', 'row:' + workspace + '-t0', 'row:' + workspace + '-t1', 'row:' + workspace + '-t2']
          .map((item) => `u1|o1|${workspace}|tasks|linear:team-1|${item}`), workspace);

    await state(a, 'signOut');
    assert.equal(await state(a, 'taskRows', 'w1', scope), 0);
    // The other window hears "signed-out" on the channel: its list empties without any call of its own.
    await until(async () => (await state(b, 'taskRows', 'w2', scope)) === 0, 'the other window to empty its list');
    assert.deepEqual(await state(a, 'slots'), []);
    assert.deepEqual(await state(b, 'slots'), []);
  }));

test('a newer layout of the copy is refused with the busy message while an older connection holds on', async () => {
  const cases = [
    {
      name: 'an older connection that ignores the request',
      hold: (a) => state(a, 'holdOlderConnection'),
      release: (a) => state(a, 'releaseOlderConnection'),
      first: busyText,
    },
    {
      name: "this app's own connection, which closes for a newer layout",
      hold: (a) => state(a, 'openRecords'),
      first: 'opened',
    },
  ];
  for (const c of cases)
    await withWindows(async ({ a, b }) => {
      await c.hold(a);
      assert.equal(await state(b, 'openNewerLayout'), c.first, c.name);
      if (c.release) {
        await c.release(a);
        assert.equal(await state(b, 'openNewerLayout'), 'opened', `${c.name}, once closed`);
      }
    });
});

test('a stored value of the wrong shape is reset with the warning, in this window and the ones following it', async () => {
  const key = 'quarn:terminal-commands';
  const warning = `The saved state "${key}" isn't in the expected format, so it was reset.`;
  const wrongShapes = [
    ['a bare value', [['make test']]],
    ['a field of the wrong type', { state: { byProject: ['make test'] }, version: 0 }],
    ['an empty command', { state: { byProject: { '/srv/app': [''] } }, version: 0 }],
  ];
  for (const [name, value] of wrongShapes)
    await withWindows(async ({ core, a, b, warnings }) => {
      const dropped = () => core.commands('telemetry_event').filter((c) => c.args.request.kind === 'odd_state');
      // At load: the first window reads the stored value and drops it; the second finds nothing to drop.
      assert.deepEqual(await state(a, 'terminalCommands'), { byProject: {} }, name);
      assert.equal(await a.evaluate((k) => localStorage.getItem(k), key), null, name);
      await until(() => dropped().length === 1, `the drop of ${name} recorded`);
      assert.deepEqual(dropped()[0].args.request, { kind: 'odd_state', code: 'stored_state_dropped' }, name);
      assert.deepEqual(warnings, [`a: ${warning}`], name);

      // While open: a valid write of one window reaches the other, and a wrong-shape one is dropped there too.
      await state(a, 'saveTerminalCommand', '/srv/app', 'make test');
      const followed = async () => (await state(b, 'terminalCommands')).byProject['/srv/app']?.[0] === 'make test';
      await until(followed, 'b to follow a');
      await a.evaluate(([k, v]) => localStorage.setItem(k, JSON.stringify(v)), [key, value]);
      await until(() => warnings.includes(`b: ${warning}`), `b to drop ${name}`);
      assert.deepEqual(await state(b, 'terminalCommands'), { byProject: {} }, name);
      assert.equal(await b.evaluate((k) => localStorage.getItem(k), key), null, name);
      await until(() => dropped().length === 2, `b's drop of ${name} recorded`);
    }, { [key]: JSON.stringify(value) });
});
