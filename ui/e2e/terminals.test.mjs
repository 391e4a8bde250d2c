// Terminal tabs of the built interface in Chromium (DOM renderer) against the fake core: output arriving as base64
// "terminal:" events, an exit 75 whose next key reopens the terminal without typing the key, a split pane, and a
// layout written by another page picked up without a reload, a pane's close and a tab's refused close.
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
const discussion = {
  discussion: 'd_hello', agent: 'claude', project: 'demo', worktree: null, session: null, title: 'Say hello', mode: 'ask_first',
  agent_session: 'as_hello', state: 'idle', queue: [], parent: null, forwards: [], branch: 'demo/feature', pull_request_url: null,
  checkout: null, ports: null, settled_at: '2026-12-16T10:00:00.000Z', archived: false, archived_at: null,
  model: null, effort: null, fast: null, context_window: null, context_usage: null, token_usage: null, delegate: null,
  updated_at_ms: Date.parse('2026-12-16T10:00:00Z'), chosen_status: null,
};

const b64 = (text) => Buffer.from(text, 'utf8').toString('base64');

let killRefusal = null;

async function discussionPage(context, shown = discussion, answers = {}) {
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
      workstation_projects: ['demo'],
      host_discussions: [shown],
      host_watch_start: null,
      host_engine_watch_start: null,
      host_engine_watch_stop: null,
      host_transcript: [],
      host_follow_start: null,
      remote_call_cancel: true,
      checkout_files: { files: [], isTruncated: false },
      terminal_open: null,
      terminal_write: null,
      terminal_resize: null,
      terminal_close: null,
      terminal_flow: null,
      terminal_kill: (args) => (killRefusal ? { ok: false, v: killRefusal } : { ok: true, v: null }),
      ...answers,
    },
  });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await gotoWithStorage(page, `${site.url}/index.html`, {
    'quarn:organization': 'org_a',
    'quarn:setup-done': JSON.stringify(['wst_1']),
    'quarn:renderer': 'dom',
  });
  await until(() => core.commands('host_discussions').length >= 1, 'the list');
  await page.locator('[data-testid=workspace-button]').click();
  await page.getByText('Overview', { exact: true }).click();
  await page.getByText('Board', { exact: true }).first().click();
  await page.locator(`[data-discussion="${shown.discussion}"]`).click();
  await page.getByTestId('session-panel').waitFor();
  return { page, core, errors };
}

