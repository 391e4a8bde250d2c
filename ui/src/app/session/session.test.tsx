import 'fake-indexeddb/auto';
import { QueryClientProvider } from '@tanstack/react-query';
import { renderToStaticMarkup } from 'react-dom/server';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { offlineNotice } from '../../api/offline';
import { callRoute, routes } from '../../api/routes';
import { queryClient } from '../../state/query-client';
import { storageKeys } from '../../state/storage-keys';
import { fakeCore } from '../../test/fake-host';
import { installStorage, type MemoryStorage } from '../../test/fake-storage';
import { BootView } from '../boot/BootView';
import { setPanelWindows, noPanelWindows } from './hooks';
import { boot, bootRetryMs, followPageEvents, selectOrganization, sessionEnv, signIn, cancelSignIn, signOut } from './session';
import { appStore, initialApp, initialOrganization, organizationStore } from './stores';
import { toasts } from './toasts';

type Answer = unknown | ((args: any) => unknown);
type ApiReply = { status: number; body: unknown } | Promise<{ status: number; body: unknown }>;

const membership = (id: string, name: string) => ({
  organization_id: id,
  name,
  slug: name.toLowerCase(),
  avatar: null,
  role: 'developer',
  sso_required: false,
  sso_organization_id: null,
});
const A = membership('org-a', 'Acme');
const B = membership('org-b', 'Beta');
const user = { id: 'user-1', email: 'ada@example.com', name: 'Ada' };
const meIn = (org: { organization_id: string; name: string } | null, memberships = [A, B]) => ({
  user,
  organization: org && { id: org.organization_id, name: org.name },
  memberships,
  workspaces: [{ id: 'ws-main' }],
});

let storage: MemoryStorage;
let core: Record<string, Answer>;
let api: Record<string, (body: unknown) => ApiReply>;
let stopEvents: () => void;

function script(answers: Record<string, Answer>, routesAnswers: Record<string, (body: unknown) => ApiReply>) {
  core = {
    app_config: { api_url: 'https://api.test', dashboard_url: 'https://dash.test' },
    auth_restore: { signed_in: true, reconnecting: false, method: 'browser', user: null },
    set_organization: 1,
    sign_out: null,
    sign_in_cancel: null,
    telemetry_event: null,
    ...answers,
  };
  api = routesAnswers;
}

beforeEach(() => {
  storage = installStorage();
  appStore.set(initialApp);
  organizationStore.set(initialOrganization);
  toasts.set({ items: [] });
  offlineNotice.set({ offline: null });
  queryClient.clear();
  setPanelWindows(noPanelWindows);
  sessionEnv.desktop = true;
  sessionEnv.panel = false;
  script({}, {});
  fakeCore.answer = async (command, args) => {
    if (command === 'api') {
      const { method, path } = args as { method: string; path: string };
      const reply = api[`${method} ${path}`];
      if (!reply) throw { kind: 'refused', message: `The app doesn't call ${method} ${path}.` };
      const { status, body } = await reply(args);
      return { status, body, organization: organizationStore.get().selectedOrganizationId };
    }
    if (!(command in core)) throw `no answer for ${command}`;
    const answer = core[command];
    return typeof answer === 'function' ? (answer as (a: unknown) => unknown)(args) : answer;
  };
  stopEvents = followPageEvents();
});

afterEach(() => {
  stopEvents();
  fakeCore.reset();
  vi.useRealTimers();
});

const ok = (body: unknown) => () => ({ status: 200, body });
const screen = () =>
  renderToStaticMarkup(
    <QueryClientProvider client={queryClient}>
      <BootView />
    </QueryClientProvider>,
  );
const toastTitles = () => toasts.get().items.map((t) => t.title);
const settle = () => new Promise((r) => setTimeout(r, 0));

