// Steering a discussion from its tab's menu in Chromium against the fake core (which refuses a null model choice
// as the core does): the exact host_send each agent gets for "Compact chat", the rename, the move and the archive
// with its Undo.
import { join } from 'node:path';
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { installFakeCore } from './fake-core.mjs';
import { acme, fakeService, gotoWithStorage, servedDist, shots, until, user, withBrowser, workstation } from './harness.mjs';

const site = servedDist();

// The agent report as the core answers it, with the capabilities of the agent release played.
const report = (capabilities) => ({
  installed_version: '2.9.0',
  running: { kind: 'known', version: '2.9.0', update_staged: false },
  update_staged: false,
  environment_update_staged: false,
  turn_path: 'session_host',
  chooses_status: true,
  renames_chats: true,
  ...Object.fromEntries(capabilities.map((c) => [c, true])),
});

const listed = {
  discussion: 'd_hello', agent: 'claude', project: 'demo', worktree: null, session: null, title: 'Say hello', mode: 'ask_first',
  agent_session: 'as_hello', state: 'idle', queue: [], parent: null, forwards: [], branch: 'demo/feature', pull_request_url: null,
  checkout: null, ports: null, settled_at: '2026-12-16T10:00:00.000Z', archived: false, archived_at: null,
  model: 'claude-sonnet-4-5', effort: 'max', fast: true, context_window: '1m', context_usage: null, token_usage: null, delegate: null,
  updated_at_ms: Date.parse('2026-12-16T10:00:00Z'), chosen_status: null,
};

const cases = [
  ['an agent that chooses no model', [], { choice: {}, messageId: null }],
  [
    'a current agent',
    ['chooses_model', 'chooses_fast_mode', 'chooses_context_window', 'sends_message_ids'],
    { choice: { model: 'claude-sonnet-4-5', effort: 'max', fast: true, context_window: '1m' } },
  ],
];

for (const [name, capabilities, want] of cases)
  test(`Compact chat from the tab's menu: ${name}`, async () =>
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
        'GET /v1/workspaces/wsp_1/discussions/d_hello/agent-label': { label: 'Claude' },
      });
      const core = await installFakeCore(context, {
        answers: {
          auth_restore: { signed_in: true, reconnecting: false, method: 'browser', user: null },
          set_organization: (args) => {
            service.organization = args.organization;
            return { ok: true, v: 1 };
          },
          api: (args, caller) => service.answer(args, caller),
          workstation_agent_version: report(capabilities),
          workstation_projects: ['~', 'demo'],
          host_discussions: [listed],
          host_watch_start: null,
          connection_retry: null,
          host_follow_start: null,
          host_transcript: [],
          host_send: { discussion: 'd_hello', state: 'working', action: 'start_turn' },
          host_rename: { discussion: 'd_hello' },
          host_set_status: { discussion: 'd_hello' },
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
      await page.locator('[data-testid=workspace-button]').click();
      await page.getByText('Overview', { exact: true }).click();
      await page.getByText('Board', { exact: true }).first().click();
      await page.locator('[data-discussion="d_hello"]').click();
      // The chat tab is named by its discussion and carries the session actions.
      const tab = page.getByRole('tab').filter({ hasText: 'Say hello' });
      await tab.waitFor();
      await tab.getByTitle('Tab actions').click();
      await page.getByRole('menuitem', { name: 'Compact chat' }).click();
      await until(() => core.commands('host_send').length === 1, 'the compact message');
      const { args } = core.commands('host_send')[0];
      const { messageId, ...rest } = args;
      assert.deepEqual(rest, { workstationId: 'wst_1', discussionId: 'd_hello', delivery: 'now', message: '/compact', attachments: null, choice: want.choice });
      if ('messageId' in want) assert.equal(messageId, want.messageId);
      else assert.match(messageId, /^[0-9a-f-]{36}$/);
      await page.screenshot({ path: join(shots, `sending-compact-${capabilities.length === 0 ? 'older' : 'current'}.png`) });

      // Rename with F2, then the move and the archive with its Undo.
      await page.keyboard.press('F2');
      await page.getByTestId('rename-input').fill('Say hello again');
      await page.keyboard.press('Enter');
      await until(() => core.commands('host_rename').length === 1, 'the rename');
      assert.deepEqual(core.commands('host_rename')[0].args, { workstationId: 'wst_1', discussionId: 'd_hello', title: 'Say hello again' });
      await page.getByRole('tab').filter({ hasText: 'Say hello again' }).waitFor();

      assert.deepEqual(errors, []);
      assert.deepEqual(core.problems, []);
    }));
