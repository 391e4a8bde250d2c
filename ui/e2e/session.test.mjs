// Boot, sign-in, organizations, onboarding and setup of the built interface in Chromium, against the fake core
// and a scripted fake service.
import { join } from 'node:path';
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { installFakeCore } from './fake-core.mjs';
import { deferred, fakeService, gotoWithStorage, servedDist, shots, until, withBrowser } from './harness.mjs';

const site = servedDist();

const membership = (id, name, role = 'developer') => ({
  organization_id: id, name, slug: name.toLowerCase(), avatar: null, role, sso_required: false, sso_organization_id: null,
});
const A = membership('org_a', 'Acme');
const B = membership('org_b', 'Beta');
const user = { id: 'usr_1', email: 'ada@example.com', name: 'Ada Lovelace', avatar: null, avatar_is_chosen: false };
const organizationOf = (m) => ({ id: m.organization_id, name: m.name, slug: m.slug, infrastructure: 'quarn_cloud', region: 'eu', active_regions: ['eu'] });
const signedIn = { signed_in: true, reconnecting: false, method: 'browser', user: null };

// A member of `memberships`; "/v1/me" answers for the organization the core has open.
function member(memberships, extra = {}) {
  let generation = 0;
  const service = fakeService({
    'GET /v1/me/memberships': { memberships },
    'GET /v1/me': () => {
      const open = memberships.find((m) => m.organization_id === service.organization);
      return {
        role: open?.role ?? 'developer',
        user,
        organization: open ? organizationOf(open) : null,
        memberships,
        workspaces: open ? [{ id: `wsp_${open.slug}`, name: `${open.name} workspace`, slug: 'main', document_hold: null }] : [],
      };
    },
    ...extra,
  });
  const core = {
    set_organization: (args) => {
      service.organization = args.organization;
      return { ok: true, v: ++generation };
    },
    api: (args, caller) => service.answer(args, caller),
    sign_out: null,
    sign_in_cancel: null,
  };
  return { service, core };
}

async function start(context, answers, stored = {}) {
  const core = await installFakeCore(context, { answers });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await gotoWithStorage(page, `${site.url}/index.html`, stored);
  return { core, page, errors };
}

const savedOrganization = (id, name) => ({
  'quarn:organization': id,
  'quarn:organization-name': JSON.stringify({ id, name }),
});
const toast = (page, text) => page.locator('[data-tone]').getByText(text, { exact: true });

test('a saved organization the member left: the only one left opens, with a notice', async () =>
  withBrowser(async (context) => {
    const { service, core: answers } = member([B]);
    const { core, page, errors } = await start(context, { ...answers, auth_restore: signedIn }, savedOrganization('org_gone', 'Acme'));
    await toast(page, 'You can no longer open Acme. You are now in Beta.').waitFor();
    await page.getByTestId('stage-onboarding').waitFor();
    assert.equal(await page.evaluate(() => localStorage.getItem('quarn:organization')), 'org_b');
    assert.equal(service.organization, 'org_b');
    assert.deepEqual(core.problems, []);
    assert.deepEqual(errors, []);
  }));

test('two memberships and no saved organization give the chooser; choosing opens that one', async () =>
  withBrowser(async (context) => {
    const { service, core: answers } = member([A, B]);
    const { core, page } = await start(context, { ...answers, auth_restore: signedIn });
    await page.getByRole('heading', { name: 'Which organization do you want to open?' }).waitFor();
    // The core was told that no organization is open.
    assert.deepEqual(core.commands('set_organization').map((c) => c.args), [{ organization: null }]);
    await page.getByRole('button', { name: 'Beta' }).click();
    await page.getByTestId('stage-onboarding').waitFor();
    assert.equal(service.organization, 'org_b');
    assert.deepEqual(core.problems, []);
  }));

