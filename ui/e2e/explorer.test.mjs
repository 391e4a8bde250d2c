// The session panel and the checkout explorer of the built interface in Chromium, against the fake core playing a
// checkout: an edit saved with the hash it began on, a save that meets the agent's change, Keep mine, a folder
// rename that carries the edits below it, tabs that survive a reload, hostile Markdown and an SVG that run
// nothing, the code editor's context menu, and a regular expression that doesn't compile sending no search.
import { createHash } from 'node:crypto';
import { join } from 'node:path';
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { installFakeCore } from './fake-core.mjs';
import { manualPdf } from './pdf-fixture.mjs';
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

const hash = (text) => createHash('sha256').update(text).digest('hex');

// The checkout the fake core plays: its files, read and saved the way the core answers.
function checkout(files) {
  const disk = new Map(Object.entries(files));
  const failure = (code, message) => ({ ok: false, v: { code, message } });
  return {
    disk,
    answers: {
      checkout_files: () => ({ ok: true, v: { files: [...disk.keys()].sort().map((path) => ({ path, sizeBytes: disk.get(path).length })), isTruncated: false } }),
      checkout_file_content: ({ path }) => {
        if (!disk.has(path)) return failure('file_missing', 'This file no longer exists in the checkout.');
        const content = disk.get(path);
        if (Buffer.isBuffer(content)) return { ok: true, v: { kind: 'pdf', dataBase64: content.toString('base64'), sizeBytes: content.length } };
        return { ok: true, v: { kind: 'text', content, contentHash: hash(content), sizeBytes: content.length, lineEnding: 'lf', hasByteOrderMark: false, readOnly: null } };
      },
      checkout_file_save: ({ path, content, expectedHash }) => {
        const now = disk.get(path);
        if (now === undefined && expectedHash !== undefined) return { ok: true, v: { kind: 'deleted_on_disk' } };
        if (now !== undefined && hash(now) !== expectedHash) return { ok: true, v: { kind: 'changed_on_disk', contentHash: hash(now) } };
        disk.set(path, content);
        return { ok: true, v: { kind: 'saved', contentHash: hash(content) } };
      },
      checkout_entry_rename: ({ from, to }) => {
        for (const [p, text] of [...disk]) {
          if (p !== from && !p.startsWith(`${from}/`)) continue;
          disk.delete(p);
          disk.set(to + p.slice(from.length), text);
        }
        return { ok: true, v: null };
      },
      // A fixed-string search over the text files (binary ones skipped, as the core's search does), as the core's
      // would answer it.
      checkout_search: ({ options }) => {
        if (options.syntax !== 'fixed') return { ok: true, v: { lines: [], isTruncated: false } };
        const lines = [...disk].sort().filter(([, text]) => typeof text === 'string').flatMap(([path, text]) =>
          text.split('\n').flatMap((line, i) => (line.includes(options.pattern) ? [{ path, line: i + 1, text: line }] : [])));
        return { ok: true, v: { lines, isTruncated: false } };
      },
    },
  };
}

