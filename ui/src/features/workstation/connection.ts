// The window's connection record: which workstation it follows and how that connection stands. The core dials and
// reconnects; the window only attaches (asks the agent for its report, which opens the connection) and follows
// "connection:state". Attaching happens in the main window only; an answer of an older attach is ignored.
import { createStore } from '../../base/store';
import { windowKind, isDesktop } from '../../core/window-kind';
import { callCore } from '../../core/call';
import { listenCore, type CoreEventPayload } from '../../core/events';
import { failureMessage } from '../../core/failures';
import { workstationAgentVersion } from '../../core/remote';
import { showToast } from '../../app/session/toasts';
import { workstationTexts as t } from './texts';

export type ConnectionState = 'idle' | 'connecting' | 'connected' | 'reconnecting' | 'failed';
export type ConnectionRecord = {
  workstationId: string | null;
  state: ConnectionState;
  error: string | null;
};

export const connectionStore = createStore<ConnectionRecord>({ workstationId: null, state: 'idle', error: null });

let generation = 0;

// What an event of the record's workstation makes of the record; connecting and idle change nothing (a
// reconnect stays "reconnecting" until it is connected).
export function afterEvent(
  record: ConnectionRecord,
  event: CoreEventPayload<'connection:state'>,
): ConnectionRecord {
  if (event.workstation_id !== record.workstationId) return record;
  switch (event.state) {
    case 'waiting':
      return { ...record, state: 'reconnecting', error: event.error ?? null };
    case 'failed':
      return { ...record, state: 'failed', error: event.error ?? null };
    case 'connected':
      return { ...record, state: 'connected', error: null };
    default:
      return record;
  }
}

export async function attach(workstationId: string): Promise<void> {
  const token = ++generation;
  connectionStore.set({ workstationId, state: 'connecting', error: null });
  try {
    await workstationAgentVersion(workstationId);
    if (token === generation) connectionStore.set({ state: 'connected', error: null });
  } catch (failure: unknown) {
    // The core's own reconnect report wins over the attach's failure.
    if (token === generation && connectionStore.get().state !== 'reconnecting')
      connectionStore.set({ state: 'failed', error: failureMessage(failure) });
  }
}

// Forgets the workstation (it no longer runs); a pending attach's answer is then ignored.
export function resetConnection(): void {
  generation++;
  connectionStore.set({ workstationId: null, state: 'idle', error: null });
}

// "Retry now" asks the core to retry at once; "Retry" (after a failure) also attaches again.
export async function retryConnection(reattach: boolean): Promise<void> {
  const { workstationId } = connectionStore.get();
  if (!workstationId) return;
  try {
    if (isDesktop) await callCore('connection_retry', { workstationId });
  } catch (failure: unknown) {
    showToast({ title: t.couldNotRetry, body: failureMessage(failure), tone: 'error' });
    return;
  }
  if (reattach) await attach(workstationId);
}

// Whether this window attaches at all: the main window of the desktop application.
export const attachesHere = isDesktop && windowKind === 'main';

let following: Promise<() => void> | null = null;

// Installs the window's one listener of "connection:state" (and the network-change hint); later calls reuse it.
export function followConnection(): Promise<() => void> {
  if (!isDesktop) return Promise.resolve(() => {});
  following ??= (async () => {
    const stop = await listenCore('connection:state', (event) =>
      connectionStore.set((record) => afterEvent(record, event)),
    );
    const online = () => void callCore('connection_network_changed').catch(() => {});
    window.addEventListener('online', online);
    return () => {
      stop();
      window.removeEventListener('online', online);
    };
  })();
  return following;
}