test('"Check again" pressed twice: the second opening wins and the first one\'s late answer changes nothing', async () =>
  withBrowser(async (context) => {
    // No membership yet; the second press comes after the member accepted an invitation to Acme.
    const memberships = [];
    const firstHeld = deferred();
    let asked = 0;
    let firstAnswered = false;
    const { service, core: answers } = member(memberships, {
      'GET /v1/me/memberships': async () => {
        asked += 1;
        if (asked === 2) {
          await firstHeld.promise;
          firstAnswered = true;
          return { memberships: [] };
        }
        return { memberships };
      },
      'GET /v1/workspaces/wsp_acme/notice': { status: 404, body: { error: { code: 'not_found', message: 'No notice.' } } },
      'GET /v1/workspaces/wsp_acme/workstations': { members: [] },
    });
    const { core, page, errors } = await start(context, { ...answers, auth_restore: signedIn });
    await page.getByRole('heading', { name: 'No organization' }).waitFor();

    await page.getByRole('button', { name: 'Check again' }).click();
    await until(() => asked === 2, 'the first opening to ask for the memberships');
    memberships.push(A);
    await page.getByRole('button', { name: 'Check again' }).click();
    await page.getByTestId('stage-onboarding').waitFor();

    firstHeld.resolve();
    await until(() => firstAnswered, 'the first answer to be handed over');
    // Give a stale opening the turns it would need to reach the core and the screen.
    await page.evaluate(() => new Promise((r) => setTimeout(r, 300)));
    assert.deepEqual(core.commands('set_organization').map((c) => c.args), [{ organization: null }, { organization: 'org_a' }]);
    assert.equal(service.organization, 'org_a');
    assert.equal(await page.getByTestId('stage-onboarding').count(), 1);
    assert.equal(await page.getByRole('heading', { name: 'No organization' }).count(), 0);
    assert.equal(await page.evaluate(() => localStorage.getItem('quarn:organization')), 'org_a');
    assert.deepEqual(core.problems, []);
    assert.deepEqual(errors, []);
  }));

test('a 401 from a service call signs out silently and keeps the remembered organizations', async () =>
  withBrowser(async (context) => {
    let expired = false;
    const { core: answers } = member([A, B], {
      'GET /v1/workspaces/wsp_acme/workstations': () =>
        expired ? { status: 401, body: { error: { code: 'unauthorized', message: 'Session expired.' } } } : { members: [] },
    });
    const { core, page } = await start(context, { ...answers, auth_restore: signedIn }, savedOrganization('org_a', 'Acme'));
    await page.getByTestId('stage-onboarding').waitFor();
    expired = true;
    await page.getByRole('button', { name: 'Check again' }).click().catch(() => {});
    // The window's focus asks again.
    await page.evaluate(() => window.__core.__deliver([['window:focus-changed', false], ['window:focus-changed', true]]));
    await page.getByRole('heading', { name: 'Which organization are you signing in to?' }).waitFor();
    assert.equal(await page.getByRole('button', { name: 'Acme' }).count(), 1);
    assert.equal(await page.getByRole('button', { name: 'Beta' }).count(), 1);
    assert.equal(core.commands('sign_out').length, 1);
    const kept = await page.evaluate(() => JSON.parse(localStorage.getItem('quarn:remembered-organizations')));
    assert.deepEqual(kept.organizations.map((o) => o.organization_id), ['org_a', 'org_b']);
    await page.screenshot({ path: join(shots, 'session-signed-out-remembered.png') });
    assert.deepEqual(core.problems, []);
  }));

// A 200 by 100 picture: red, then green in the middle 100 by 100, then blue.
async function threeBands(page) {
  const dataUrl = await page.evaluate(() => {
    const c = document.createElement('canvas');
    c.width = 200;
    c.height = 100;
    const g = c.getContext('2d');
    for (const [x, colour] of [[0, '#ff0000'], [50, '#00ff00'], [150, '#0000ff']]) {
      g.fillStyle = colour;
      g.fillRect(x, 0, x === 50 ? 100 : 50, 100);
    }
    return c.toDataURL('image/png');
  });
  return Buffer.from(dataUrl.split(',')[1], 'base64');
}

