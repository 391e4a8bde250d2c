// Notifications, the restart to update, the coding agents' sign-in and the memories of the built interface in
// Chromium against the fake core.
import { join } from 'node:path';
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { installFakeCore } from './fake-core.mjs';
import { acme, fakeService, gotoWithStorage, servedDist, shots, until, user, withBrowser, workstation } from './harness.mjs';

const site = servedDist();

const report = (more = {}) => ({
  running: { kind: 'known', version: '2.9.0' },
  update_staged: false,
  environment_update_staged: false,
  turn_path: 'session_host',
  chooses_status: true,
  signs_in: true,
  keeps_memories: true,
  ...more,
});
const listed = (id, title, state) => ({
  discussion: id, agent: 'claude', project: 'demo', worktree: null, session: null, title, mode: 'ask_first',
  agent_session: `as_${id}`, state, queue: [], parent: null, forwards: [], branch: 'demo/feature', pull_request_url: null,
  checkout: null, ports: null, settled_at: '2026-12-16T09:00:00.000Z', archived: false, archived_at: null,
  model: null, effort: null, fast: null, context_window: null, context_usage: null, token_usage: null, delegate: null,
  updated_at_ms: Date.parse('2026-12-16T09:00:00Z'), chosen_status: null,
});
const tools = (codexAccess = 'subscription') => ({
  tools: [
    { id: 'claude-code', models: ['claude-sonnet-4-5'], access: 'subscription' },
    { id: 'codex', models: ['gpt-5-codex'], access: codexAccess },
  ],
});

// A signed-in member of one workspace whose workstation runs; `setupDone` false shows the first-run setup.
async function open(context, { answers = {}, routes = {}, setupDone = true } = {}) {
  const service = fakeService({
    'GET /v1/me': {
      role: 'developer', user, memberships: [acme],
      organization: { id: 'org_a', name: 'Acme', slug: 'acme', infrastructure: 'quarn_cloud', region: 'eu', active_regions: ['eu'] },
      workspaces: [{ id: 'wsp_1', name: 'Main', slug: 'main', document_hold: null, workstation_id: 'wst_1' }],
    },
    'GET /v1/me/memberships': { memberships: [acme] },
    'GET /v1/workspaces/wsp_1/workstations': { members: [{ user_id: 'usr_1', workstation: { id: 'wst_1' }, workstation_request: null }] },
    'GET /v1/workstations/wst_1': workstation,
    'GET /v1/workspaces/wsp_1/ai/tools': tools(),
    ...routes,
  });
  const core = await installFakeCore(context, {
    answers: {
      auth_restore: { signed_in: true, reconnecting: false, method: 'browser', user: null },
      set_organization: (args) => {
        service.organization = args.organization;
        return { ok: true, v: 1 };
      },
      api: (args, caller) => service.answer(args, caller),
      workstation_agent_version: report(),
      workstation_projects: ['~', 'demo'],
      host_discussions: [listed('d_hello', 'Say hello', 'idle'), listed('d_fail', 'Fail on purpose', 'failed')],
      host_watch_start: null,
      host_transcript: [],
      host_follow_start: null,
      host_follow_stop: null,
      connection_retry: null,
      device_ssh_key: { name: 'laptop', fingerprint: 'SHA256:abc', registered: true },
      // The new session's agent choice asks whether its tool is signed in.
      agent_sign_in_status: { type: 'status', sign_ins: [{ tool: 'claude-code', signed_in: true, account_email: 'ada@example.com', plan: 'max' }], failures: [] },
      ...answers,
    },
  });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await gotoWithStorage(page, `${site.url}/index.html`, {
    'quarn:organization': 'org_a',
    ...(setupDone ? { 'quarn:setup-done': JSON.stringify(['wst_1']) } : {}),
  });
  const deliver = (event, payload) => page.evaluate(([e, p]) => window.__core.__deliver([[e, p]]), [event, payload]);
  return { page, core, service, errors, deliver };
}

