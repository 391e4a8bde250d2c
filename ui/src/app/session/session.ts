// Boot, sign-in, sign-out and the opening of organizations. Only the main window opens organizations (the core
// refuses `set_organization` elsewhere); openings are serialised by tickets, and every step after an await stops
// quietly once a newer opening or a reset took its ticket.
import { ApiError } from '../../api/api-error';
import { notAMemberEvent, signedOutEvent, ssoRequiredEvent, type SsoRequiredDetail } from '../../api/page-events';
import { callRoute, routes, type Me, type Membership } from '../../api/routes';
import { callCore } from '../../core/call';
import { coreCommands } from '../../core/commands';
import { failureMessage } from '../../core/failures';
import { isDesktop, isPanelView } from '../../core/window-kind';
import { forgetCache, forgetOrganizationCache, signOutCache } from '../../state/collections';
import { scopeFromStorage, setPreferenceScope } from '../../state/preference-scope';
import { queryClient } from '../../state/query-client';
import { removeKey, storageKeys } from '../../state/storage-keys';
import { resetConnection } from '../connection/attach';
import { panelWindows, resetOrganizationStores } from './hooks';
import {
  forgetMember,
  recentWorkspaces,
  rememberMember,
  saveOrganization,
  savedOrganization,
  savedWorkspace,
  saveWorkspace,
} from './saved';
import {
  appStore,
  initialApp,
  isCurrentTicket,
  organizationStore,
  resetOrganizationStore,
  ssoEvent,
  switchEvent,
} from './stores';
import { openedNotice, texts } from './texts';
import { showToast } from './toasts';

// The window this page runs in; tests change it.
export const sessionEnv = { desktop: isDesktop, panel: isPanelView };

export const bootRetryMs = 5_000;
let retryTimer: ReturnType<typeof setTimeout> | null = null;

function cancelBootRetry(): void {
  if (retryTimer !== null) clearTimeout(retryTimer);
  retryTimer = null;
}

// One pending retry at a time: a newer one replaces the timer.
function retryBootLater(): void {
  cancelBootRetry();
  retryTimer = setTimeout(() => {
    retryTimer = null;
    void boot();
  }, bootRetryMs);
}

function isOffline(failure: unknown): boolean {
  return failure instanceof ApiError && failure.code === 'offline';
}

// An offline service is retried; anything else leaves the member on the sign-in screen with the sentence.
export function failSession(failure: unknown): void {
  if (isOffline(failure)) {
    retryBootLater();
    return;
  }
  appStore.set({ phase: 'signed_out', error: failureMessage(failure) });
}

export async function boot(): Promise<void> {
  cancelBootRetry();
  setPreferenceScope(scopeFromStorage());
  if (!sessionEnv.desktop) {
    appStore.set({ phase: 'signed_out' });
    return;
  }
  try {
    const config = await coreCommands.config();
    appStore.set({ dashboardUrl: config.dashboard_url });
    const status = await coreCommands.restore();
    if (!status.signed_in) {
      appStore.set({ phase: 'signed_out' });
      return;
    }
    appStore.set({ authMethod: status.method });
    await loadMe(null);
  } catch (failure) {
    failSession(failure);
  }
}

const fetchMe = (): Promise<Me> => callRoute(routes.me, []);
const fetchMemberships = (): Promise<Membership[]> => callRoute(routes.memberships, []);

export type OpenRequest = { kind: 'saved' } | { kind: 'chosen'; organizationId: string };
export type OpenResult =
  | { kind: 'superseded' }
  | { kind: 'choose_organization'; ticket: number; notice: string | null }
  | { kind: 'sso_required'; ticket: number }
  | { kind: 'opened'; ticket: number | null; me: Me; notice: string | null; generation: number | null };

export async function loadMe(organizationId: string | null): Promise<void> {
  if (sessionEnv.panel) {
    showOpened({ kind: 'opened', ticket: null, me: await fetchMe(), notice: null, generation: null });
    return;
  }
  showOpened(await openOrganization(organizationId ? { kind: 'chosen', organizationId } : { kind: 'saved' }));
}