test('the road from signed out to ready: sign-in, chooser, onboarding making the workstation, setup, ready', async () =>
  withBrowser(async (context) => {
    const finish = deferred();
    const workstation = { id: 'wst_1', state: 'PROVISIONING', ready_at: null, cpu: 4, memory_gib: 16, disk_gib: 64, image: 'ubuntu-24.04', status_message: 'Preparing the disk' };
    let created = 0;
    const { service, core: answers } = member([A, B], {
      'GET /v1/workspaces/wsp_beta/notice': { status: 404, body: { error: { code: 'not_found', message: 'No notice.' } } },
      'GET /v1/workspaces/wsp_beta/workstations': () => ({
        members: [{ user_id: 'usr_1', workstation: created ? { id: 'wst_1' } : null, workstation_request: null }],
      }),
      'POST /v1/workspaces/wsp_beta/workstations': () => (created++, { status: 201, body: { id: 'wst_1' } }),
      'GET /v1/workstations/wst_1': () => workstation,
      'GET /v1/workspaces/wsp_beta/ai/tools': { tools: [] },
      'PUT /v1/me/avatar': {},
    });
    let key = { name: 'laptop', fingerprint: null, registered: false };
    const { core, page, errors } = await start(context, {
      ...answers,
      sign_in_start: { id: 'sgn_1', user_code: 'QRN-4821', verification_url: 'https://app.test.example/device?code=QRN-4821' },
      sign_in_finish: () => finish.promise,
      device_ssh_key: () => ({ ok: true, v: key }),
      register_device_ssh_key: () => ((key = { ...key, fingerprint: 'SHA256:abc', registered: true }), { ok: true, v: key }),
    });

    await page.getByRole('heading', { name: 'Sign in to QuarnOS' }).waitFor();
    assert.deepEqual(service.calls, []);
    await page.screenshot({ path: join(shots, 'road-sign-in.png') });
    await page.getByRole('button', { name: 'Continue with browser' }).click();
    await page.getByText('QRN-4821', { exact: true }).waitFor();
    await page.screenshot({ path: join(shots, 'road-sign-in-pending.png') });
    finish.resolve({ ok: true, v: signedIn });

    await page.getByRole('heading', { name: 'Which organization do you want to open?' }).waitFor();
    await page.screenshot({ path: join(shots, 'road-chooser.png') });
    await page.getByRole('button', { name: 'Beta' }).click();

    // A developer without a workstation: one is made by itself, once.
    await page.getByText('Preparing the disk').waitFor();
    assert.equal(created, 1);
    assert.equal(await page.getByRole('heading', { name: 'Beta workspace' }).count(), 1);
    assert.equal(await page.getByText('4 vCPU · 16 GiB · 64 GiB disk · ubuntu-24.04').count(), 1);
    assert.equal(await page.getByText('Welcome, Ada').count(), 1);
    assert.equal(await page.getByRole('button', { name: 'Beta, Developer' }).count(), 1);
    await page.screenshot({ path: join(shots, 'road-onboarding.png') });
    workstation.state = 'BOOTSTRAPPING';
    workstation.ready_at = '2026-12-16T08:00:00Z';

    // Setup: the profile (no avatar chosen yet), then the SSH key.
    await page.getByRole('heading', { name: 'Your profile' }).waitFor({ timeout: 10000 });
    assert.equal(created, 1);
    await page.getByTestId('avatar-file').setInputFiles({ name: 'wide.png', mimeType: 'image/png', buffer: await threeBands(page) });
    await page.getByTestId('avatar-preview').waitFor();
    await page.getByRole('button', { name: 'Continue' }).click();
    await page.getByText('No key').waitFor();
    const sent = service.calls.find((c) => c.method === 'PUT' && c.path === '/v1/me/avatar').body.avatar;
    // The centred square at 128 pixels: green through, no red or blue from the sides.
    const picture = await page.evaluate(async (src) => {
      const img = new Image();
      img.src = src;
      await img.decode();
      const c = document.createElement('canvas');
      c.width = img.width;
      c.height = img.height;
      const g = c.getContext('2d');
      g.drawImage(img, 0, 0);
      const px = (x, y) => Array.from(g.getImageData(x, y, 1, 1).data);
      return { width: img.width, height: img.height, corners: [px(0, 0), px(127, 0), px(0, 127), px(127, 127), px(64, 64)] };
    }, sent);
    assert.equal(picture.width, 128);
    assert.equal(picture.height, 128);
    for (const [r, g, b, a] of picture.corners) assert.ok(r < 16 && g > 240 && b < 16 && a === 255, `pixel ${[r, g, b, a]}`);
    assert.ok(service.calls.some((c) => c.method === 'POST' && c.path === '/v1/me/avatar/keep') === false);
    await page.screenshot({ path: join(shots, 'road-setup-ssh-key.png') });
    await page.getByRole('button', { name: 'Create SSH key' }).click();
    await page.getByText('Registered', { exact: true }).waitFor();
    await page.getByRole('button', { name: 'Continue' }).click();

    await page.getByTestId('stage-ready').waitFor();
    assert.deepEqual(await page.evaluate(() => JSON.parse(localStorage.getItem('quarn:setup-done'))), ['wst_1']);
    await page.screenshot({ path: join(shots, 'road-ready.png') });
    assert.deepEqual(core.problems, []);
    assert.deepEqual(errors, []);
  }));
