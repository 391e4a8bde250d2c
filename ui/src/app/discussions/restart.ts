// Restarting a workstation's session host to install its staged update: the staged and restarting flags, what a
// restart stops, and the restart itself.
import { createStore } from '../../base/store';
import { failureMessage, hasCode } from '../../core/failures';
import { remoteCall } from '../../core/remote';
import { contributions } from '../contributions';
import { showToast } from '../session/toasts';
import { noticeTexts as t } from './notice-texts';
import { isOpen, type Discussion } from './records';
import { onReport, refreshReport, reportOf } from './report';
import { discussionStore } from './store';

export type UpdateState = { staged: boolean; restarting: boolean };

export const updateStore = createStore<{ byWorkstation: Record<string, UpdateState> }>({ byWorkstation: {} });

const nothingWaits: UpdateState = { staged: false, restarting: false };

// The same object while nothing changes, so a screen can select it.
export const updateStateOf = (workstationId: string): UpdateState =>
  updateStore.get().byWorkstation[workstationId] ?? nothingWaits;

function patch(workstationId: string, change: Partial<UpdateState>): void {
  updateStore.set((s) => ({
    byWorkstation: { ...s.byWorkstation, [workstationId]: { ...updateStateOf(workstationId), ...change } },
  }));
}

export function setStaged(workstationId: string, staged: boolean): void {
  if (updateStateOf(workstationId).staged !== staged) patch(workstationId, { staged });
}

// A new agent report says whether an update waits.
onReport((workstationId, report) => setStaged(workstationId, report.updateStaged));

const stopsOnRestart = (d: Discussion) =>
  isOpen(d.status) || (d.live?.host?.backgroundAgents ?? []).some((a) => a.state === 'running');

// What a restart stops there: the running chats, and the open terminals only when the environment is updated too.
export function restartStops(workstationId: string): { runningChats: number; terminals: number } {
  const runningChats = discussionStore
    .get()
    .chats.filter((d) => d.workstationId === workstationId && stopsOnRestart(d)).length;
  const terminals = reportOf(workstationId)?.environmentUpdateStaged
    ? contributions.workloads.list().reduce((n, w) => n + w.count(workstationId).terminals, 0)
    : 0;
  return { runningChats, terminals };
}

// "2 running chats and 1 terminal stop.", or null when nothing stops.
export function restartQuestion(stops: { runningChats: number; terminals: number }): string | null {
  const parts = [
    ...(stops.runningChats > 0 ? [t.runningChats(stops.runningChats)] : []),
    ...(stops.terminals > 0 ? [t.terminals(stops.terminals)] : []),
  ];
  if (parts.length === 0) return null;
  return parts.join(' and ') + (stops.runningChats + stops.terminals === 1 ? t.stops : t.stop);
}

export async function restartNow(workstationId: string): Promise<void> {
  if (updateStateOf(workstationId).restarting) return;
  patch(workstationId, { restarting: true });
  try {
    await remoteCall('host_update_now', { workstationId });
    setStaged(workstationId, false);
  } catch (failure: unknown) {
    // Nothing waiting any more is still a failure to show, but the control no longer offers the restart.
    if (hasCode(failure, 'no_update_waiting')) setStaged(workstationId, false);
    showToast({ title: t.couldNotRestart, body: failureMessage(failure), tone: 'error' });
  } finally {
    patch(workstationId, { restarting: false });
    await refreshReport(workstationId);
  }
}

// The question the control asks before a restart that stops something.
export const restartAsk = createStore<{ workstationId: string | null; question: string }>({
  workstationId: null,
  question: '',
});

export function requestRestart(workstationId: string): void {
  const question = restartQuestion(restartStops(workstationId));
  if (question === null) void restartNow(workstationId);
  else restartAsk.set({ workstationId, question });
}
