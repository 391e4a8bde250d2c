// The discussion view in Chromium against the fake core: output folding at 10 against 11 lines, the window of a
// 31-turn transcript, and a hostile transcript that runs no script, draws no control, navigates nowhere and
// opens its one real link through open_external.
import { join } from 'node:path';
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { installFakeCore } from './fake-core.mjs';
import { acme, fakeService, gotoWithStorage, servedDist, shots, until, user, withBrowser, workstation } from './harness.mjs';
import { hostileTranscript, longTranscript, outputTranscript, subagentTranscript, writer } from './transcripts.mjs';

const site = servedDist();

const report = {
  installed_version: '2.9.0', running: { kind: 'known', version: '2.9.0', update_staged: false }, update_staged: false,
  environment_update_staged: false, turn_path: 'session_host', chooses_status: true, renames_chats: true,
};

const listed = (discussion, title, n) => ({
  discussion, agent: 'claude', project: 'demo', worktree: null, session: null, title, mode: 'ask_first',
  agent_session: `as_${discussion}`, state: 'idle', queue: [], parent: null, forwards: [], branch: 'demo/feature', pull_request_url: null,
  checkout: null, ports: null, settled_at: new Date(Date.parse('2026-12-16T10:00:00Z') - n * 60000).toISOString(), archived: false, archived_at: null,
  model: 'claude-sonnet-4-5', effort: 'high', fast: false, context_window: 'default', context_usage: null, token_usage: null, delegate: null,
  updated_at_ms: Date.parse('2026-12-16T10:00:00Z') - n * 60000, chosen_status: null,
});

// An answer with a shell block, in a discussion with a worktree: its block offers Run.
function runTranscript() {
  const w = writer();
  w.message('how do I greet?');
  w.start();
  w.say('Run this:\n\n```bash\necho hi\n```');
  w.end();
  return w.lines;
}

const transcripts = {
  d_output: ['Count lines', outputTranscript()],
  d_run: ['Greet', runTranscript()],
  d_long: ['Thirty-one turns', longTranscript(31)],
  d_hostile: ['Hostile answer', hostileTranscript()],
  d_review: ['Review the count', outputTranscript()],
  d_subagent: ['Storage helpers', subagentTranscript()],
};

async function openApp(context) {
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
      workstation_agent_version: { ...report, sends_message_ids: true },
      workstation_projects: ['~', 'demo'],
      host_discussions: Object.entries(transcripts).map(([id, [title]], n) =>
        id === 'd_review'
          ? { ...listed(id, title, n), parent: { discussion: 'd_output', title: 'Count lines', relation: 'review' } }
          : id === 'd_run'
            ? { ...listed(id, title, n), worktree: 'greet' }
            : listed(id, title, n)),
      host_send_answer: (args) => ({ ok: true, v: { discussion: args.send.discussionId, state: 'working', action: 'start_turn' } }),
      host_watch_start: null,
      connection_retry: null,
      host_follow_start: null,
      host_transcript: (args) => ({ ok: true, v: transcripts[args.discussionId]?.[1] ?? [] }),
      host_set_status: (args) => ({ ok: true, v: { discussion: args.discussionId } }),
      open_external: null,
      command_run: null,
      command_stop: null,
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
  const open = async (id) => {
    await page.locator('[data-testid=workspace-button]').click();
    await page.getByText('Overview', { exact: true }).click();
    await page.getByText('Board', { exact: true }).first().click();
    await page.locator(`[data-discussion="${id}"]`).first().click();
    await page.locator(`[data-testid=chat-view][data-discussion="${id}"] [data-testid=turn]`).first().waitFor();
    return page.locator(`[data-testid=chat-view][data-discussion="${id}"]`);
  };
  return { page, core, errors, open };
}

