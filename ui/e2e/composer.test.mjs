// The new-session composer of the built interface in Chromium against the fake core: the file limit of a drop, the
// raw-body upload with its headers, which Enter sends, linking an issue from the session options, and a terminal's
// refused first prompt.
import { join } from 'node:path';
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { installFakeCore } from './fake-core.mjs';
import { manualPdf } from './pdf-fixture.mjs';
import { acme, fakeService, gotoWithStorage, servedDist, shots, until, user, withBrowser } from './harness.mjs';
import { writer } from './transcripts.mjs';

const site = servedDist();

const report = {
  installed_version: '2.9.0',
  running: { kind: 'known', version: '2.9.0', update_staged: false },
  update_staged: false,
  environment_update_staged: false,
  turn_path: 'session_host',
  attaches_files: true,
  sends_message_ids: true,
};

// Answers given as functions return the core's envelope, {ok, v}.
// Signs in to a workspace whose workstation runs and opens the new-session home; answers the page and the core.
async function home(context, { sendKey, answers = {}, routes = {} } = {}) {
  const service = fakeService({
    ...routes,
    'GET /v1/me': {
      role: 'developer', user, memberships: [acme],
      organization: { id: 'org_a', name: 'Acme', slug: 'acme', infrastructure: 'quarn_cloud', region: 'eu', active_regions: ['eu'] },
      workspaces: [{ id: 'wsp_1', name: 'Main', slug: 'main', document_hold: null }],
    },
    'GET /v1/me/memberships': { memberships: [acme] },
    'GET /v1/workspaces/wsp_1/workstations': { members: [{ user_id: 'usr_1', workstation: { id: 'wst_1' }, workstation_request: null }] },
    'GET /v1/workstations/wst_1': { id: 'wst_1', name: 'Ada’s workstation', state: 'READY', ready_at: '2026-12-16T08:00:00Z', cpu: 8 },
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
      host_discussions: [],
      host_watch_start: null,
      connection_retry: null,
      discussion_attachment_upload: (args) => ({ ok: true, v: { name: `${args.__headers['x-attachment-id']}-${args.__headers['x-file-name']}`, path: '/home/dev/x' } }),
      ...answers,
    },
  });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await gotoWithStorage(page, `${site.url}/index.html`, {
    'quarn:organization': 'org_a',
    'quarn:setup-done': JSON.stringify(['wst_1']),
    ...(sendKey ? { 'quarn:send-key': JSON.stringify({ sendKey }) } : {}),
  });
  await page.getByTestId('composer-editor').waitFor();
  return { page, core, errors, service };
}

// Files put on the page: dropped on the composer, or pasted into its editor.
const putFiles = (page, how, files) =>
  page.evaluate(([how, files]) => {
    const data = new DataTransfer();
    for (const f of files) data.items.add(new File([f.text], f.name, { type: f.type }));
    const editor = document.querySelector('[data-testid=composer-editor]');
    if (how === 'drop') editor.dispatchEvent(new DragEvent('drop', { dataTransfer: data, bubbles: true, cancelable: true }));
    else editor.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
  }, [how, files]);

test('eleven dropped files attach none and say why', async () =>
  withBrowser(async (context) => {
    const { page, core, errors } = await home(context);
    const files = Array.from({ length: 11 }, (_, i) => ({ name: `f${i}.txt`, text: `file ${i}`, type: 'text/plain' }));
    await putFiles(page, 'drop', files);
    await page.getByText('A message can carry at most 10 files.').waitFor();
    await page.getByText("Couldn't attach the files").waitFor();
    assert.equal(await page.getByTestId('composer-files').count(), 0);
    assert.deepEqual(core.commands('discussion_attachment_upload'), []);
    // Ten go.
    await putFiles(page, 'drop', files.slice(0, 10));
    await until(() => core.commands('discussion_attachment_upload').length === 10, 'ten uploads');
    assert.deepEqual(errors, []);
  }));

test('an upload sends the bytes as the body and names the file in headers', async () =>
  withBrowser(async (context) => {
    const { page, core, errors } = await home(context);
    await page.getByTestId('composer-file-input').setInputFiles({ name: 'my notes (1).txt', mimeType: 'text/plain', buffer: Buffer.from('hello bytes') });
    await putFiles(page, 'paste', [{ name: '', text: 'PNG', type: 'image/png' }]);
    await until(() => core.commands('discussion_attachment_upload').length === 2, 'both uploads');
    const [picked, pasted] = core.commands('discussion_attachment_upload').map((c) => c.args);
    assert.equal(Buffer.from(picked.__raw).toString(), 'hello bytes');
    assert.equal(picked.__headers['x-workstation-id'], 'wst_1');
    assert.match(picked.__headers['x-discussion-id'], /^s_[0-9a-z]+$/);
    assert.match(picked.__headers['x-attachment-id'], /^[0-9a-f-]{36}$/);
    assert.equal(picked.__headers['x-file-name'], 'my notes -1-.txt');
    assert.equal(pasted.__headers['x-file-name'], 'pasted.png');
    assert.equal(pasted.__headers['x-discussion-id'], picked.__headers['x-discussion-id']);
    // The files show as entries and chips; the pasted image by its stand-in name.
    await page.getByTestId('composer-files').getByText('Pasted image').waitFor();
    await until(async () => (await page.locator('[data-testid=composer-files] li[data-state=uploaded]').count()) === 2, 'both uploaded');
    assert.equal(await page.locator('[data-testid=composer-editor] [data-kind=file]').count(), 2);
    await page.screenshot({ path: join(shots, 'composer-files.png') });
    assert.deepEqual(errors, []);
  }));