describe('boot', () => {
  it('goes straight to the sign-in screen when no session is stored, without calling the service', async () => {
    script({ auth_restore: { signed_in: false, reconnecting: false, method: null, user: null } }, {});
    await boot();
    expect(appStore.get().phase).toBe('signed_out');
    expect(fakeCore.commands('api')).toEqual([]);
    const html = screen();
    expect(html).toContain('Sign in to QuarnOS');
    expect(html).toContain('Continue with browser');
    expect(html).toContain('Accept invitation');
    // Nothing loads, so nothing turns.
    expect(html).not.toContain('spinner');
  });

  it('outside the desktop offers no sign-in and calls no command', async () => {
    sessionEnv.desktop = false;
    await boot();
    expect(appStore.get().phase).toBe('signed_out');
    expect(fakeCore.calls).toEqual([]);
    expect(screen()).toContain('Sign-in is available in the QuarnOS desktop app.');
  });

  it('shows the offline notice with Retry, no spinner, and boots again after 5 s', async () => {
    vi.useFakeTimers();
    let offline = true;
    script({}, {
      'GET /v1/me/memberships': () => {
        if (offline) throw { kind: 'offline', message: 'QuarnOS is unreachable. Check your connection.' };
        return { status: 200, body: [A] };
      },
      'GET /v1/me': ok(meIn(A, [A])),
    });
    fakeCore.answer = ((inner) => async (command: string, args: unknown) => {
      if (command === 'api' && offline && (args as { path: string }).path === '/v1/me/memberships')
        throw { kind: 'offline', message: 'QuarnOS is unreachable. Check your connection.' };
      return inner(command, args);
    })(fakeCore.answer);
    await boot();
    expect(appStore.get().phase).toBe('booting');
    const html = screen();
    expect(html).toContain('QuarnOS is unreachable. Check your connection.');
    expect(html).toContain('Retry');
    expect(html).not.toContain('spinner');
    expect(fakeCore.commands('app_config')).toHaveLength(1);
    offline = false;
    await vi.advanceTimersByTimeAsync(bootRetryMs - 1);
    expect(fakeCore.commands('app_config')).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    await vi.waitFor(() => expect(appStore.get().phase).toBe('signed_in'));
    expect(fakeCore.commands('app_config')).toHaveLength(2);
    expect(offlineNotice.get().offline).toBeNull();
  });
});

