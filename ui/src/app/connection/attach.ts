// Attaching the window to the current workspace's workstation: the connection record's steps, the one listener of
// "connection:state", retries and the network hint. Only the main window of the desktop application attaches; each
// attach takes a token, and a step whose token is no longer current changes nothing.
import { createStore } from '../../base/store';
import { callCore } from '../../core/call';
import { listenCore } from '../../core/events';
import { failureMessage } from '../../core/failures';
import { workstationAgentVersion } from '../../core/remote';
import { timedCall } from '../../core/telemetry';
import { isDesktop, windowKind } from '../../core/window-kind';
import { contributions } from '../contributions';
import { showToast } from '../session/toasts';
import { appStore } from '../session/stores';
import { afterEvent, idleConnection, type ConnectionRecord } from './record';
import { connectionTexts as t } from './texts';

// When the workstation's agent last answered an attach (ms since the epoch), per workstation: the power screen
// waits for it after a restart.
export const agentAnswers = createStore<{ reportedAt: Record<string, number> }>({ reportedAt: {} });

export const connectionEnv = { desktop: isDesktop, main: windowKind === 'main' };

// Whether this window attaches at all: the main window of the desktop application.
export const attachesHere = () => connectionEnv.desktop && connectionEnv.main;

let generation = 0;

export function connectionRecord(): ConnectionRecord {
  return appStore.get().connection;
}

function setRecord(patch: Partial<ConnectionRecord>): void {
  appStore.set((s) => ({ connection: { ...s.connection, ...patch } }));
}

export async function attach(workstationId: string): Promise<void> {
  const token = ++generation;
  const current = () => token === generation;
  setRecord({ workstationId, state: 'connecting', error: null });
  try {
    await timedCall({ kind: 'workstation_attached', workstation_id: workstationId }, async () => {
      const report = await workstationAgentVersion(workstationId);
      if (!current()) return;
      agentAnswers.set((s) => ({ reportedAt: { ...s.reportedAt, [workstationId]: Date.now() } }));
      // The features' steps in their order (agent actions, report, projects, discussions, watch), each after the last.
      for (const hook of contributions.workstationHooks.list()) {
        if (!current()) return;
        await hook.attached(workstationId, report, current);
      }
    });
    if (current()) setRecord({ state: 'connected', error: null });
  } catch (failure: unknown) {
    // The core's report of a reconnect, heard meanwhile, wins over the attach's failure.
    if (current() && connectionRecord().state !== 'reconnecting') setRecord({ state: 'failed', error: failureMessage(failure) });
  }
}

// Forgets the workstation (it no longer runs, the workspace changed, the member signed out); an attach still
// running then changes nothing.
export function resetConnection(): void {
  generation++;
  appStore.set({ connection: idleConnection });
  for (const hook of contributions.workstationHooks.list()) hook.detached?.();
}

// "Retry now" asks the core to retry at once; "Retry" (after a failure) also attaches again once that succeeded.
export async function retryConnection(reattach: boolean): Promise<void> {
  const { workstationId } = connectionRecord();
  if (!workstationId) return;
  try {
    if (connectionEnv.desktop) await callCore('connection_retry', { workstationId });
  } catch (failure: unknown) {
    showToast({ title: t.couldNotRetry, body: failureMessage(failure), tone: 'error' });
    return;
  }
  if (reattach) await attach(workstationId);
}

// Back after a loss: every feature reloads what it shows; a feature that never loaded asks for a full attach.
async function reconnected(workstationId: string): Promise<void> {
  try {
    for (const hook of contributions.workstationHooks.list()) {
      if ((await hook.reconnected?.(workstationId)) === 'attach') {
        await attach(workstationId);
        return;
      }
    }
  } catch (failure: unknown) {
    showToast({ title: t.couldNotReload, body: failureMessage(failure), tone: 'error' });
  }
}

let following: Promise<() => void> | null = null;

// Installs the window's one listener of "connection:state", and forgets the workstation when the workspace changes
// (an attach still running for the old one then changes nothing); later calls reuse it. The network-change hint
// is the session's (app/session).
export function followConnection(): Promise<() => void> {
  if (!connectionEnv.desktop) return Promise.resolve(() => {});
  following ??= (async () => {
    let workspace = appStore.get().workspaceId;
    const stopWorkspace = appStore.subscribe(() => {
      const now = appStore.get().workspaceId;
      if (now === workspace) return;
      workspace = now;
      if (connectionRecord().workstationId !== null) resetConnection();
    });
    const stop = await listenCore('connection:state', (event) => {
      const before = connectionRecord();
      const after = afterEvent(before, event);
      if (after === before) return;
      appStore.set({ connection: after });
      if (before.state === 'reconnecting' && after.state === 'connected' && after.workstationId)
        void reconnected(after.workstationId);
    });
    return () => {
      stop();
      stopWorkspace();
    };
  })();
  return following;
}

// Removes the listener (a test's fresh start).
export async function stopFollowingConnection(): Promise<void> {
  const stop = following;
  following = null;
  (await stop)?.();
}