for (const [sendKey, plain] of [
  [undefined, true],
  ['mod_enter', false],
]) {
  test(`with the send key ${sendKey ?? 'enter (the default)'}, Enter ${plain ? 'sends' : 'does not send'}`, async () =>
    withBrowser(async (context) => {
      const { page, core } = await home(context, {
        sendKey,
        answers: {
          host_start: (args) => ({ ok: true, v: { discussion: args.start.discussionId, state: 'idle' } }),
          host_send: (args) => ({ ok: true, v: { discussion: args.discussionId, state: 'working', action: 'start_turn' } }),
          host_follow_start: null,
          host_transcript: [],
        },
      });
      const editor = page.getByTestId('composer-editor');
      await editor.click();
      await page.keyboard.type('hello agent');
      await page.keyboard.press('Enter');
      if (plain) {
        await until(() => core.commands('host_send').length === 1, 'the send');
      } else {
        // A send takes the text out of the composer at once: it is still there, and goes with the modifier.
        assert.match(await editor.innerText(), /hello agent/);
        assert.equal(core.commands('host_start').length, 0);
        await page.keyboard.press('Control+Enter');
        await until(() => core.commands('host_send').length === 1, 'the send');
      }
      const [send] = core.commands('host_send').map((c) => c.args);
      assert.equal(send.message.trim(), 'hello agent');
      assert.equal(send.delivery, 'now');
      assert.equal(core.commands('host_start')[0].args.start.project, 'demo');
    }));
}

const started = {
  host_start: (args) => ({ ok: true, v: { discussion: args.start.discussionId, state: 'idle' } }),
  host_send: (args) => ({ ok: true, v: { discussion: args.discussionId, state: 'working', action: 'start_turn' } }),
  host_follow_start: null,
  host_transcript: [],
};

test('an issue linked from the session options goes with the first message; a link the service refuses says so', async () =>
  withBrowser(async (context) => {
    const issue = (number, title, hours) => ({
      repository: 'acme/web', number, title, url: `https://git.example/acme/web/issues/${number}`, updated_at: Date.now() - hours * 3_600_000,
    });
    const { page, core, errors, service } = await home(context, {
      answers: started,
      routes: {
        'GET /v1/workspaces/wsp_1/issues': { issues: [issue(4, 'Header overflows', 5), issue(5, 'Dark theme links', 1), issue(6, 'Dark mode flashes', 3)] },
        'POST /v1/workspaces/wsp_1/discussion-sources/resolve': (body) =>
          body.links[0].endsWith('/5')
            ? { sources: [{ kind: 'issue', url: body.links[0], title: 'Dark theme links', context: 'Issue acme/web#5: Dark theme links' }] }
            : { status: 422, body: { error: { code: 'not_found', message: 'No such issue.' } } },
      },
    });
    await page.getByTestId('session-options').click();
    await page.getByTestId('options-link-issue').click();
    await page.getByPlaceholder('Search or paste an issue link').fill('dark');
    // Newest first, and only the matches.
    const page1 = page.getByTestId('link-issue-page');
    await page1.getByText('acme/web#5').waitFor();
    assert.deepEqual(await page1.locator('button span:first-child').allInnerTexts(), ['acme/web#5', 'acme/web#6']);
    await page.screenshot({ path: join(shots, 'composer-link-issue.png') });
    await page1.getByText('acme/web#5').click();
    await page.getByTestId('composer-attached').getByText('Dark theme links').waitFor();
    assert.deepEqual(service.calls.filter((c) => c.method === 'POST').map((c) => c.body), [{ links: ['https://git.example/acme/web/issues/5'] }]);

    // A pasted link the service can't resolve: the toast, the menu closed, the linked issue kept.
    await page.getByTestId('session-options').click();
    await page.getByTestId('options-link-issue').click();
    await page.getByPlaceholder('Search or paste an issue link').fill('https://git.example/acme/web/issues/99');
    await page.getByTestId('link-issue-page').getByRole('button', { name: 'Link issue', exact: true }).click();
    await page.getByText("Couldn't link the source").waitFor();
    await page.getByText('No such issue.').waitFor();
    assert.equal(await page.getByTestId('session-options-menu').count(), 0);

    const editor = page.getByTestId('composer-editor');
    await editor.click();
    await page.keyboard.type('fix the links');
    await page.keyboard.press('Enter');
    await until(() => core.commands('host_send').length === 1, 'the send');
    assert.equal(core.commands('host_send')[0].args.message, 'fix the links\n\nIssue acme/web#5: Dark theme links');
    assert.deepEqual(errors, []);
  }));

