// The discussion board of the built interface in Chromium: the discussion half of the attach (agent report,
// projects, list, watch) against the fake core, and watch lines moving cards between lanes.
import { join } from 'node:path';
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { installFakeCore } from './fake-core.mjs';
import { acme, fakeService, gotoWithStorage, servedDist, shots, until, user, withBrowser, workstation } from './harness.mjs';

const site = servedDist();

const report = {
  installed_version: '2.9.0',
  running: { kind: 'known', version: '2.9.0', update_staged: false },
  update_staged: false,
  environment_update_staged: false,
  turn_path: 'session_host',
  uses_engine_state: true,
  chooses_status: true,
  sends_message_ids: true,
};

const listed = (id, title, state, chosen, hour) => ({
  discussion: id, agent: 'claude', project: 'demo', worktree: null, session: null, title, mode: 'ask_first',
  agent_session: `as_${id}`, state, queue: [], parent: null, forwards: [], branch: 'demo/feature', pull_request_url: null,
  checkout: null, ports: null, settled_at: `2026-12-16T${hour}:00:00.000Z`, archived: false, archived_at: null,
  model: null, effort: null, fast: null, context_window: null, context_usage: null, token_usage: null, delegate: null,
  updated_at_ms: Date.parse(`2026-12-16T${hour}:00:00Z`), chosen_status: chosen,
});