function cachedMembershipName(organizationId: string): string | null {
  return appStore.get().me?.memberships.find((m) => m.organization_id === organizationId)?.name ?? null;
}

// Nothing of the previous organization stays in this window.
export function clearOrganizationState(): void {
  forgetCache(false);
  resetOrganizationStores();
  resetConnection();
  appStore.set({ workspaceId: null, recentWorkspaces: [] });
  setPreferenceScope(null);
}

function notAMember(): ApiError {
  return new ApiError(403, 'not_a_member', texts.notAMember);
}

function detailText(details: unknown, key: string): string | null {
  if (typeof details !== 'object' || details === null) return null;
  const value = (details as Record<string, unknown>)[key];
  return typeof value === 'string' ? value : null;
}

async function warnClosedWindows(count: Promise<number> | number, organizationName: string | null): Promise<void> {
  const closed = await count;
  if (closed > 0) showToast({ title: texts.closedWindows(closed, organizationName), tone: 'warn' });
}

export async function openOrganization(request: OpenRequest): Promise<OpenResult> {
  const saved = savedOrganization();
  const requestedId = request.kind === 'chosen' ? request.organizationId : (saved?.id ?? null);
  switchEvent({ type: 'begun', organizationId: requestedId });
  const ticket = organizationStore.get().switching.ticket;
  const requestedName =
    requestedId === null ? null : (cachedMembershipName(requestedId) ?? (saved?.id === requestedId ? saved.name : null));
  organizationStore.set({ openingName: requestedName });
  const superseded: OpenResult = { kind: 'superseded' };
  const current = () => isCurrentTicket(ticket);
  let openedName: string | null = null;
  try {
    panelWindows().announceSwitching();
    clearOrganizationState();
    const memberships = await fetchMemberships();
    if (!current()) return superseded;
    const belongs = requestedId !== null && memberships.some((m) => m.organization_id === requestedId);
    const choose = !belongs && memberships.length >= 2;
    const picked = belongs ? requestedId : choose ? null : (memberships[0]?.organization_id ?? null);
    openedName = memberships.find((m) => m.organization_id === picked)?.name ?? null;
    ssoEvent({ type: 'chosen' });
    organizationStore.set({ selectedOrganizationId: picked });
    clearOrganizationState();
    const generation = await coreCommands.setOrganization(picked);
    if (!current()) return superseded;
    await queryClient.cancelQueries();
    queryClient.clear();
    if (!current()) return superseded;
    switchEvent({ type: 'targeted', ticket, organizationId: picked, generation });

    let result: OpenResult;
    if (choose) {
      result = { kind: 'choose_organization', ticket, notice: requestedName ? texts.chooseAnother(requestedName) : null };
    } else {
      result = await fetchMe().then(
        (me): OpenResult => {
          if (picked !== null && me.organization?.id !== picked) throw notAMember();
          const now = me.organization
            ? { id: me.organization.id, name: me.organization.name || openedName }
            : null;
          const requested = requestedId === null ? null : { id: requestedId, name: requestedName };
          return { kind: 'opened', ticket, me, notice: openedNotice(requested, now), generation };
        },
        (failure: unknown): OpenResult => {
          if (!(failure instanceof ApiError)) throw failure;
          if (failure.code === 'not_a_member' && failure.status === 403) {
            const asked = detailText(failure.details, 'requested_organization');
            if (asked === null || asked === picked) throw notAMember();
          }
          if (failure.code === 'sso_required' && picked !== null) {
            const workos = detailText(failure.details, 'workos_organization_id');
            if (workos === null) throw failure;
            if (current())
              ssoEvent({
                type: 'required',
                organizationId: picked,
                workosOrganizationId: workos,
                selectedOrganizationId: organizationStore.get().selectedOrganizationId,
              });
            return { kind: 'sso_required', ticket };
          }
          throw failure;
        },
      );
      if (!current()) return superseded;
    }

    if (result.kind !== 'opened') {
      switchEvent({
        type: 'failed',
        ticket,
        message: result.kind === 'sso_required' ? texts.ssoToContinue : texts.chooseAnOrganization,
      });
      await warnClosedWindows(panelWindows().closeAll(), openedName);
      return result;
    }
    const unconfirmed = await panelWindows().announceChange(generation, picked);
    if (current()) {
      switchEvent({ type: 'completed', ticket });
      await warnClosedWindows(unconfirmed, result.me.organization?.name || openedName);
    }
    return result;
  } catch (failure) {
    if (current()) {
      switchEvent({ type: 'failed', ticket, message: failureMessage(failure) });
      await warnClosedWindows(panelWindows().closeAll(), openedName);
    }
    throw failure;
  }
}