async function workstationPage(page, deliver) {
  await page.getByTestId('workstation-button').getByRole('button').click();
  await page.getByRole('menuitem', { name: 'Open workstation' }).click();
  await deliver('connection:state', { workstation_id: 'wst_1', state: 'connected' });
  await page.getByTestId('workstation-tools').waitFor();
}

test('a blurred window notifies of a finished turn and a focused one does not; the badge counts', async () =>
  withBrowser(async (context) => {
    const { page, core, errors, deliver } = await open(context);
    await until(() => core.commands('host_watch_start').length === 1, 'the watch to start');
    await until(() => core.commands('window.set_badge_count').length >= 1, 'the first badge');
    const watch = (state) => deliver('host-watch:wst_1', JSON.stringify({ discussion: 'd_hello', state, queued: 0, pending: 0 }));

    await deliver('window:focus-changed', true);
    await watch('working');
    await watch('waiting_for_you');
    await deliver('window:focus-changed', false);
    await watch('working');
    await watch('idle');
    await until(() => core.commands('notify_discussion').length === 1, 'the notification');
    assert.deepEqual(core.commands('notify_discussion').map((c) => c.args), [
      { title: 'Say hello', attention: 'finished', isSilent: false, discussionId: 'd_hello', workstationId: 'wst_1' },
    ]);
    // needs_you raised the count while it lasted; the unread finish keeps it up (the page before the reload wrote
    // its own first count).
    assert.deepEqual(core.commands('window.set_badge_count').map((c) => c.args.count).slice(-4), [1, 2, 1, 2]);

    // Its click opens the discussion; one of a workstation no loaded workspace has says so.
    await deliver('notification-opened', { workstation_id: 'wst_1', discussion_id: 'd_hello' });
    await page.locator('main[data-route=chat]').waitFor();
    await deliver('notification-opened', { workstation_id: 'wst_other', discussion_id: 'd_x' });
    await page.getByText("That session's workspace isn't loaded").waitFor();
    await page.screenshot({ path: join(shots, 'notifications-opened.png') });
    assert.deepEqual(errors, []);
    assert.deepEqual(core.problems, []);
  }));

test('restart to update answered no_update_waiting stops offering it and still shows the failure', async () =>
  withBrowser(async (context) => {
    let restarted = false;
    const { page, core, errors, deliver } = await open(context, {
      answers: {
        // Staged until the restart is asked for, which then finds nothing waiting.
        workstation_agent_version: () => ({ ok: true, v: report({ update_staged: !restarted }) }),
        host_update_now: () => {
          restarted = true;
          return { ok: false, v: { code: 'no_update_waiting', message: 'No update is waiting on this workstation.', session_absent: false } };
        },
      },
    });
    await workstationPage(page, deliver);
    const control = page.getByTestId('restart-to-update');
    await control.getByText('Restart to update').waitFor();
    await page.screenshot({ path: join(shots, 'notifications-restart.png') });
    const reports = core.commands('workstation_agent_version').length;
    await control.click();
    await page.getByText("Couldn't restart the session host").waitFor();
    await page.getByText('No update is waiting on this workstation.').waitFor();
    await control.getByText('Update in dashboard').waitFor();
    await until(() => core.commands('workstation_agent_version').length === reports + 1, 'the report asked again');
    assert.equal(core.commands('host_update_now').length, 1);
    await page.screenshot({ path: join(shots, 'notifications-restart-failed.png') });
    assert.deepEqual(errors, []);
    assert.deepEqual(core.problems, []);
  }));