test('an output of 10 lines shows whole, one of 11 folds', async () =>
  withBrowser(async (context) => {
    const { page, core, errors, open } = await openApp(context);
    const chat = await open('d_output');
    await chat.getByRole('button', { name: /ran 2 commands$/ }).click();
    await chat.getByRole('button', { name: /^Ran\s*seq 10/ }).click();
    await chat.getByRole('button', { name: /^Ran\s*seq 11/ }).click();
    const outputs = chat.locator('[data-testid=output]');
    await until(async () => (await outputs.count()) === 2, 'both outputs');
    assert.equal((await outputs.nth(0).innerText()).split('\n').length, 10);
    assert.equal((await outputs.nth(1).innerText()).split('\n').length, 10);
    assert.equal(await chat.getByRole('button', { name: /^Show all/ }).count(), 1);
    await chat.getByRole('button', { name: 'Show all 11 lines' }).click();
    assert.equal((await outputs.nth(1).innerText()).split('\n').length, 11);
    await page.screenshot({ path: join(shots, 'transcript-output.png') });
    assert.deepEqual(errors, []);
    assert.deepEqual(core.problems, []);
  }));

test('31 turns show the latest 30, then the full history', async () =>
  withBrowser(async (context) => {
    const { page, errors, open } = await openApp(context);
    const chat = await open('d_long');
    await chat.getByText('1 turn not shown.').waitFor();
    assert.equal(await chat.locator('[data-testid=turn]').count(), 30);
    assert.equal(await chat.locator('[data-testid=turn]').first().getAttribute('data-turn'), '2');
    // The view opens at its end.
    const gap = await chat.locator('[data-testid=transcript]').evaluate((el) => el.scrollHeight - el.scrollTop - el.clientHeight);
    assert.ok(gap <= 2, `the view is ${gap} px from its end`);
    await page.screenshot({ path: join(shots, 'transcript-window.png') });
    // Dispatched, not clicked: a click scrolls the button into sight first, and the view at its top then shows 30 more
    // turns by itself, which on a slow machine takes the button away before the click lands.
    await chat.getByRole('button', { name: 'Show full history' }).dispatchEvent('click');
    await until(async () => (await chat.locator('[data-testid=turn]').count()) === 31, 'all 31 turns');
    assert.equal(await chat.getByText('1 turn not shown.').count(), 0);
    assert.deepEqual(errors, []);
  }));

test('a hostile transcript runs nothing, draws no control and opens its link outside', async () =>
  withBrowser(async (context) => {
    const { page, core, errors, open } = await openApp(context);
    const chat = await open('d_hostile');
    const before = page.url();
    const pages = context.pages().length;
    // Every folded run open, so all of it is in the page.
    const closed = chat.locator('[data-testid=transcript] button[aria-expanded=false]');
    while ((await closed.count()) > 0) await closed.first().click();
    const more = chat.getByRole('button', { name: /^Show all/ });
    while ((await more.count()) > 0) await more.first().click();
    const transcript = chat.locator('[data-testid=transcript]');
    // The diagram and the formula load on demand, and draw.
    await chat.locator('[data-testid=answer] [data-testid=diagram] img').waitFor();
    await chat.locator('[data-testid=answer] [data-testid=math] .katex').waitFor();
    await transcript.hover();
    await page.mouse.move(300, 300);
    await page.waitForTimeout(300);
    const found = await transcript.evaluate((root) => ({
      handlers: [...root.querySelectorAll('*')].flatMap((el) => [...el.attributes].filter((a) => a.name.startsWith('on')).map((a) => `${el.tagName}.${a.name}`)),
      controls: root.querySelectorAll('[data-testid=markdown] :is(form, input, button, iframe, frame, object, embed, style, svg, meta, textarea, select)').length,
      // The agent's markup keeps no style and no class (the view's own code blocks aside).
      styled: [...root.querySelectorAll('[data-testid=markdown] :is([style], [class])')].filter(
        (el) => !el.closest('[data-testid=code-block], [data-testid=math], [data-testid=diagram], span[data-math]'),
      ).length,
      hrefs: [...root.querySelectorAll('[data-testid=markdown] a[href]')].map((a) => a.getAttribute('href')),
      links: [...root.querySelectorAll('[data-testid=markdown] a[data-link]')].map((a) => a.getAttribute('data-link')),
      images: [...root.querySelectorAll('[data-testid=markdown] img[src]')].map((i) => i.getAttribute('src').slice(0, 11)),
    }));
    assert.deepEqual(found.handlers, []);
    assert.equal(found.controls, 0);
    assert.equal(found.styled, 0);
    assert.deepEqual(found.hrefs, []);
    assert.ok(found.links.length > 0 && found.links.every((l) => l === 'https://example.com/hostile-link'), JSON.stringify(found.links));
    assert.ok(found.images.every((s) => s === 'data:image/'), JSON.stringify(found.images));
    await chat.locator('[data-testid=answer] a', { hasText: 'click me' }).click();
    await chat.locator('[data-testid=answer] a', { hasText: 'the project page' }).click();
    await until(() => core.commands('open_external').length === 1, 'the link to open outside');
    assert.deepEqual(core.commands('open_external')[0].args, { url: 'https://example.com/hostile-link' });
    await page.waitForTimeout(300);
    assert.equal(await page.evaluate(() => window.__hostile), undefined);
    assert.equal(page.url(), before);
    assert.equal(context.pages().length, pages);
    await page.screenshot({ path: join(shots, 'transcript-hostile.png'), fullPage: true });
    assert.deepEqual(errors, []);
    assert.deepEqual(core.problems, []);
  }));

