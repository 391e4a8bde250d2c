// The application frame of the built interface in Chromium against the fake core: the sidebar on either side, the
// switcher's keys, the mouse's back button, the power screen holding back keys, a link's toast, the shell in each
// colour scheme, the command palette and the rebinding of a shortcut.
import { join } from 'node:path';
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { installFakeCore } from './fake-core.mjs';
import { acme, fakeService, gotoWithStorage, servedDist, shots, until, user, withBrowser } from './harness.mjs';

const site = servedDist();

const workspaces = ['Main', 'Design', 'Billing', 'Data', 'Docs', 'Infra', 'Mobile'].map((name, i) => ({
  id: `wsp_${i + 1}`, name, slug: name.toLowerCase(), document_hold: null,
}));
const detail = (id, state) => ({
  id, name: `Workstation ${id}`, state, ready_at: '2026-12-16T08:00:00Z', desired_state: state === 'STOPPED' ? 'STOPPED' : 'RUNNING',
  allowed_actions: ['start', 'stop'], cpu: 8, memory_gib: 32, disk_gib: 128, image: 'ubuntu-24.04',
});

function service(states) {
  const routes = {
    'GET /v1/me': {
      role: 'developer', user, memberships: [acme],
      organization: { id: 'org_a', name: 'Acme', slug: 'acme', infrastructure: 'quarn_cloud', region: 'eu', active_regions: ['eu'], release_channel: 'stable' },
      workspaces,
    },
    'GET /v1/me/memberships': { memberships: [acme] },
  };
  workspaces.forEach((w, i) => {
    const id = `wst_${i + 1}`;
    routes[`GET /v1/workspaces/${w.id}/workstations`] = { members: [{ user_id: 'usr_1', workstation: { id }, workstation_request: null }] };
    routes[`GET /v1/workstations/${id}`] = () => detail(id, states[id] ?? 'READY');
    routes[`GET /v1/workspaces/${w.id}/notice`] = { enabled: false, version: 0, workspace_id: w.id, organization_id: 'org_a' };
  });
  return fakeService(routes);
}

async function open(context, states = {}, answers = {}) {
  const svc = service(states);
  const core = await installFakeCore(context, {
    answers: {
      auth_restore: { signed_in: true, reconnecting: false, method: 'browser', user: null },
      set_organization: (args) => {
        svc.organization = args.organization;
        return { ok: true, v: 1 };
      },
      api: (args, caller) => svc.answer(args, caller),
      ...answers,
    },
  });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await gotoWithStorage(page, `${site.url}/index.html`, {
    'quarn:organization': 'org_a',
    'quarn:setup-done': JSON.stringify(workspaces.map((_, i) => `wst_${i + 1}`)),
    'quarn:theme-reset': 'quarn-default-2026-11',
  });
  await page.getByTestId('sidebar').waitFor();
  return { page, core, svc, errors };
}

const mod = 'Control';

test('the sidebar moves to either side, and the shell reads in both schemes', async () =>
  withBrowser(async (context) => {
    const { page, errors } = await open(context);
    const side = () => page.evaluate(() => {
      const s = document.querySelector('[data-testid=sidebar]').getBoundingClientRect();
      return s.left < window.innerWidth / 2 ? 'left' : 'right';
    });
    assert.equal(await side(), 'left');
    await page.screenshot({ path: join(shots, 'frame-dark.png') });
    await page.getByTitle('Sidebar view').click();
    await page.getByRole('menuitem', { name: 'Move sidebar to the right' }).click();
    await until(async () => (await side()) === 'right', 'the sidebar on the right');
    // The choice is saved with the appearance and holds at the next load, in the light scheme too.
    await page.evaluate(() => {
      const a = JSON.parse(localStorage.getItem('quarn:appearance'));
      localStorage.setItem('quarn:appearance', JSON.stringify({ ...a, theme: 'github-light' }));
    });
    await page.reload();
    await page.getByTestId('sidebar').waitFor();
    assert.equal(await side(), 'right');
    assert.equal(await page.evaluate(() => document.documentElement.dataset.scheme), 'light');
    await page.screenshot({ path: join(shots, 'frame-light.png') });
    assert.deepEqual(errors, []);
  }));

