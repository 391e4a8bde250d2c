// The window's start and stop requests and the arrival that follows a start: what the power screen and the
// workstation commands run.
import { callRoute, routes } from '../../api/routes';
import { contributions } from '../../app/contributions';
import { powerRequests, type StartRequest, type StopRequest } from '../../app/shell/state';
import { showToast } from '../../app/session/toasts';
import { createStore } from '../../base/store';
import { failureMessage } from '../../core/failures';
import { queryClient } from '../../state/query-client';
import { queries } from '../../api/queries';
import { powerTexts as t, stopConfirmation, stopUncertain, type Arrival } from './power';
import { forgetChoice, updateTexts } from './update';

export const arrivalStore = createStore<{ arrival: Arrival | null }>({ arrival: null });
// The stop, or the restart for a VM-layer update, waiting for the member's confirmation.
export type Confirming = { workstationId: string; body: string; action: 'stop' | 'update' };
export const confirmStore = createStore<{ pending: Confirming | null }>({ pending: null });

function setStart(id: string, request: StartRequest | null): void {
  powerRequests.set((s) => {
    const starts = { ...s.starts };
    if (request) starts[id] = request;
    else delete starts[id];
    return { starts };
  });
}

function setStop(id: string, request: StopRequest | null): void {
  powerRequests.set((s) => {
    const stops = { ...s.stops };
    if (request) stops[id] = request;
    else delete stops[id];
    return { stops };
  });
}

export function beginArrival(workstationId: string, kind: Arrival['kind']): void {
  const now = arrivalStore.get().arrival;
  if (now?.workstationId === workstationId && now.kind === kind) return;
  arrivalStore.set({ arrival: { workstationId, kind, startedAt: Date.now() } });
}

export function endArrival(): void {
  arrivalStore.set({ arrival: null });
}

const refetch = (id: string) => queryClient.refetchQueries({ queryKey: queries.workstation(id).queryKey });

export async function startWorkstation(id: string): Promise<void> {
  const kind = powerRequests.get().starts[id]?.kind;
  if (kind === 'requesting' || kind === 'accepted') return;
  setStart(id, { kind: 'requesting', error: null });
  try {
    await callRoute(routes.startWorkstation, [id]);
    setStart(id, { kind: 'accepted', error: null });
    beginArrival(id, 'arriving');
  } catch (failure: unknown) {
    const message = failureMessage(failure);
    setStart(id, { kind: 'failed', error: message });
    showToast({ title: t.couldNotStart, body: message, tone: 'error' });
  }
  void refetch(id);
}

// An accepted start is done once the workstation has left stopped and starting.
export function settleStart(id: string, status: string): void {
  if (powerRequests.get().starts[id]?.kind !== 'accepted') return;
  if (status !== 'loading' && status !== 'stopped' && status !== 'starting') setStart(id, null);
}

export async function sendStop(id: string): Promise<void> {
  if (powerRequests.get().stops[id]) return;
  setStop(id, { kind: 'requesting', message: null });
  try {
    await callRoute(routes.stopWorkstation, [id]);
    // The request holds "Shutting down…" until the detail says the workstation stops, so the screen doesn't
    // drop back to the shell in between.
    await refetch(id).catch(() => {});
    setStop(id, null);
  } catch (failure: unknown) {
    const message = failureMessage(failure);
    if (stopUncertain(failure)) setStop(id, { kind: 'uncertain', message });
    else {
      setStop(id, null);
      showToast({ title: t.couldNotStop, body: message, tone: 'error' });
    }
    void refetch(id);
  }
}

// What stopping the workstation would end ("2 running chats and 1 terminal stop."), or null.
function runningWork(id: string): string | null {
  let chats = 0;
  let terminals = 0;
  for (const source of contributions.workloads.list()) {
    const counted = source.count(id);
    chats += counted.runningChats;
    terminals += counted.terminals;
  }
  return stopConfirmation(chats, terminals);
}

// The member's stop: counts what it would end first, and asks only when something would.
export function requestStop(id: string): void {
  const body = runningWork(id);
  if (body === null) void sendStop(id);
  else confirmStore.set({ pending: { workstationId: id, body, action: 'stop' } });
}

// The restart onto the offered VM layer, asked for as a stop is.
export function requestLayerUpdate(id: string): void {
  const body = runningWork(id);
  if (body === null) void sendLayerUpdate(id);
  else confirmStore.set({ pending: { workstationId: id, body, action: 'update' } });
}

export async function sendLayerUpdate(id: string): Promise<void> {
  try {
    await callRoute(routes.updateWorkstationLayer, [id]);
    forgetChoice(id);
  } catch (failure: unknown) {
    showToast({ title: updateTexts.couldNotUpdate, body: failureMessage(failure), tone: 'error' });
  }
  void refetch(id);
}

export const repairing = createStore<{ ids: ReadonlySet<string> }>({ ids: new Set() });

export async function repairWorkstation(id: string): Promise<void> {
  if (repairing.get().ids.has(id)) return;
  repairing.set((s) => ({ ids: new Set([...s.ids, id]) }));
  try {
    await callRoute(routes.repairWorkstation, [id]);
  } catch (failure: unknown) {
    showToast({ title: updateTexts.couldNotRepair, body: failureMessage(failure), tone: 'error' });
  }
  await refetch(id).catch(() => {});
  repairing.set((s) => ({ ids: new Set([...s.ids].filter((x) => x !== id)) }));
}

export async function checkStop(id: string): Promise<void> {
  const request = powerRequests.get().stops[id];
  if (request?.kind !== 'uncertain') return;
  setStop(id, { kind: 'checking', message: null });
  try {
    await queryClient.fetchQuery({ ...queries.workstation(id), staleTime: 0 });
    setStop(id, null);
  } catch (failure: unknown) {
    setStop(id, { kind: 'uncertain', message: failureMessage(failure) });
  }
}

// An uncertain stop is moot once the workstation is seen stopping, stopped or failed.
export function settleStop(id: string, status: string): void {
  if (powerRequests.get().stops[id]?.kind !== 'uncertain') return;
  if (status === 'stopping' || status === 'stopped' || status === 'failed') setStop(id, null);
}