test('the turn index moves by keys, and find reaches a turn outside the window', async () =>
  withBrowser(async (context) => {
    const { page, errors, open } = await openApp(context);
    const chat = await open('d_long');
    const dashes = chat.locator('[data-testid=turn-index] button[data-turn]');
    await until(async () => (await dashes.count()) === 12, 'twelve index entries');
    const current = () => chat.locator('[data-testid=turn-index] [aria-current=true]').getAttribute('data-turn');
    await until(async () => (await current()) === '31', 'the last turn to be current');
    await page.keyboard.press('Alt+ArrowUp');
    await until(async () => (await current()) === '30', 'the previous turn');
    await page.keyboard.press('Alt+ArrowDown');
    await until(async () => (await current()) === '31', 'the next turn');
    // The index's menu: a row per entry, Home and Enter go to the first.
    await dashes.last().click();
    const menu = chat.getByRole('menu', { name: 'Turns' });
    await menu.waitFor();
    assert.equal(await menu.getByRole('menuitem').first().innerText(), 'Turn 20: Question number 20');
    await page.screenshot({ path: join(shots, 'transcript-index.png') });
    await page.keyboard.press('Escape');

    await page.keyboard.press('Control+f');
    const find = chat.getByLabel('Find in transcript');
    await find.waitFor();
    await chat.getByLabel('Whole word').check();
    await find.fill('Question number 1');
    await chat.getByTestId('find-count').getByText('1 of 1').waitFor();
    await find.press('Enter');
    await until(async () => (await chat.locator('[data-testid=turn]').count()) === 31, 'the full history');
    const top = await chat.locator('[data-testid=transcript]').evaluate((el) => {
      const first = el.querySelector('[data-turn="1"]');
      return first.getBoundingClientRect().top - el.getBoundingClientRect().top;
    });
    assert.ok(Math.abs(top) <= 2, `turn 1 is ${top} px from the top`);
    await page.screenshot({ path: join(shots, 'transcript-find.png') });
    assert.deepEqual(errors, []);
  }));