test('the switcher lists five, moves without wrapping, and Enter switches; the mouse goes back', async () =>
  withBrowser(async (context) => {
    const { page, errors } = await open(context);
    await page.keyboard.press(`${mod}+Shift+O`);
    const switcher = page.getByTestId('workspace-switcher');
    await switcher.waitFor();
    assert.equal(await switcher.getByRole('option').count(), 5);
    await switcher.getByText('Recent', { exact: true }).waitFor();
    const highlighted = () => switcher.locator('[data-highlighted=true]').textContent();
    await page.keyboard.press('ArrowUp');
    assert.match(await highlighted(), /Main/);
    for (let i = 0; i < 6; i++) await page.keyboard.press('ArrowDown');
    assert.match(await highlighted(), /Docs/);
    await page.keyboard.type('infra');
    assert.equal(await switcher.getByRole('option').count(), 1);
    await page.keyboard.press('Enter');
    await until(async () => (await page.getByTestId('workspace-button').textContent()).includes('Infra'), 'Infra chosen');
    // The back mouse button returns to Main's place.
    await page.mouse.move(600, 400);
    await page.evaluate(() => document.dispatchEvent(new MouseEvent('mouseup', { button: 3, bubbles: true })));
    await until(async () => (await page.getByTestId('workspace-button').textContent()).includes('Main'), 'back to Main');
    assert.deepEqual(errors, []);
  }));

test('the power screen of a stopped workstation holds back keys but Mod+Q and Mod+W', async () =>
  withBrowser(async (context) => {
    const { page, errors } = await open(context, { wst_1: 'STOPPED' });
    const screen = page.getByTestId('power-screen');
    await screen.waitFor();
    assert.equal(await screen.getAttribute('data-phase'), 'stopped');
    await page.getByText('You can close QuarnOS.').waitFor();
    await page.screenshot({ path: join(shots, 'frame-power-stopped.png') });
    const seen = await page.evaluate(() => {
      const got = [];
      document.addEventListener('keydown', (e) => got.push(`${e.ctrlKey ? 'ctrl+' : ''}${e.key}:${e.defaultPrevented}`));
      for (const [k, c] of [['k', true], ['b', true], ['q', true], ['w', true], ['x', false]]) {
        const e = new KeyboardEvent('keydown', { key: k, ctrlKey: c, bubbles: true, cancelable: true });
        document.body.dispatchEvent(e);
        got.push(`sent ${k}:${e.defaultPrevented}`);
      }
      return got;
    });
    // Only Ctrl+Q and Ctrl+W reach the document; Ctrl+K and Ctrl+B are stopped and their default prevented.
    assert.deepEqual(seen, ['sent k:true', 'sent b:true', 'ctrl+q:false', 'sent q:false', 'ctrl+w:false', 'sent w:false', 'sent x:false']);
    assert.equal(await page.getByTestId('sidebar').count(), 1);
    assert.deepEqual(errors, []);
  }));

test("a stop answered 503 is uncertain, and a link to another organization's workspace says so", async () =>
  withBrowser(async (context) => {
    const link = { kind: 'open', workspace_id: 'wsp_other', url: 'https://git.example/acme/app/pull/7' };
    const { page, svc, errors } = await open(context, {}, { take_deep_link: link });
    await page.getByText('Workspace not found in this organization').waitFor();
    await page.getByText('git.example/acme/app/pull/7').waitFor();
    svc.routes['POST /v1/workstations/wst_1/stop'] = { status: 503, body: { error: { code: 'unavailable', message: 'The service is busy.' } } };
    await page.getByTestId('workstation-button').getByRole('button').click();
    await page.getByRole('menuitem', { name: 'Stop workstation' }).click();
    const screen = page.getByTestId('power-screen');
    await until(async () => (await screen.count()) === 1 && (await screen.getAttribute('data-phase')) === 'failed', 'uncertain');
    await page.getByText("Couldn't confirm workstation status").waitFor();
    await page.getByText('The service is busy.').waitFor();
    await page.screenshot({ path: join(shots, 'frame-power-uncertain.png') });
    // Checking again reads the workstation: it runs, so the request is dropped and the screen goes.
    await page.getByRole('button', { name: 'Check status again' }).click();
    await until(async () => (await screen.count()) === 0, 'the screen gone');
    assert.equal(svc.paths('POST').filter((p) => p.endsWith('/stop')).length, 1);
    assert.deepEqual(errors, []);
  }));