test('the explorer saves guarded by the hash, shows the agent’s change, and keeps edits through a rename', async () =>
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
    const files = checkout({
      'README.md': '# Demo\n\nA small web app.\n',
      'src/lib/a.ts': 'export const a = 1;\n',
      'src/lib/b.ts': 'export const b = 2;\n',
      'docs/guide.md':
        '# Guide\n\n<img src="x.png" onerror="window.__hostile = 1">\n<script>window.__hostile = 2</script>\n' +
        '<svg onload="window.__hostile = 3"><script>window.__hostile = 4</script></svg>\n[link](javascript:window.__hostile=5)\n',
      'docs/manual.pdf': manualPdf(),
      'docs/broken.pdf': Buffer.from('%PDF-1.7\nnot really a document\n'),
      'images/logo.svg': '<svg xmlns="http://www.w3.org/2000/svg" onload="window.__hostile = 6"><script>window.__hostile = 7</script><rect width="10" height="10"/></svg>',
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
        host_discussions: [discussion],
        host_watch_start: null,
        host_engine_watch_start: null,
        host_engine_watch_stop: null,
        host_transcript: [],
        host_follow_start: null,
        remote_call_cancel: true,
        open_external: null,
        ...files.answers,
      },
    });
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(e.message));
    await gotoWithStorage(page, `${site.url}/index.html`, {
      'quarn:organization': 'org_a',
      'quarn:setup-done': JSON.stringify(['wst_1']),
    });
    await until(() => core.commands('host_discussions').length >= 1, 'the list');
    await page.locator('[data-testid=workspace-button]').click();
    await page.getByText('Overview', { exact: true }).click();
    await page.getByText('Board', { exact: true }).first().click();
    await page.locator('[data-discussion="d_hello"]').click();
    await page.getByTestId('session-panel').waitFor();
    await page.keyboard.press('Control+e');
    const tree = page.getByTestId('file-tree');
    const row = (path) => tree.locator(`[data-path="${path}"]`);
    const viewer = page.getByTestId('file-viewer');
    const editor = viewer.locator('.cm-content');
    const state = () => viewer.getAttribute('data-state');

    // An edit saved with Mod+S carries the hash of the version it began on.
    await row('README.md').click();
    await editor.waitFor();
    await editor.click();
    await page.keyboard.press('Control+End');
    await page.keyboard.type('Mine.');
    await until(async () => (await state()) === 'edited', 'the edit');
    await page.keyboard.press('Control+s');
    await until(() => files.disk.get('README.md').endsWith('Mine.'), 'the save');
    assert.equal(core.commands('checkout_file_save')[0].args.expectedHash, hash('# Demo\n\nA small web app.\n'));
    await until(async () => (await state()) === 'following_disk', 'following the disk again');

    // The agent changes the file under a new edit: the save is refused, the conflict bar counts the lines, and
    // Keep mine puts the edit on the agent's version so the next save goes through.
    await page.keyboard.type(' Again.');
    files.disk.set('README.md', '# Demo by the agent\n\nA small web app.\nMine.');
    await page.getByRole('button', { name: 'Save', exact: true }).click();
    const bar = page.getByTestId('conflict-bar');
    await bar.waitFor();
    assert.match(await bar.innerText(), /This file changed on disk/);
    assert.match(await bar.innerText(), /\+2 −2/);
    assert.equal(files.disk.get('README.md'), '# Demo by the agent\n\nA small web app.\nMine.');
    await page.screenshot({ path: join(shots, 'explorer-conflict.png') });
    await bar.getByRole('button', { name: 'Keep mine' }).click();
    await until(async () => (await state()) === 'edited', 'edited on the agent’s version');
    await page.getByRole('button', { name: 'Save', exact: true }).click();
    await until(() => files.disk.get('README.md') === '# Demo\n\nA small web app.\nMine. Again.', 'the kept save');

    // A folder renamed moves the edits and tabs below it.
    await row('src').click();
    await row('src/lib').click();

    // The editor's context menu: a right-click puts the caret on the clicked line, "Copy path and line" copies the
    // path and that line, "Toggle line comment" comments it in the file's language, and "Add line 1 to chat" puts it
    // into the discussion's draft under its path and line.
    await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: site.url });
    await row('src/lib/b.ts').click();
    await viewer.locator('.cm-content[data-language=typescript]').waitFor();
    const menu = page.getByTestId('editor-menu');
    const rightClick = async () => {
      await editor.locator('.cm-line').first().click({ button: 'right' });
      await menu.waitFor();
    };
    await editor.locator('.cm-line').last().click();
    await rightClick();
    assert.match(await menu.innerText(), /^Add line 1 to chat\s+Ctrl\+L\nAdd a comment\n/);
    await page.screenshot({ path: join(shots, 'explorer-editor-menu.png') });
    await menu.getByRole('menuitem', { name: /^Copy path and line/ }).click();
    await until(async () => (await page.evaluate(() => navigator.clipboard.readText())) === 'src/lib/b.ts:1', 'the copied path and line');
    await rightClick();
    await menu.getByRole('menuitem', { name: /^Toggle line comment/ }).click();
    await until(async () => (await editor.innerText()).startsWith('// export const b = 2;'), 'the commented line');
    assert.equal(await state(), 'edited');
    await rightClick();
    await menu.getByRole('menuitem', { name: /^Add line 1 to chat/ }).click();
    const draft = () => page.getByTestId('composer-editor').first().evaluate((e) => e.textContent);
    await until(async () => (await draft()).includes('src/lib/b.ts:1:'), 'the line in the draft');
    assert.match(await draft(), /```text\s*\/\/ export const b = 2;\s*```/);
    // "Add a comment" leaves a comment for the agent on the line: the composer offers to send it.
    await rightClick();
    await menu.getByRole('menuitem', { name: /^Add a comment/ }).click();
    await page.getByRole('textbox', { name: 'Comment for the agent' }).fill('Name this better');
    await page.getByTestId('comment-form').getByRole('button', { name: 'Add a comment' }).click();
    await page.getByRole('button', { name: 'Send comments' }).waitFor();

    await row('src/lib/a.ts').click();
    await editor.click();
    await page.keyboard.press('Control+End');
    await page.keyboard.type('// unsaved');
    await until(async () => (await state()) === 'edited', 'the edit of a.ts');
    await row('src/lib').click({ button: 'right' });
    await page.getByRole('menuitem', { name: 'Rename…' }).click();
    const name = page.getByRole('textbox', { name: 'New name' });
    await name.fill('src/core');
    await name.press('Enter');
    await until(async () => (await viewer.getAttribute('data-path')) === 'src/core/a.ts', 'the tab on the new path');
    await until(async () => (await state()) === 'edited', 'the edit carried along');
    assert.match(await editor.innerText(), /\/\/ unsaved/);
    assert.deepEqual(core.commands('checkout_entry_rename').map((c) => [c.args.from, c.args.to]), [['src/lib', 'src/core']]);

    // Tabs survive a reload.
    await page.reload();
    await page.locator('[data-testid=workspace-button]').click();
    await page.getByText('Overview', { exact: true }).click();
    await page.getByText('Board', { exact: true }).first().click();
    await page.locator('[data-discussion="d_hello"]').click();
    await until(async () => (await viewer.getAttribute('data-path')) === 'src/core/a.ts', 'the files tab after the reload');

    // Hostile Markdown and an SVG with a script: shown, and nothing of theirs runs.
    await row('docs').click();
    await row('docs/guide.md').click();
    await page.getByRole('button', { name: 'Preview Markdown' }).click();
    await page.getByTestId('markdown-preview').getByRole('heading', { name: 'Guide' }).waitFor();
    await row('images').click();
    await row('images/logo.svg').click();
    await page.locator('[data-testid=image-view][src^="data:image/svg+xml"]').waitFor();
    await page.screenshot({ path: join(shots, 'explorer-svg.png') });
    assert.equal(await page.evaluate(() => window.__hostile), undefined);

    // A PDF shows its pages; its address link goes through the core, its page link scrolls, and its scripts
    // (an open action, a JavaScript link, a javascript: address) do nothing.
    await row('docs/manual.pdf').click();
    const pdf = page.getByTestId('pdf-view');
    await pdf.locator('[data-page="1"][data-drawn=true]').waitFor();
    assert.equal(await pdf.getAttribute('data-pages'), '2');
    assert.match(await pdf.innerText(), /2 pages/);
    await page.screenshot({ path: join(shots, 'explorer-pdf.png') });
    // The script link gets no link at all: two of the three remain.
    const links = pdf.locator('[data-page="1"] [data-testid=pdf-link]');
    await until(async () => (await links.count()) === 2, 'the page’s links');
    await links.first().click();
    await until(() => core.commands('open_external').length === 1, 'the address opened');
    assert.equal(core.commands('open_external')[0].args.url, 'https://example.com/manual');
    await links.nth(1).click();
    await pdf.locator('[data-page="2"][data-drawn=true]').waitFor();
    assert.equal(core.commands('open_external').length, 1);
    assert.equal(await page.evaluate(() => window.__hostile), undefined);
    // Bytes that aren't a document say so.
    await row('docs/broken.pdf').click();
    await page.getByRole('alert').getByText('Couldn’t read this PDF.').waitFor();

    // A regular expression that doesn't compile marks the field and sends no search.
    await page.keyboard.press('Control+Shift+F');
    const field = page.getByTestId('search-field');
    await field.waitFor();
    await page.getByRole('button', { name: 'Use regular expression' }).click();
    await field.fill('(');
    assert.equal(await field.getAttribute('aria-invalid'), 'true');
    await field.fill('(a');
    await field.fill('export');
    await until(() => core.commands('checkout_search').length >= 1, 'the valid search');
    assert.deepEqual(core.commands('checkout_search').map((c) => c.args.options.pattern), ['export']);

    // Arrow keys choose a result and Enter opens its file at the line, with the match selected in the editor.
    await page.getByRole('button', { name: 'Use regular expression' }).click();
    await until(async () => (await page.getByTestId('search-summary').innerText()).startsWith('2 results'), 'two results');
    await field.press('ArrowDown');
    await field.press('Enter');
    const hit = [...files.disk].sort().filter(([, text]) => text.includes('export'))[1];
    await until(async () => (await viewer.getAttribute('data-path')) === hit[0], 'the chosen file');
    await page.locator('.cm-content:focus').waitFor();
    assert.equal(await page.evaluate(() => getSelection()?.toString()), 'export');

    assert.deepEqual(errors, []);
    assert.deepEqual(core.problems, []);
  }));