test('the board shows the listed discussions in their lanes and watch lines move them', async () =>
  withBrowser(async (context) => {
    const service = fakeService({
      'GET /v1/me': {
        role: 'developer', user, memberships: [acme],
        organization: { id: 'org_a', name: 'Acme', slug: 'acme', infrastructure: 'quarn_cloud', region: 'eu', active_regions: ['eu'] },
        workspaces: [{ id: 'wsp_1', name: 'Main', slug: 'main', document_hold: null }],
      },
      'GET /v1/me/memberships': { memberships: [acme] },
      'GET /v1/workspaces/wsp_1/workstations': { members: [{ user_id: 'usr_1', workstation: { id: 'wst_1' }, workstation_request: null }] },
      'GET /v1/workstations/wst_1': workstation,
    });
    const core = await installFakeCore(context, {
      answers: {
        auth_restore: { signed_in: true, reconnecting: false, method: 'browser', user: null },
        set_organization: (args) => {
          service.organization = args.organization;
          return { ok: true, v: 1 };
        },
        api: (args, caller) => service.answer(args, caller),
        workstation_agent_version: report,
        workstation_projects: ['~', 'demo'],
        host_discussions: [
          listed('d_plan', 'Plan a theme toggle', 'idle', 'review', '09'),
          listed('d_hello', 'Say hello', 'idle', null, '10'),
          listed('d_fail', 'Fail on purpose', 'failed', null, '08'),
        ],
        host_watch_start: null,
        host_engine_watch_start: null,
        host_engine_watch_stop: null,
        connection_retry: null,
      },
    });
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(e.message));
    await gotoWithStorage(page, `${site.url}/index.html`, {
      'quarn:organization': 'org_a',
      'quarn:setup-done': JSON.stringify(['wst_1']),
    });
    await until(() => core.commands('host_watch_start').length === 1, 'the watch to start');
    // The attach in order: the report, the projects, the list, then the watch; the engine stream by the report.
    const order = core.calls.map((c) => c.command).filter((c) => ['workstation_agent_version', 'workstation_projects', 'host_discussions', 'host_watch_start'].includes(c));
    assert.deepEqual(order, ['workstation_agent_version', 'workstation_projects', 'host_discussions', 'host_watch_start']);
    await until(() => core.commands('host_engine_watch_start').length === 1, 'the engine stream');

    // The board is the overview's first tab: opened from the workspace switcher's "Overview".
    await page.locator('[data-testid=workspace-button]').click();
    await page.getByText('Overview', { exact: true }).click();
    await page.getByText('Board', { exact: true }).first().click();
    const lane = (name) => page.locator(`[data-lane="${name}"]`);
    const card = (id) => page.locator(`[data-discussion="${id}"]`);
    await lane('review').locator('[data-discussion="d_plan"]').waitFor();
    await lane('done').locator('[data-discussion="d_hello"]').waitFor();
    await lane('failed').locator('[data-discussion="d_fail"]').waitFor();
    await page.screenshot({ path: join(shots, 'discussions-board.png') });

    const watch = (line) => page.evaluate((l) => window.__core.__deliver([['host-watch:wst_1', JSON.stringify(l)]]), line);
    await watch({ discussion: 'd_hello', state: 'working', queued: 0, pending: 0 });
    await lane('working').locator('[data-discussion="d_hello"]').waitFor();
    await page.screenshot({ path: join(shots, 'discussions-board-working.png') });
    await watch({ discussion: 'd_hello', state: 'waiting_for_you', queued: 0, pending: 1 });
    await lane('needs_you').locator('[data-discussion="d_hello"]').waitFor();
    await watch({ discussion: 'd_hello', state: 'idle', queued: 0, pending: 0 });
    await lane('unread').locator('[data-discussion="d_hello"]').waitFor();
    // A watched finish shows no toast.
    assert.equal(await page.getByText('Session finished').count(), 0);
    assert.equal(await card('d_hello').getAttribute('data-status'), 'unread');
    // A line for a discussion the window doesn't know loads the list again.
    const loads = core.commands('host_discussions').length;
    await watch({ discussion: 'd_new', state: 'working', queued: 0, pending: 0 });
    await until(() => core.commands('host_discussions').length === loads + 1, 'the list reload');
    await page.screenshot({ path: join(shots, 'discussions-board-unread.png') });

    // The engine stream: nothing shown while connected; its end shows the strip with "Retry now", which reopens it.
    const engine = (event, payload) => page.evaluate(([e, p]) => window.__core.__deliver([[e, p]]), [event, payload]);
    await engine('host-engine:wst_1', JSON.stringify({ kind: 'snapshot', sequence: 0, views: [] }));
    assert.equal(await page.getByTestId('engine-strip').count(), 0);
    await engine('host-engine-end:wst_1', null);
    await page.getByTestId('engine-strip').getByText('Disconnected').waitFor();
    await page.screenshot({ path: join(shots, 'discussions-board-disconnected.png') });
    const opens = core.commands('host_engine_watch_start').length;
    await page.getByRole('button', { name: 'Retry now' }).click();
    await until(() => core.commands('host_engine_watch_start').length === opens + 1, 'the engine stream to reopen');
    // The workstation's connection lost under the stream: "Retry now" retries that connection, not the stream.
    await engine('host-engine:wst_1', JSON.stringify({ kind: 'snapshot', sequence: 0, views: [] }));
    await until(async () => (await page.getByTestId('engine-strip').count()) === 0, 'the strip to go');
    await engine('host-engine-lost:wst_1', null);
    await page.getByTestId('engine-strip').getByText('Disconnected').waitFor();
    const retries = core.commands('connection_retry').length;
    const reopens = core.commands('host_engine_watch_start').length;
    await page.getByRole('button', { name: 'Retry now' }).click();
    await until(() => core.commands('connection_retry').length === retries + 1, 'the connection retried');
    assert.equal(core.commands('host_engine_watch_start').length, reopens);

    // The connection lost and back: the list is loaded once more, and only once.
    const connection = (p) => page.evaluate((p) => window.__core.__deliver([['connection:state', p]]), p);
    const beforeReconnect = core.commands('host_discussions').length;
    await connection({ workstation_id: 'wst_1', state: 'waiting', attempt: 1, retry_in_ms: 1000, error: 'Lost.' });
    await connection({ workstation_id: 'wst_1', state: 'connected', attempt: 0, retry_in_ms: 0 });
    await connection({ workstation_id: 'wst_1', state: 'connected', attempt: 0, retry_in_ms: 0 });
    await until(() => core.commands('host_discussions').length === beforeReconnect + 1, 'the reload after the reconnect');
    // A later load of its own (a line for an unknown discussion) comes next: no second reload stood before it.
    await watch({ discussion: 'd_other', state: 'working', queued: 0, pending: 0 });
    await until(() => core.commands('host_discussions').length >= beforeReconnect + 2, 'the next load');
    assert.equal(core.commands('host_discussions').length, beforeReconnect + 2);

    assert.deepEqual(errors, []);
    assert.deepEqual(core.problems, []);
  }));