test('Mod+K searches everything: ">" for commands, Backspace back to All, and what ran last under "Recent"', async () =>
  withBrowser(async (context) => {
    const { page, errors } = await open(context);
    const palette = page.getByTestId('command-palette');
    const sidebar = page.getByTestId('sidebar');
    // A keyed command runs and is remembered.
    await page.keyboard.press(`${mod}+B`);
    await until(async () => (await sidebar.count()) === 0, 'the sidebar hidden');
    await page.keyboard.press(`${mod}+K`);
    await palette.waitFor();
    const headings = () => palette.locator('h4').allTextContents();
    assert.equal((await headings())[0], 'Recent');
    assert.equal(await palette.locator('[data-highlighted=true]').getAttribute('data-entry'), 'view.sidebar');
    await page.keyboard.type('>side');
    assert.deepEqual(await headings(), ['Commands']);
    const first = palette.getByRole('option').first();
    assert.match(await first.textContent(), /^Toggle sidebarView/);
    assert.equal((await first.locator('b').allTextContents()).join(''), 'side');
    await page.screenshot({ path: join(shots, 'frame-palette.png') });
    for (let i = 0; i < 4; i++) await page.keyboard.press('Backspace');
    assert.equal(await palette.getByRole('button', { name: 'Commands' }).getAttribute('aria-pressed'), 'true');
    await page.keyboard.press('Backspace');
    assert.equal(await palette.getByRole('button', { name: 'All' }).getAttribute('aria-pressed'), 'true');
    await page.keyboard.type('nothing like this');
    await palette.getByText('No results for “nothing like this”').waitFor();
    // Running from the palette closes it first; the sidebar is back.
    await page.locator('[data-testid=command-palette] input').fill('toggle sidebar');
    await page.keyboard.press('Enter');
    await until(async () => (await palette.count()) === 0 && (await sidebar.count()) === 1, 'run from the palette');
    assert.deepEqual(errors, []);
  }));

test('a plain-letter shortcut stays out of text fields, and a shortcut is rebound in the settings', async () =>
  withBrowser(async (context) => {
    const { page, errors } = await open(context);
    const sidebar = page.getByTestId('sidebar');
    await page.evaluate(() => localStorage.setItem('quarn:key-overrides', JSON.stringify({ state: { keysById: { 'view.sidebar': 'b' } }, version: 0 })));
    await page.reload();
    await sidebar.waitFor();
    await page.keyboard.press(`${mod}+Shift+O`);
    await page.getByTestId('workspace-switcher').waitFor();
    await page.keyboard.press('b');
    assert.equal(await sidebar.count(), 1);
    await page.keyboard.press('Escape');
    await page.evaluate(() => document.activeElement?.blur());
    await page.keyboard.press('b');
    await until(async () => (await sidebar.count()) === 0, 'b hides the sidebar outside a field');
    await page.keyboard.press('b');
    await sidebar.waitFor();

    await page.getByTestId('help-menu').getByRole('button').click();
    await page.getByRole('menuitem', { name: 'Keyboard shortcuts' }).click();
    const section = page.getByTestId('shortcuts');
    await section.getByRole('heading', { name: 'Shortcuts' }).waitFor();
    const row = section.locator('[data-command="view.sidebar"]');
    await row.getByRole('button', { name: 'B', exact: true }).click();
    await row.getByText('Press keys…').waitFor();
    for (const [keys, said] of [[`${mod}+C`, 'Reserved'], [`${mod}+K`, 'Used by Search everything']]) {
      await page.keyboard.press(keys);
      await row.getByText(said).waitFor();
    }
    // A plain letter is no shortcut; the settings screen stays, listening.
    await page.keyboard.press('x');
    await page.keyboard.press(`${mod}+Shift+B`);
    await row.getByRole('button', { name: 'Ctrl+Shift+B' }).waitFor();
    await page.screenshot({ path: join(shots, 'frame-shortcuts.png') });
    const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('quarn:key-overrides')).state.keysById);
    assert.deepEqual(stored, { 'view.sidebar': 'shift+mod+b' });
    await page.getByRole('button', { name: '‹ Back to app' }).click();
    await page.keyboard.press(`${mod}+Shift+B`);
    await until(async () => (await sidebar.count()) === 0, 'the new shortcut hides the sidebar');
    assert.deepEqual(errors, []);
  }));
