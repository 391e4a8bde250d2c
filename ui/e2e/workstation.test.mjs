// The workstation route of the built interface in Chromium: the shell shows the member's workstation from the
// service's answers and follows its connection from the core's "connection:state" events.
import { join } from 'node:path';
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { installFakeCore } from './fake-core.mjs';
import { acme, deferred, fakeService, gotoWithStorage, servedDist, shots, until, user, withBrowser } from './harness.mjs';

const site = servedDist();

const workstation = {
  id: 'wst_1', name: 'Ada’s workstation', state: 'READY', ready_at: '2026-12-16T08:00:00Z',
  cpu: 8, memory_gib: 32, disk_gib: 128, image: 'ubuntu-24.04',
};

test('the workstation route shows the workstation and follows its connection', async () =>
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
    const report = deferred();
    const core = await installFakeCore(context, {
      answers: {
        auth_restore: { signed_in: true, reconnecting: false, method: 'browser', user: null },
        set_organization: (args) => {
          service.organization = args.organization;
          return { ok: true, v: 1 };
        },
        api: (args, caller) => service.answer(args, caller),
        workstation_agent_version: async () => ({ ok: true, v: await report.promise }),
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
    // The shell opens at home; the sidebar's workstation button opens the page.
    await page.getByTestId('workstation-button').getByRole('button').click();
    await page.getByRole('menuitem', { name: 'Open workstation' }).click();
    const state = () => page.getByTestId('workstation-page').getAttribute('data-connection');
    const send = (payload) => page.evaluate((p) => window.__core.__deliver([['connection:state', p]]), payload);

    // Attaching: the agent's report is asked for once, and the page says so until it answers.
    await page.getByRole('heading', { name: 'Ada’s workstation' }).waitFor();
    for (const fact of ['READY', '8 CPU', '32 GiB', '128 GiB']) await page.getByText(fact, { exact: true }).waitFor();
    assert.deepEqual(await page.getByTestId('workstation-tabs').getByRole('tab').allTextContents(), ['Resources', 'Worktrees', 'Archived']);
    assert.equal(await state(), 'connecting');
    report.resolve({ running: { version: '2.9.0' } });
    await until(async () => (await state()) === 'connected', 'connected');
    await page.screenshot({ path: join(shots, 'workstation-connected.png') });
    assert.deepEqual(core.commands('workstation_agent_version').map((c) => c.args), [{ workstationId: 'wst_1' }]);

    // The core lost the connection and waits before its next attempt: the banner offers "Retry now".
    await send({ workstation_id: 'wst_1', state: 'waiting', attempt: 1, retry_in_ms: 2000, error: 'The connection dropped.' });
    await page.getByText('Reconnecting', { exact: true }).first().waitFor();
    await page.screenshot({ path: join(shots, 'workstation-reconnecting.png') });
    await page.getByRole('button', { name: 'Retry now' }).click();
    await until(async () => core.commands('connection_retry').length === 1, 'the retry');
    assert.deepEqual(core.commands('connection_retry')[0].args, { workstationId: 'wst_1' });
    // Events of another workstation, a dial still in progress, and one of a shape the app doesn't know change nothing.
    await send({ workstation_id: 'wst_2', state: 'connected' });
    await send({ workstation_id: 'wst_1', state: 'connecting', attempt: 2 });
    await send({ workstation_id: 'wst_1', state: 'connected-ish' });
    assert.equal(await state(), 'reconnecting');
    await until(
      async () => core.commands('telemetry_event').some((c) => c.args.request.code === 'event_unreadable'),
      'the odd event reported',
    );

    await send({ workstation_id: 'wst_1', state: 'connected' });
    await until(async () => (await state()) === 'connected', 'connected again');
    assert.equal(await page.getByRole('button', { name: 'Retry now' }).count(), 0);

    await send({ workstation_id: 'wst_1', state: 'failed', error: 'The workstation refused the key.' });
    await page.getByText("Couldn't connect: The workstation refused the key.", { exact: true }).waitFor();
    await page.screenshot({ path: join(shots, 'workstation-failed.png') });
    // The reconnect attached once more: this window's discussions had never loaded their projects.
    assert.equal(core.commands('workstation_agent_version').length, 2);
    assert.deepEqual(core.problems, []);
    assert.deepEqual(errors, []);
  }));