test('the setup signs Codex in with a code from the sign-in page, and a tool off subscription closes the dialog', async () =>
  withBrowser(async (context) => {
    let codexAccess = 'subscription';
    const status = { type: 'status', sign_ins: [{ tool: 'claude-code', signed_in: true, account_email: 'ada@example.com', plan: 'max' }, { tool: 'codex', signed_in: false, account_email: null, plan: null }], failures: [] };
    const { page, core, errors, deliver } = await open(context, {
      setupDone: false,
      routes: { 'GET /v1/workspaces/wsp_1/ai/tools': () => tools(codexAccess) },
      answers: {
        agent_sign_in_status: () => ({ ok: true, v: status }),
        agent_sign_in_start: null,
        agent_sign_in_code: null,
        agent_sign_in_cancel: null,
        open_external: null,
      },
    });
    await page.getByRole('button', { name: 'Continue' }).click();
    const row = (tool) => page.locator(`[data-testid=sign-in-rows] li[data-tool="${tool}"]`);
    await row('claude-code').getByText('Signed in: ada@example.com, max').waitFor();
    await row('codex').getByText('Not signed in').waitFor();
    await page.screenshot({ path: join(shots, 'notifications-setup-agents.png') });

    await row('codex').getByRole('button', { name: 'Sign in' }).click();
    const dialog = page.getByRole('dialog', { name: 'Sign in to Codex' });
    await until(() => core.commands('agent_sign_in_start').length === 1, 'the start');
    assert.ok(core.calls.findIndex((c) => c.command === 'event.listen' && c.args.event === 'agent-sign-in:wst_1') <
      core.calls.findIndex((c) => c.command === 'agent_sign_in_start'), 'subscribed before the start');
    await deliver('agent-sign-in:wst_1', JSON.stringify({ type: 'prompt', url: 'https://auth.example/device', needs_code: true }));
    await deliver('agent-sign-in:wst_1', JSON.stringify({ type: 'status', sign_ins: [] }));
    await dialog.getByRole('button', { name: 'Open sign-in page' }).click();
    await until(() => core.commands('open_external').length === 1, 'the page opened');
    assert.equal(core.commands('open_external')[0].args.url, 'https://auth.example/device');
    const go = dialog.getByRole('button', { name: 'Continue' });
    assert.equal(await go.isDisabled(), true);
    await dialog.getByLabel('Code from the sign-in page').fill('  ');
    assert.equal(await go.isDisabled(), true);
    await dialog.getByLabel('Code from the sign-in page').fill('AB12-CD34');
    await page.screenshot({ path: join(shots, 'notifications-sign-in-code.png') });
    await go.click();
    await dialog.getByText('Signing in').waitFor();
    assert.deepEqual(core.commands('agent_sign_in_code').map((c) => c.args), [{ workstationId: 'wst_1', code: 'AB12-CD34' }]);
    status.sign_ins[1] = { tool: 'codex', signed_in: true, account_email: 'ada@example.com', plan: 'plus' };
    await deliver('agent-sign-in:wst_1', JSON.stringify({ type: 'done', sign_in: status.sign_ins[1] }));
    await deliver('agent-sign-in-end:wst_1', null);
    await dialog.getByText('Signed in: ada@example.com, plus').waitFor();
    await page.screenshot({ path: join(shots, 'notifications-signed-in.png') });
    await dialog.getByRole('button', { name: 'Close' }).click();
    await row('codex').getByText('Signed in: ada@example.com, plus').waitFor();
    assert.ok(core.commands('agent_sign_in_cancel').length >= 1, 'closing cancels');

    // Codex leaves the subscription between the list and the dialog: the access check closes it before any start.
    status.sign_ins[1] = { tool: 'codex', signed_in: false, account_email: null, plan: null };
    await page.evaluate(() => localStorage.clear());
    codexAccess = 'subscription';
    await page.reload();
    await page.getByRole('button', { name: 'Continue' }).click();
    await row('codex').getByRole('button', { name: 'Sign in' }).waitFor();
    codexAccess = 'organization';
    const starts = core.commands('agent_sign_in_start').length;
    await row('codex').getByRole('button', { name: 'Sign in' }).click();
    await until(async () => (await page.getByRole('dialog').count()) === 0, 'the dialog to close');
    assert.equal(core.commands('agent_sign_in_start').length, starts);
    assert.deepEqual(errors, []);
    assert.deepEqual(core.problems, []);
  }));

