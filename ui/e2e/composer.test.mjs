// The new-session composer of the built interface in Chromium against the fake core: the file limit of a drop, the
// raw-body upload with its headers, and which Enter sends.
import { join } from 'node:path';
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { installFakeCore } from './fake-core.mjs';
import { manualPdf } from './pdf-fixture.mjs';
import { acme, fakeService, servedDist, shots, until, user, withBrowser } from './harness.mjs';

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
async function home(context, { sendKey, answers = {} } = {}) {
  const service = fakeService({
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
  await page.goto(`${site.url}/index.html`);
  await page.evaluate((key) => {
    localStorage.setItem('quarn:organization', 'org_a');
    localStorage.setItem('quarn:setup-done', JSON.stringify(['wst_1']));
    if (key) localStorage.setItem('quarn:send-key', JSON.stringify({ sendKey: key }));
  }, sendKey ?? null);
  await page.reload();
  await page.getByTestId('composer-editor').waitFor();
  return { page, core, errors };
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