test('the Agents tab names the chat agent and, with no agents, what to ask for', async () =>
  withBrowser(async (context) => {
    const { page, errors, open } = await openApp(context);
    await open('d_hostile');
    await page.getByRole('button', { name: 'Show panel' }).click();
    await page.getByTestId('panel-launcher').getByRole('button', { name: /Agents/ }).click();
    const tab = page.getByTestId('agents-tab');
    await tab.waitFor();
    const text = await tab.innerText();
    for (const want of ['Chat agent', 'Claude Code', 'Anthropic · Sonnet 4.5', 'No subagents. Ask the agent to run a search in a subagent.'])
      assert.ok(text.includes(want), `the Agents tab lacks ${want}: ${text}`);
    assert.deepEqual(errors, []);
  }));

test("a subagent's page shows its own steps, and Show in chat brings its card into sight, lit", async () =>
  withBrowser(async (context) => {
    const { page, errors, open } = await openApp(context);
    const chat = await open('d_subagent');
    await page.getByRole('button', { name: 'Show panel' }).click();
    await page.getByTestId('panel-launcher').getByRole('button', { name: /Agents/ }).click();
    await page.getByTestId('subagent-row').click();
    const sub = page.getByTestId('subagent-page');
    await sub.getByTestId('subagent-steps').waitFor();
    const text = await sub.innerText();
    for (const want of ['Brief from this chat', 'Looking for the storage helpers.', 'localStorage'])
      assert.ok(text.includes(want), `the subagent's page lacks ${want}: ${text}`);
    const card = chat.getByTestId('subagent-card');
    const inSight = () =>
      chat.getByTestId('transcript').evaluate((s) => {
        const c = s.querySelector('[data-testid=subagent-card]');
        const a = c.getBoundingClientRect();
        const b = s.getBoundingClientRect();
        return a.top >= b.top && a.top < b.bottom;
      });
    assert.equal(await inSight(), false, 'the card is in sight before Show in chat');
    await sub.getByRole('button', { name: 'Show in chat' }).click();
    await chat.locator('[data-testid=subagent-card][data-highlight]').waitFor();
    assert.equal(await inSight(), true, "Show in chat didn't bring the card into sight");
    await card.screenshot({ path: join(shots, 'transcript-subagent-card.png') }).catch(() => {});
    assert.deepEqual(errors, []);
  }));

test('a review goes to the discussion it reviews, with the answer and its turn', async () =>
  withBrowser(async (context) => {
    const { page, core, errors, open } = await openApp(context);
    const chat = await open('d_review');
    await chat.getByRole('button', { name: 'Send review' }).click();
    await chat.getByRole('menuitem', { name: 'Count lines' }).click();
    await until(() => core.commands('host_send_answer').length === 1, 'the review to be sent');
    const { send } = core.commands('host_send_answer')[0].args;
    assert.equal(send.discussionId, 'd_output');
    assert.match(send.message, /^Address my review comments on demo\/feature\.\n[^]*\n\nBoth ran\.$/);
    assert.deepEqual(send.forward, { from: 'd_review', turn: 8 });
    await chat.getByTestId('review-sent').getByText('Review sent to Count lines').waitFor();
    assert.deepEqual(errors, []);
  }));

test('Run under a shell block starts one run for two clicks, and its end shows', async () =>
  withBrowser(async (context) => {
    const { page, core, errors, open } = await openApp(context);
    const chat = await open('d_run');
    const actions = chat.getByTestId('shell-block-actions');
    await actions.getByRole('button', { name: 'Run' }).dblclick();
    await until(() => core.commands('command_run').length === 1, 'the run to start');
    const [{ args: run }] = core.commands('command_run');
    assert.equal(run.command.trim(), 'echo hi');
    assert.equal(run.place.worktree, 'greet');
    await page.evaluate(([id]) => window.__core.__deliver([[`command-output:${id}`, btoa('hi\r\n')], [`command-exit:${id}`, 0]]), [run.id]);
    await actions.getByText('Done', { exact: true }).waitFor();
    assert.equal(core.commands('command_run').length, 1);
    assert.deepEqual(errors, []);
  }));