test('memories are listed by scope, added, edited and deleted, the list asked again after each', async () =>
  withBrowser(async (context) => {
    let memories = [
      { id: 'm1', scope: 'member', text: 'Prefer small commits.', author: 'member', created_at: 1, last_used_at: 5 },
      { id: 'm2', scope: 'project', project: 'old', text: 'Use the old layout.', author: 'agent', created_at: 1, last_used_at: 9 },
    ];
    let refuseDelete = true;
    const { page, core, errors, deliver } = await open(context, {
      answers: {
        memory_list: () => ({ ok: true, v: memories }),
        memory_add: ({ add }) => {
          const m = { id: 'm3', scope: add.scope, ...(add.project ? { project: add.project } : {}), text: add.text, author: 'member', created_at: 2, last_used_at: 10 };
          memories = [...memories, m];
          return { ok: true, v: m };
        },
        memory_edit: ({ memoryId, text }) => {
          memories = memories.map((m) => (m.id === memoryId ? { ...m, text } : m));
          return { ok: true, v: memories.find((m) => m.id === memoryId) };
        },
        memory_remove: ({ memoryId }) => {
          if (refuseDelete) return { ok: false, v: { code: 'from_agent', message: 'The memory store is busy.', session_absent: false } };
          const gone = memories.find((m) => m.id === memoryId);
          memories = memories.filter((m) => m.id !== memoryId);
          return { ok: true, v: gone };
        },
      },
    });
    await workstationPage(page, deliver);
    await page.getByTestId('workstation-tools').getByRole('button', { name: 'Memories' }).click();
    const view = page.getByTestId('memories-view');
    await view.locator('[data-memory=m1]').waitFor();
    assert.deepEqual(await view.locator('[data-scope]').evaluateAll((g) => g.map((e) => e.dataset.scope)), ['member', 'project:old']);
    const lists = () => core.commands('memory_list').length;

    // Added to a project: the scopes offer the workstation's projects and the one only a memory still names.
    await view.getByRole('button', { name: 'Add memory' }).click();
    const dialog = page.getByRole('dialog');
    assert.deepEqual(await dialog.locator('option').allTextContents(), ['Member', 'demo', 'old', '~']);
    await dialog.getByRole('textbox').fill('Run the tests first.');
    await dialog.locator('select').selectOption('project:demo');
    await page.screenshot({ path: join(shots, 'notifications-memory-add.png') });
    let before = lists();
    await dialog.getByRole('button', { name: 'Save' }).click();
    await view.locator('[data-scope="project:demo"] [data-memory=m3]').waitFor();
    assert.ok(lists() > before);
    assert.deepEqual(core.commands('memory_add')[0].args, { add: { workstationId: 'wst_1', text: 'Run the tests first.', scope: 'project', project: 'demo' } });

    // Edited: Save waits for a change.
    await view.locator('[data-memory=m1]').getByRole('button', { name: '⋯' }).click();
    await page.getByRole('menuitem', { name: 'Edit' }).click();
    const save = dialog.getByRole('button', { name: 'Save' });
    assert.equal(await save.isDisabled(), true);
    await dialog.getByRole('textbox').fill('Prefer small, clear commits.');
    before = lists();
    await save.click();
    await view.getByText('Prefer small, clear commits.').waitFor();
    assert.ok(lists() > before);

    // A refused delete keeps the dialog with its message and asks for the list again; then it goes.
    await view.locator('[data-memory=m2]').getByRole('button', { name: '⋯' }).click();
    await page.getByRole('menuitem', { name: 'Delete' }).click();
    await dialog.getByText('New sessions no longer get this memory.').waitFor();
    before = lists();
    await dialog.getByRole('button', { name: 'Delete' }).click();
    await dialog.getByText('The memory store is busy.').waitFor();
    await until(() => lists() > before, 'the list asked again after the failure');
    await page.screenshot({ path: join(shots, 'notifications-memory-delete-failed.png') });
    refuseDelete = false;
    await dialog.getByRole('button', { name: 'Delete' }).click();
    await until(async () => (await view.locator('[data-memory=m2]').count()) === 0, 'the memory to go');
    await page.screenshot({ path: join(shots, 'notifications-memories.png') });
    assert.deepEqual(errors, []);
    assert.deepEqual(core.problems, []);
  }));