test('a terminal tab shows its output, reopens after exit 75 without typing the key, and follows another page’s layout', async () =>
  withBrowser(async (context) => {
    const { page, core, errors } = await discussionPage(context);
    const opens = () => core.commands('terminal_open').map((c) => c.args);
    const deliver = (event, payload) => page.evaluate(([e, p]) => window.__core.__deliver([[e, p]]), [event, payload]);
    const screen = (pane) => pane.locator('.xterm-rows').innerText();

    await page.keyboard.press('Control+j');
    const pane = page.getByTestId('terminal-pane').first();
    await until(() => opens().length === 1, 'the first open');
    const first = opens()[0];
    assert.equal(first.workstationId, 'wst_1');
    assert.match(first.name, /^[0-9a-f]{8}-Terminal1$/);
    assert.equal(first.root, first.name);
    assert.equal(first.reopen, false);
    assert.deepEqual(first.place, { project: 'demo', discussion: 'd_hello' });
    await until(async () => (await pane.getAttribute('data-state')) === 'open', 'the open pane');
    await until(async () => (await screen(pane)).includes('Connecting to Ada’s workstation…'), 'the greeting');
    await deliver(`terminal:${first.id}`, b64('dev@box:~$ echo hi\r\nhi\r\n'));
    await until(async () => (await screen(pane)).includes('hi'), 'the output');

    await pane.locator('.xterm').click();
    await page.keyboard.type('ls');
    const typed = () => core.commands('terminal_write').map((c) => c.args.data).join('');
    await until(() => typed() === 'ls', 'the typed keys');
    assert.ok(core.commands('terminal_write').every((c) => c.args.id === first.id));
    const writes = core.commands('terminal_write').length;

    // The workstation closed the terminal: the next key starts it again and is not typed into it.
    await deliver(`terminal-exit:${first.id}`, 75);
    await until(async () => (await screen(pane)).includes('Press any key to start it again.'), 'the exit notice');
    await page.keyboard.type('x');
    await until(() => opens().length === 2, 'the reopen');
    assert.equal(opens()[1].reopen, true);
    assert.equal(opens()[1].name, first.name);
    assert.notEqual(opens()[1].id, first.id);
    await until(async () => (await pane.getAttribute('data-state')) === 'open', 'the reopened pane');
    assert.equal(core.commands('terminal_write').length, writes);
    assert.deepEqual(core.commands('terminal_close').map((c) => c.args), [{ id: first.id }]);
    // Events of the old attempt are dropped.
    await deliver(`terminal:${first.id}`, b64('STALE'));
    await deliver(`terminal:${opens()[1].id}`, b64('fresh\r\n'));
    await until(async () => (await screen(pane)).includes('fresh'), 'the new output');
    assert.ok(!(await screen(pane)).includes('STALE'));

    // Ctrl+Alt+D in the focused pane splits it to the right.
    await pane.locator('.xterm').click();
    await page.keyboard.press('Control+Alt+d');
    await until(async () => (await page.getByTestId('terminal-pane').count()) === 2, 'the split');
    await until(() => opens().length === 3, 'the new pane’s open');
    assert.equal(opens()[2].root, first.name);
    assert.match(opens()[2].name, /^[0-9a-f-]{36}$/);
    await page.screenshot({ path: join(shots, 'terminals-split.png') });

    // Another page writes a third pane into the layout: this page shows it without a reload.
    const other = await context.newPage();
    await other.goto(`${site.url}/index.html#blank`);
    await other.evaluate(() => {
      const stored = JSON.parse(localStorage.getItem('quarn:terminal-layouts'));
      const [key, layout] = Object.entries(stored.state.byRoot)[0];
      layout.tree = { kind: 'split', direction: 'down', first: layout.tree, second: { kind: 'pane', terminalId: 'other-page-pane' } };
      stored.state.byRoot[key] = layout;
      localStorage.setItem('quarn:terminal-layouts', JSON.stringify(stored));
    });
    await until(async () => (await page.locator('[data-pane="other-page-pane"]').count()) === 1, 'the other page’s pane');
    await other.close();

    // Closing a pane stops only its terminal; a tab whose group can't be stopped stays, with the failure.
    await page.locator('[data-pane="other-page-pane"] .xterm').click();
    await page.getByRole('button', { name: 'Close pane' }).click();
    await until(async () => (await page.getByTestId('terminal-pane').count()) === 2, 'the closed pane');
    assert.deepEqual(core.commands('terminal_kill').map((c) => c.args), [{ workstationId: 'wst_1', name: 'other-page-pane', group: false }]);
    killRefusal = 'The workstation is not connected.';
    await page.locator('[data-testid=session-panel] [role=tab][data-kind=terminal] [aria-label="Close tab"]').click();
    await page.getByText('Couldn\'t stop the terminal').waitFor();
    assert.deepEqual(core.commands('terminal_kill').at(-1).args, { workstationId: 'wst_1', name: first.name, group: true });
    assert.equal(await page.getByTestId('terminal-tab').count(), 1);
    killRefusal = null;
    await page.locator('[data-testid=session-panel] [role=tab][data-kind=terminal] [aria-label="Close tab"]').click();
    await until(async () => (await page.getByTestId('terminal-tab').count()) === 0, 'the closed tab');
    assert.equal(await page.evaluate(() => Object.keys(JSON.parse(localStorage.getItem('quarn:terminal-layouts')).state.byRoot).length), 0);

    assert.deepEqual(errors, []);
    assert.deepEqual(core.problems, []);
  }));