describe('opening an organization', () => {
  it('opens the only membership when the saved organization was removed, and says so', async () => {
    storage.setItem(storageKeys.organization, 'org-gone');
    storage.setItem(storageKeys.organizationName, JSON.stringify({ id: 'org-gone', name: 'Gone Ltd' }));
    script({}, { 'GET /v1/me/memberships': ok([B]), 'GET /v1/me': ok(meIn(B, [B])) });
    await boot();
    expect(appStore.get().phase).toBe('signed_in');
    expect(toastTitles()).toEqual(['You can no longer open Gone Ltd. You are now in Beta.']);
    expect(fakeCore.commands('set_organization').map((c) => c.args)).toEqual([{ organization: 'org-b' }]);
    expect(organizationStore.get()).toMatchObject({ selectedOrganizationId: 'org-b', switching: { kind: 'ready', generation: 1 } });
    expect(storage.getItem(storageKeys.organization)).toBe('org-b');
    expect(JSON.parse(storage.getItem(storageKeys.organizationName)!)).toEqual({ id: 'org-b', name: 'Beta' });
  });

  it('gives the chooser with two memberships, still telling the core that no organization is open', async () => {
    storage.setItem(storageKeys.organization, 'org-gone');
    storage.setItem(storageKeys.organizationName, JSON.stringify({ id: 'org-gone', name: 'Gone Ltd' }));
    script({}, { 'GET /v1/me/memberships': ok([A, B]) });
    await boot();
    expect(appStore.get().phase).toBe('choose_organization');
    expect(fakeCore.commands('set_organization').map((c) => c.args)).toEqual([{ organization: null }]);
    expect(fakeCore.commands('api').map((c) => (c.args as { path: string }).path)).toEqual(['/v1/me/memberships']);
    expect(toastTitles()).toEqual(['You can no longer open Gone Ltd. Choose another organization.']);
    expect(organizationStore.get().switching).toMatchObject({ kind: 'failed', message: 'Choose an organization.' });
  });

  it('lands on "No organization" without memberships', async () => {
    script({}, { 'GET /v1/me/memberships': ok([]), 'GET /v1/me': ok(meIn(null, [])) });
    await boot();
    expect(appStore.get().phase).toBe('web_setup');
    expect(screen()).toContain('No organization');
  });

  it('lets a second request made mid-await supersede the first', async () => {
    script({}, { 'GET /v1/me/memberships': ok([A, B]), 'GET /v1/me': ok(meIn(A)) });
    await boot();
    expect(appStore.get().phase).toBe('choose_organization');
    fakeCore.calls = [];
    let releaseFirst!: () => void;
    const firstHeld = new Promise<void>((r) => (releaseFirst = r));
    let asked = 0;
    api['GET /v1/me/memberships'] = async () => {
      if (++asked === 1) await firstHeld;
      return { status: 200, body: [A, B] };
    };
    api['GET /v1/me'] = ok(meIn(B));
    const first = selectOrganization('org-a');
    await settle();
    const second = selectOrganization('org-b');
    await second;
    releaseFirst();
    await first;
    expect(fakeCore.commands('set_organization').map((c) => c.args)).toEqual([{ organization: 'org-b' }]);
    expect(organizationStore.get()).toMatchObject({ selectedOrganizationId: 'org-b', switching: { kind: 'ready' } });
    expect(appStore.get()).toMatchObject({ phase: 'signed_in', me: { organization: { id: 'org-b' } } });
    expect(storage.getItem(storageKeys.organization)).toBe('org-b');
  });

  it('refuses an answer for another organization and keeps no window of it open', async () => {
    const closeAll = vi.fn(() => Promise.resolve(2));
    setPanelWindows({ ...noPanelWindows, closeAll });
    storage.setItem(storageKeys.organization, 'org-a');
    script({}, { 'GET /v1/me/memberships': ok([A, B]), 'GET /v1/me': ok(meIn(B)) });
    await boot();
    expect(closeAll).toHaveBeenCalledTimes(1);
    expect(organizationStore.get().switching).toMatchObject({
      kind: 'failed',
      message: 'You do not belong to this organization. Choose another one.',
    });
    expect(toastTitles()).toContain(
      'QuarnOS closed 2 separate windows that could not switch to Acme. You can reopen them from the main window.',
    );
    expect(appStore.get()).toMatchObject({ phase: 'signed_out', error: 'You do not belong to this organization. Choose another one.' });
  });

  it('reopens when a call says the member left the open organization, landing in the one left', async () => {
    storage.setItem(storageKeys.organization, 'org-a');
    storage.setItem(storageKeys.organizationName, JSON.stringify({ id: 'org-a', name: 'Acme' }));
    script({}, { 'GET /v1/me/memberships': ok([A, B]), 'GET /v1/me': ok(meIn(A)) });
    await boot();
    api['GET /v1/me/memberships'] = ok([B]);
    api['GET /v1/me'] = ok(meIn(B, [B]));
    api['GET /v1/workspaces/ws-main/workstations'] = () => ({
      status: 403,
      body: { error: { code: 'not_a_member', message: 'Not a member.' } },
    });
    await expect(callRoute(routes.workstations, ['ws-main'])).rejects.toMatchObject({ code: 'not_a_member' });
    await vi.waitFor(() => expect(organizationStore.get().selectedOrganizationId).toBe('org-b'));
    await vi.waitFor(() => expect(organizationStore.get().switching.kind).toBe('ready'));
    expect(fakeCore.commands('set_organization').map((c) => c.args)).toEqual([{ organization: 'org-a' }, { organization: 'org-b' }]);
    expect(toastTitles()).toEqual(['You can no longer open Acme. You are now in Beta.']);
    expect(appStore.get().phase).toBe('signed_in');
  });

  it('asks for single sign-on when the organization requires it', async () => {
    storage.setItem(storageKeys.organization, 'org-a');
    script({}, {
      'GET /v1/me/memberships': ok([A, B]),
      'GET /v1/me': () => ({
        status: 401,
        body: { error: { code: 'sso_required', message: 'Sign in with SSO.', details: { workos_organization_id: 'org_W1' } } },
      }),
    });
    await boot();
    expect(organizationStore.get().sso).toEqual({ kind: 'sso_required', organizationId: 'org-a', workosOrganizationId: 'org_W1' });
    expect(appStore.get().phase).toBe('signed_in');
    expect(organizationStore.get().switching).toMatchObject({ kind: 'failed', message: 'Sign in through your organization to continue.' });
    // The page event of the same answer comes during the switch and does not reopen anything.
    expect(fakeCore.commands('set_organization')).toHaveLength(1);
  });
});