export function showOpened(result: OpenResult): void {
  if (result.kind === 'superseded') return;
  if (result.ticket !== null && !isCurrentTicket(result.ticket)) return;
  if (result.kind === 'sso_required') {
    appStore.set({ phase: 'signed_in' });
    return;
  }
  if (result.kind === 'choose_organization') {
    appStore.set({ phase: 'choose_organization' });
    if (result.notice) showToast({ title: result.notice });
    return;
  }
  const { me, notice } = result;
  const organization = me.organization;
  if (result.ticket !== null) {
    saveOrganization(organization ? { id: organization.id, name: organization.name } : null);
    organizationStore.set({ selectedOrganizationId: organization?.id ?? null });
  }
  rememberMember(me.user.id, me.memberships);
  setPreferenceScope(organization ? { userId: me.user.id, organizationId: organization.id } : null);
  appStore.set({ error: null, me });
  if (me.memberships.length === 0) {
    appStore.set({ phase: 'web_setup' });
  } else {
    resetOrganizationStores();
    const ids = me.workspaces.map((w) => w.id);
    const saved = organization ? savedWorkspace(organization.id) : null;
    const workspaceId = saved !== null && ids.includes(saved) ? saved : (ids[0] ?? null);
    appStore.set({
      workspaceId,
      recentWorkspaces: organization ? recentWorkspaces(organization.id) : [],
      phase: 'signed_in',
    });
  }
  if (notice) showToast({ title: notice });
}

export async function selectOrganization(organizationId: string): Promise<void> {
  appStore.set({ error: null });
  try {
    showOpened(await openOrganization({ kind: 'chosen', organizationId }));
  } catch (failure) {
    const message = failureMessage(failure);
    if (appStore.get().phase === 'choose_organization') appStore.set({ error: `${texts.couldNotOpen} ${message}` });
    else
      showToast({
        title: texts.couldNotOpen,
        body: message,
        tone: 'warn',
        action: { label: texts.tryAgain, run: () => void selectOrganization(organizationId) },
      });
    if (savedOrganization()?.id === organizationId) {
      failSession(failure);
      return;
    }
    await loadMe(null).catch(failSession);
  }
}

export function chooseWorkspace(workspaceId: string): void {
  const organizationId = organizationStore.get().selectedOrganizationId;
  const recent = organizationId ? saveWorkspace(organizationId, workspaceId) : appStore.get().recentWorkspaces;
  appStore.set({ workspaceId, recentWorkspaces: recent });
}

// Each sign-in attempt has a number: only the newest one may clear the busy state or report a failure.
let signInAttempt = 0;

export async function signIn(ssoOrganizationId: string | null, organizationId: string | null): Promise<void> {
  const attempt = ++signInAttempt;
  const sso = organizationStore.get().sso;
  const target = organizationId ?? (sso.kind !== 'selected' ? sso.organizationId : null);
  appStore.set({ signingIn: true, error: null, signInOrganizationId: target });
  ssoEvent({ type: 'started' });
  let started: string | null = null;
  try {
    const pending = await coreCommands.signInStart(ssoOrganizationId);
    if (attempt !== signInAttempt) return;
    started = pending.id;
    appStore.set({ pendingSignIn: pending });
    const status = await coreCommands.signInFinish();
    if (attempt !== signInAttempt || appStore.get().pendingSignIn?.id !== started) return;
    appStore.set({ authMethod: status.method, pendingSignIn: null });
    ssoEvent({ type: 'chosen' });
    await loadMe(target);
    const user = appStore.get().me?.user;
    showToast({ title: texts.signedInAs(user?.name ?? null, user?.email ?? null) });
  } catch (failure) {
    const replaced =
      attempt !== signInAttempt || (started !== null && appStore.get().pendingSignIn?.id !== started);
    if (replaced) {
      ssoEvent({ type: 'cancelled' });
      return;
    }
    const message = failureMessage(failure);
    appStore.set({ error: message, pendingSignIn: null });
    ssoEvent({ type: 'failed', message });
  } finally {
    if (attempt === signInAttempt && appStore.get().pendingSignIn === null)
      appStore.set({ signingIn: false, signInOrganizationId: null });
  }
}