test('the usage popover shows the context, the usage windows, a run not recorded and the account; settings sign Codex out and set the levels', async () =>
  withBrowser(async (context) => {
    const status = { type: 'status', sign_ins: [{ tool: 'claude-code', signed_in: true, account_email: 'ada@example.com', plan: 'max' }, { tool: 'codex', signed_in: true, account_email: 'ada@example.com', plan: 'plus' }], failures: [] };
    let refuseSignOut = true;
    const { page, core, service, errors, deliver } = await open(context, {
      answers: {
        workstation_agent_version: report({ reports_runs: true }),
        host_discussions: [{ ...listed('d_hello', 'Say hello', 'idle'), context_usage: { used_tokens: 50_000, window_tokens: 200_000 } }],
        agent_sign_in_status: () => ({ ok: true, v: status }),
        agent_sign_out: ({ tool }) => {
          if (refuseSignOut) return { ok: true, v: { type: 'error', message: 'Codex is busy signing in elsewhere.' } };
          status.sign_ins[1] = { tool, signed_in: false, account_email: null, plan: null };
          return { ok: true, v: { type: 'done', sign_in: status.sign_ins[1] } };
        },
      },
    });
    await until(() => core.commands('host_watch_start').length === 1, 'the watch to start');
    const resets = new Date(Date.now() + 90 * 60_000).toISOString();
    await deliver('host-watch:wst_1', JSON.stringify({ account_usage: { tool: 'claude-code', windows: [{ used_percent: 92, window_minutes: 300, resets_at: resets }] } }));
    await deliver('notification-opened', { workstation_id: 'wst_1', discussion_id: 'd_hello' });
    const trigger = page.getByTestId('usage-trigger');
    await trigger.getByText('92%').waitFor();
    assert.match(await trigger.getAttribute('title'), /^5-hour limit 92% used, resets in 1h (29|30)m · Context 25\.0% used$/);
    await trigger.click();
    const panel = page.getByTestId('usage-panel');
    await panel.getByText('Not recorded for this chat').waitFor();
    await panel.getByText('50,000 / 200,000 tokens').waitFor();
    await panel.getByText('25.0%').waitFor();
    await panel.getByText('Claude usage').waitFor();
    await panel.getByTestId('usage-account').getByText('Anthropic').waitFor();
    await panel.getByTestId('usage-account').getByText('Max').waitFor();
    assert.ok(service.paths('GET').includes('/v1/workspaces/wsp_1/discussions/d_hello/run'));
    await page.screenshot({ path: join(shots, 'notifications-usage.png') });
    await page.keyboard.press('Escape');

    await page.getByRole('button', { name: 'Settings' }).click();
    await page.getByTestId('settings-screen').getByRole('button', { name: 'Agents' }).click();
    const codex = page.locator('[data-testid=agent-account][data-tool=codex]');
    await codex.getByText('Signed in: ada@example.com, plus').waitFor();
    // A refused sign-out shows its message in place of the state; the next one signs out.
    await codex.getByRole('button', { name: 'Sign out' }).click();
    await codex.getByText('Codex is busy signing in elsewhere.').waitFor();
    refuseSignOut = false;
    await codex.getByRole('button', { name: 'Sign out' }).click();
    await codex.getByText('Not signed in').waitFor();
    await codex.getByRole('button', { name: 'Sign in' }).waitFor();
    assert.deepEqual(core.commands('agent_sign_out').map((c) => c.args), [{ workstationId: 'wst_1', tool: 'codex' }, { workstationId: 'wst_1', tool: 'codex' }]);

    // Off here: on Linux the levels are On (a banner) and Off.
    const finished = page.locator('[data-attention=finished] select');
    assert.deepEqual(await finished.locator('option').allTextContents(), ['On', 'Off']);
    await finished.selectOption('off');
    const stored = await page.evaluate(() => Object.keys(localStorage).filter((k) => k.startsWith('quarn:notification-levels')).map((k) => JSON.parse(localStorage.getItem(k))));
    assert.deepEqual(stored, [{ finished: 'off', needs_you: 'sound', failed: 'sound' }]);
    await page.screenshot({ path: join(shots, 'notifications-settings-agents.png') });
    assert.deepEqual(errors, []);
    assert.deepEqual(core.problems, []);
  }));