describe('sign-out', () => {
  async function signedIn() {
    storage.setItem(storageKeys.organization, 'org-a');
    script({}, { 'GET /v1/me/memberships': ok([A, B]), 'GET /v1/me': ok(meIn(A)) });
    await boot();
    expect(appStore.get().phase).toBe('signed_in');
  }

  it('signs out silently on a 401 and keeps the remembered organizations', async () => {
    await signedIn();
    api['GET /v1/workspaces/ws-main/workstations'] = () => ({ status: 401, body: { error: { code: 'unauthorized', message: 'Expired.' } } });
    await expect(callRoute(routes.workstations, ['ws-main'])).rejects.toMatchObject({ status: 401 });
    await vi.waitFor(() => expect(appStore.get().phase).toBe('signed_out'));
    expect(fakeCore.commands('sign_out')).toHaveLength(1);
    expect(storage.getItem(storageKeys.lastUser)).toBe('user-1');
    expect(JSON.parse(storage.getItem(storageKeys.rememberedOrganizations)!).organizations).toHaveLength(2);
    expect(organizationStore.get()).toMatchObject({ selectedOrganizationId: null, sso: { kind: 'selected' } });
    // Two remembered organizations: the sign-in screen offers them.
    expect(screen()).toContain('Which organization are you signing in to?');
  });

  it('signs out once when several calls in flight meet the 401', async () => {
    await signedIn();
    api['GET /v1/workspaces/ws-main/workstations'] = () => ({ status: 401, body: { error: { code: 'unauthorized', message: 'Expired.' } } });
    const calls = [1, 2, 3].map(() => callRoute(routes.workstations, ['ws-main']).catch(() => null));
    await Promise.all(calls);
    await vi.waitFor(() => expect(appStore.get().phase).toBe('signed_out'));
    await settle();
    expect(fakeCore.commands('sign_out')).toHaveLength(1);
  });

  it('forgets the person on an explicit sign-out', async () => {
    await signedIn();
    await signOut();
    expect(appStore.get().phase).toBe('signed_out');
    for (const key of [storageKeys.lastUser, storageKeys.rememberedOrganizations, storageKeys.organization, storageKeys.organizationName])
      expect(storage.getItem(key), key).toBeNull();
    expect(screen()).toContain('Sign in to QuarnOS');
  });
});

describe('sign-in', () => {
  it('ignores the failure of a cancelled sign-in and keeps the new one busy', async () => {
    appStore.set({ phase: 'signed_out' });
    const finishes: { reject: (e: unknown) => void; resolve: (v: unknown) => void }[] = [];
    let started = 0;
    let releaseSecondStart!: () => void;
    const secondStartHeld = new Promise<void>((r) => (releaseSecondStart = r));
    script(
      {
        sign_in_start: async () => {
          const n = ++started;
          if (n === 2) await secondStartHeld;
          return { id: `s${n}`, user_code: `CODE-${n}`, verification_url: 'https://auth.test/v' };
        },
        sign_in_finish: () => new Promise((resolve, reject) => finishes.push({ resolve, reject })),
      },
      { 'GET /v1/me/memberships': ok([A]), 'GET /v1/me': ok(meIn(A, [A])) },
    );
    const first = signIn(null, null);
    await vi.waitFor(() => expect(finishes).toHaveLength(1));
    cancelSignIn();
    const second = signIn(null, null);
    // The first finish fails while the second start is still on its way.
    finishes[0]!.reject('Sign-in cancelled.');
    await first;
    expect(appStore.get()).toMatchObject({ error: null, signingIn: true });
    releaseSecondStart();
    await vi.waitFor(() => expect(finishes).toHaveLength(2));
    expect(appStore.get().pendingSignIn?.user_code).toBe('CODE-2');
    finishes[1]!.resolve({ signed_in: true, reconnecting: false, method: 'browser', user: null });
    await second;
    expect(appStore.get()).toMatchObject({ phase: 'signed_in', signingIn: false, pendingSignIn: null, error: null });
    expect(toastTitles()).toContain('Signed in as Ada (ada@example.com)');
    expect(fakeCore.commands('sign_in_cancel')).toHaveLength(1);
  });

  it('keeps the member on the sign-in screen with the failure', async () => {
    appStore.set({ phase: 'signed_out' });
    script({ sign_in_start: () => Promise.reject('Sign-in timed out. Try again.') }, {});
    await signIn(null, null);
    expect(appStore.get()).toMatchObject({ phase: 'signed_out', signingIn: false, error: 'Sign-in timed out. Try again.' });
    expect(screen()).toContain('Sign-in timed out. Try again.');
  });
});
