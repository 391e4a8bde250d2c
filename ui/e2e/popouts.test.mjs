// Panel windows of the built interface in Chromium: each window is a page of one context, and the framework's
// window and event commands are played by a Node-side bus between them.
import { join } from 'node:path';
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { installFakeCore } from './fake-core.mjs';
import { fakeService, servedDist, shots, until, user, windowsBus, withBrowser } from './harness.mjs';

const site = servedDist();

const membership = (id, name) => ({
  organization_id: id, name, slug: name.toLowerCase(), avatar: null, role: 'developer', sso_required: false, sso_organization_id: null,
});
const memberships = [membership('org_a', 'Acme'), membership('org_b', 'Beta')];
const signedIn = { signed_in: true, reconnecting: false, method: 'browser', user: null };
const panelUrl = (tab) => `index.html?view=panel&chat=dsc_1&tab=${tab}&session=wst_1%3Asess`;
const panels = (detached) => JSON.stringify({
  version: 2,
  state: {
    panels: { 'wst_1:sess': { tabs: Object.entries(detached).map(([id, to]) => ({ id, kind: 'terminal', ...(to ? { detachedTo: to } : {}) })), activeId: null, visited: [] } },
    views: {},
    chosenWidthPx: null,
  },
});
const detachedNow = (page) =>
  page.evaluate(() => Object.fromEntries(JSON.parse(localStorage.getItem('quarn:session-panels')).state.panels['wst_1:sess'].tabs.map((t) => [t.id, t.detachedTo ?? null])));

// `meFor(organization, caller)` answers "/v1/me" with the organization it reports.
async function windows(context, { meFor, workstation = null }) {
  let generation = 0;
  const service = fakeService({
    'GET /v1/me/memberships': { memberships },
    'GET /v1/me': (_body, caller) => {
      const id = meFor(service.organization, caller);
      const open = memberships.find((m) => m.organization_id === id);
      return {
        role: 'developer',
        user,
        organization: open && { id: open.organization_id, name: open.name, slug: open.slug, infrastructure: 'quarn_cloud', region: 'eu', active_regions: ['eu'] },
        memberships,
        workspaces: [{ id: 'wsp_1', name: 'Main', slug: 'main', document_hold: null }],
      };
    },
    'GET /v1/workspaces/wsp_1/workstations': { members: [{ user_id: 'usr_1', workstation: workstation && { id: workstation.id }, workstation_request: null }] },
    ...(workstation ? { 'GET /v1/workstations/wst_1': workstation } : {}),
  });
  const bus = windowsBus(context, site);
  const core = await installFakeCore(context, {
    answers: {
      ...bus.answers,
      auth_restore: signedIn,
      set_organization: (args, caller) => {
        if (caller.label !== 'main') return { ok: false, v: 'Only the main window opens organizations.' };
        service.organization = args.organization;
        return { ok: true, v: ++generation };
      },
      api: (args, caller) => service.answer(args, caller),
    },
  });
  return { service, bus, core };
}

test('a switch closes only the panel window that could not follow, and says so', async () =>
  withBrowser(async (context) => {
    // The second panel window keeps seeing Acme after the switch, so its reload cannot confirm Beta.
    const { bus, core } = await windows(context, {
      meFor: (open, caller) => (caller.label === 'popout-2' && open === 'org_b' ? 'org_a' : open),
    });
    const main = await bus.open('main', 'index.html', { 'quarn:organization': 'org_a' });
    await main.getByRole('button', { name: 'Beta, Developer' }).waitFor();
    const first = await bus.open('popout-1', panelUrl('t1'));
    const second = await bus.open('popout-2', panelUrl('t2'));
    // Written by a panel window, so that the main window hears of it as another window's write.
    await first.evaluate((v) => localStorage.setItem('quarn:session-panels', v), panels({ t1: 'popout-1', t2: 'popout-2', t3: null }));
    for (const page of [first, second]) await page.getByTestId('stage-onboarding').waitFor();

    await main.getByRole('button', { name: 'Beta, Developer' }).click();
    await main
      .locator('[data-tone]')
      .getByText('QuarnOS closed 1 separate window that could not switch to Beta. You can reopen it from the main window.', { exact: true })
      .waitFor();
    await until(() => second.isClosed(), 'the second panel window closed');
    assert.equal(first.isClosed(), false);
    assert.deepEqual(bus.destroyed, ['popout-2']);
    // The window that followed shows Beta; the tab of the closed one is back in the main window.
    await first.getByRole('button', { name: 'Beta, Developer', pressed: true }).waitFor();
    assert.deepEqual(await detachedNow(main), { t1: 'popout-1', t2: null, t3: null });
    const acks = core.calls.filter((c) => c.command === 'event.emit' && c.args.event === 'quarn:organization-acknowledged').map((c) => c.args.payload);
    assert.deepEqual(acks.map((a) => [a.label, a.isConfirmed]).sort(), [['popout-1', true], ['popout-2', false]]);
    assert.equal(new Set(acks.map((a) => a.generation)).size, 1);
    await main.screenshot({ path: join(shots, 'popouts-switch-main.png') });
    assert.deepEqual(core.problems, []);
  }));

test('a ready panel window shows its tabs and "Move back" returns every one of them', async () =>
  withBrowser(async (context) => {
    const workstation = { id: 'wst_1', state: 'RUNNING', ready_at: '2026-12-16T08:00:00Z' };
    const { bus, core } = await windows(context, { meFor: (open) => open, workstation });
    const main = await bus.open('main', 'index.html');
    await main.evaluate(
      ([tabs]) => {
        localStorage.setItem('quarn:organization', 'org_a');
        localStorage.setItem('quarn:setup-done', JSON.stringify(['wst_1']));
        localStorage.setItem('quarn:session-panels', tabs);
      },
      [panels({ t1: 'popout-1', t2: 'popout-1', t3: 'popout-gone' })],
    );
    const panel = await bus.open('popout-1', panelUrl('t1'));
    // The main window starts again (as after a crash): marks of windows that are gone are cleared.
    await main.reload();
    await main.getByTestId('stage-ready').waitFor();
    await until(async () => (await detachedNow(main)).t3 === null, 'the stale mark cleared');
    await panel.getByTestId('panel-frame').waitFor();
    assert.equal(await panel.getByRole('tab').count(), 2);
    await panel.screenshot({ path: join(shots, 'popouts-panel-frame.png') });
    await panel.getByRole('button', { name: 'Move back' }).click();
    await until(() => panel.isClosed(), 'the panel window closed');
    assert.deepEqual(await detachedNow(main), { t1: null, t2: null, t3: null });
    assert.deepEqual(bus.destroyed, ['popout-1']);
    assert.deepEqual(core.problems, []);
  }));