test("a terminal session refuses a first prompt with a mention and starts nothing", async () =>
  withBrowser(async (context) => {
    const { page, core, errors } = await home(context, {
      answers: { ...started, checkout_files: { files: [{ path: 'src/page.js' }] } },
    });
    await page.getByTestId('new-session-kind').selectOption('terminal');
    const editor = page.getByTestId('composer-editor');
    await editor.click();
    await page.keyboard.type('open @page');
    await page.getByRole('option', { name: /src\/page\.js/ }).first().waitFor();
    await page.keyboard.press('Enter');
    await page.getByRole('button', { name: 'Start session' }).click();
    await page.getByText('Remove the files and mentions. A terminal takes text only.').waitFor();
    assert.equal(core.commands('host_start').length, 0);
    assert.deepEqual(errors, []);
  }));

test('"Continue with" another agent starts a new chat by itself, with the failed chat\'s transcript attached', async () =>
  withBrowser(async (context) => {
    const w = writer();
    w.message('theme the landing page');
    w.start();
    w.say('Looking at the page first.');
    w.end({ reason: 'error', error: 'usage limit reached for this week' });
    const failed = {
      discussion: 'd_failed', agent: 'claude', project: 'demo', worktree: null, session: null, title: 'Theme the page', mode: 'ask_first',
      agent_session: 'as_failed', state: 'idle', queue: [], parent: null, forwards: [], branch: 'demo/theme', pull_request_url: null,
      checkout: null, ports: null, settled_at: '2026-12-16T10:00:00Z', archived: false, archived_at: null, model: 'claude-sonnet-4-5',
      effort: 'high', fast: false, context_window: 'default', context_usage: null, token_usage: null, delegate: null,
      updated_at_ms: Date.parse('2026-12-16T10:00:00Z'), chosen_status: null,
    };
    const { page, core, errors } = await home(context, {
      answers: {
        ...started,
        host_discussions: [failed],
        host_transcript: (args) => ({ ok: true, v: args.discussionId === 'd_failed' ? w.lines : [] }),
      },
    });
    await page.locator('[data-testid=home-recent] [data-discussion=d_failed]').click();
    const chat = page.locator('[data-testid=chat-view][data-discussion=d_failed]');
    await chat.getByRole('button', { name: 'Continue with Codex' }).click();
    await until(() => core.commands('host_send').length === 1, 'the new chat to send by itself');
    const [start] = core.commands('host_start').map((c) => c.args.start);
    const [send] = core.commands('host_send').map((c) => c.args);
    assert.notEqual(start.discussionId, 'd_failed');
    assert.equal(start.agent, 'codex');
    assert.equal(send.discussionId, start.discussionId);
    // The failed turn's text, then the transcript.
    assert.ok(send.message.startsWith('theme the landing page\n\n<quarn-context kind="transcript" title="Theme the page">\n'), send.message);
    assert.match(send.message, /Member:\ntheme the landing page\n\nAgent:\nLooking at the page first\.\n<\/quarn-context>$/);
    // It started once: the composer is empty and nothing more goes out.
    await page.locator(`[data-testid=chat-view][data-discussion="${start.discussionId}"]`).waitFor();
    assert.equal(core.commands('host_start').length, 1);
    assert.deepEqual(errors, []);
  }));

test('an attached PDF shows its first page, drawn 192 pixels wide, and runs none of its scripts', async () =>
  withBrowser(async (context) => {
    const { page, core, errors } = await home(context);
    await page.getByTestId('composer-file-input').setInputFiles({ name: 'manual.pdf', mimeType: 'application/pdf', buffer: manualPdf() });
    const preview = page.getByTestId('pdf-preview');
    await preview.waitFor();
    // The page's top band is blue (its text white), so the image is the document's first page and not a blank.
    const drawn = await preview.evaluate(async (img) => {
      await img.decode();
      const canvas = document.createElement('canvas');
      canvas.width = img.naturalWidth;
      canvas.height = img.naturalHeight;
      const g = canvas.getContext('2d');
      g.drawImage(img, 0, 0);
      return { src: img.src.slice(0, 22), width: img.naturalWidth, height: img.naturalHeight, band: [...g.getImageData(4, 4, 1, 1).data], below: [...g.getImageData(4, img.naturalHeight - 4, 1, 1).data] };
    });
    assert.equal(drawn.src, 'data:image/png;base64,');
    assert.equal(drawn.width, 192);
    assert.equal(drawn.height, Math.floor((192 * 297) / 420));
    assert.deepEqual(drawn.band, [51, 115, 204, 255]);
    assert.deepEqual(drawn.below, [255, 255, 255, 255]);
    await until(() => core.commands('discussion_attachment_upload').length === 1, 'the upload');
    assert.deepEqual(Buffer.from(core.commands('discussion_attachment_upload')[0].args.__raw), manualPdf());
    await page.screenshot({ path: join(shots, 'composer-pdf.png') });
    assert.equal(await page.evaluate(() => window.__hostile), undefined);
    assert.deepEqual(errors, []);
  }));