export function cancelSignIn(): void {
  // The attempt under way ends here: its late answers change nothing.
  signInAttempt++;
  appStore.set({ pendingSignIn: null, signingIn: false, signInOrganizationId: null });
  ssoEvent({ type: 'cancelled' });
  coreCommands.signInCancel().catch((failure: unknown) => console.warn("Couldn't cancel the sign-in", failure));
}

export async function cancelSso(): Promise<void> {
  const saved = savedOrganization();
  const sso = organizationStore.get().sso;
  if (saved && (sso.kind === 'selected' || saved.id !== sso.organizationId)) {
    await selectOrganization(saved.id);
    return;
  }
  ssoEvent({ type: 'chosen' });
  appStore.set({ phase: 'choose_organization' });
}

// `forget` removes the person (the explicit sign-out); the silent one after a lost session keeps them, so the
// sign-in screen can offer their organizations again.
export async function signOut(forget = true): Promise<void> {
  cancelBootRetry();
  resetOrganizationStore();
  await signOutCache();
  if (sessionEnv.desktop)
    await coreCommands.signOut().catch((failure: unknown) => console.warn("Couldn't end the session", failure));
  queryClient.clear();
  resetOrganizationStores();
  setPreferenceScope(null);
  resetOrganizationStore();
  removeKey(storageKeys.sessionPanels);
  removeKey(storageKeys.sessionSearch);
  if (forget) forgetMember();
  resetConnection();
  appStore.set({
    ...initialApp,
    dashboardUrl: appStore.get().dashboardUrl,
    authMethod: null,
    phase: 'signed_out',
  });
}

function organizationOf(detail: unknown): string | null {
  return detailText(detail, 'organizationId');
}

function reopenIfSelected(organizationId: string | null): void {
  if (organizationId === null) return;
  forgetOrganizationCache(organizationId);
  if (sessionEnv.panel) return;
  const { switching, sso, selectedOrganizationId } = organizationStore.get();
  if (switching.kind === 'switching' || sso.kind !== 'selected' || selectedOrganizationId !== organizationId) return;
  void selectOrganization(organizationId);
}

// The page events of the service-call path; answers the function that removes the listeners.
export function followPageEvents(): () => void {
  // Calls in flight when the session ended each say so: the window signs out once.
  let signingOut = false;
  const onSignedOut = () => {
    if (signingOut || appStore.get().phase === 'signed_out') return;
    signingOut = true;
    void signOut(false).finally(() => (signingOut = false));
  };
  const onSso = (e: Event) => reopenIfSelected(organizationOf((e as CustomEvent<SsoRequiredDetail>).detail));
  const onNotAMember = (e: Event) => reopenIfSelected(organizationOf((e as CustomEvent).detail));
  window.addEventListener(signedOutEvent, onSignedOut);
  window.addEventListener(ssoRequiredEvent, onSso);
  window.addEventListener(notAMemberEvent, onNotAMember);
  return () => {
    window.removeEventListener(signedOutEvent, onSignedOut);
    window.removeEventListener(ssoRequiredEvent, onSso);
    window.removeEventListener(notAMemberEvent, onNotAMember);
  };
}

// Once per window, when the application mounts: the page events, the network hint for live connections, then
// the boot. Answers the function that undoes the listeners.
export function startSession(): () => void {
  const stopPageEvents = followPageEvents();
  const onOnline = () => {
    if (sessionEnv.desktop) callCore('connection_network_changed').catch(() => {});
  };
  window.addEventListener('online', onOnline);
  void boot();
  return () => {
    stopPageEvents();
    window.removeEventListener('online', onOnline);
    cancelBootRetry();
  };
}