test('a selection goes into the message draft by its toolbar and by the context menu', async () =>
  withBrowser(async (context) => {
    const { page, core, errors } = await discussionPage(context);
    await page.keyboard.press('Control+j');
    const pane = page.getByTestId('terminal-pane').first();
    await until(() => core.commands('terminal_open').length === 1, 'the open');
    const { id } = core.commands('terminal_open')[0].args;
    await until(async () => (await pane.getAttribute('data-state')) === 'open', 'the open pane');
    await page.evaluate(([e, p]) => window.__core.__deliver([[e, p]]), [`terminal:${id}`, b64('\r\nselected-word and more\r\n')]);
    const word = pane.locator('.xterm-rows span', { hasText: 'selected-word' }).first();
    await word.waitFor();
    const draft = () => page.getByTestId('composer-editor').first().evaluate((e) => e.textContent);
    // The emulator's screen takes the pointer over its rows: the mouse goes where the word is drawn.
    const box = await word.boundingBox();
    const at = [box.x + 20, box.y + box.height / 2];
    const select = () => page.mouse.dblclick(...at);

    await select();
    await pane.getByTestId('terminal-selection-bar').getByRole('button', { name: 'Mention' }).click();
    await until(async () => (await draft()).includes('> selected-word'), 'the quoted selection');
    assert.equal(await pane.getByTestId('terminal-selection-bar').count(), 0);

    await select();
    await page.mouse.click(...at, { button: 'right' });
    const menu = pane.getByTestId('terminal-menu');
    assert.deepEqual(await menu.getByRole('menuitem').allInnerTexts(), ['Copy', 'Paste', 'Find', 'Mention', 'Attach']);
    await page.screenshot({ path: join(shots, 'terminals-menu.png') });
    await menu.getByRole('menuitem', { name: 'Attach' }).click();
    await until(async () => (await draft()).includes('```text\nselected-word\n```'), 'the attached selection');
    assert.deepEqual(errors, []);
    assert.deepEqual(core.problems, []);
  }));

test('a worktree the engine is still making shows its message, then the terminal opens in its folder with the ports', async () =>
  withBrowser(async (context) => {
    const worktree = (state, more) => ({ kind: 'worktree', id: 'wt_fix', state, ...more });
    const session = { kind: 'session', id: 'se_wt', state: 'idle', session: { session: 'd_wt', project: 'demo', worktree: 'fix', worktree_id: 'wt_fix' } };
    const facts = { project: 'demo', worktree: 'fix', folder: 'fix', path: '/srv/worktrees/demo/fix', size_kib: 1 };
    const making = { kind: 'snapshot', sequence: 1, views: [session, worktree('creating', { message: 'Making the worktree for demo/fix', worktree: facts })] };
    const deliver = (page, payload) => page.evaluate((p) => window.__core.__deliver([['host-engine:wst_1', p]]), JSON.stringify(payload));
    // As the core does, each opened stream starts with the engine's snapshot; the stream may open again while the
    // window starts, so the terminal is asked for only once every opened stream has had it.
    let snapshots = 0;
    const { page, core, errors } = await discussionPage(context, {
      ...discussion, discussion: 'd_wt', title: 'On a worktree', worktree: 'fix', branch: 'demo/fix', ports: { first: 4100, last: 4109 },
    }, {
      host_engine_watch_start: (args, { page }) => {
        setTimeout(() => void deliver(page, making).then(() => snapshots++), 0);
        return { ok: true, v: null };
      },
    });
    const engine = (payload) => deliver(page, payload);
    await until(() => snapshots >= 1 && snapshots === core.commands('host_engine_watch_start').length, 'the engine’s snapshot');
    await page.keyboard.press('Control+j');
    const unavailable = page.getByTestId('terminal-unavailable').getByText('Making the worktree for demo/fix');
    await until(async () => (await unavailable.count()) === 1, 'the worktree’s message');
    assert.equal(core.commands('terminal_open').length, 0);
    await engine({ kind: 'view_changed', sequence: 2, view: worktree('ready', { worktree: facts }) });
    await until(() => core.commands('terminal_open').length === 1, 'the open');
    assert.deepEqual(core.commands('terminal_open')[0].args.place, {
      project: 'demo', worktree: 'fix', discussion: 'd_wt', path: '/srv/worktrees/demo/fix', ports: { first: 4100, last: 4109 },
    });
    assert.deepEqual(errors, []);
    assert.deepEqual(core.problems, []);
  }));
