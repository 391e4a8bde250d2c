// The records' operations against the workstation: loading the list, moving a discussion, changing its access
// mode, and the discussion half of attaching a workstation.
import { failureMessage, hasCode } from '../../core/failures';
import { remoteCall } from '../../core/remote';
import type { ArgsParam, BridgeResult } from '../../core/call';
import type { CoreArgs, CoreCommand } from '../../core/generated/commands';
import { wireChoice } from './choices';
import { showToast } from '../session/toasts';
import { mergeList } from './list';
import { cleanTitle, isOpen, type ChosenStatus, type Discussion } from './records';
import { can, fetchReport, refreshReport, reportOf } from './report';
import { discussionStore, findChat, patchSession, setChats } from './store';
import { discussionTexts as t } from './texts';

// A workstation command; a refusal for an outdated session host refreshes the agent report first.
export async function workstationCall<C extends CoreCommand>(
  workstationId: string,
  command: C,
  ...rest: ArgsParam<C>
): Promise<BridgeResult<C>> {
  try {
    return await remoteCall(command, ...rest);
  } catch (failure: unknown) {
    if (hasCode(failure, 'host_outdated')) void refreshReport(workstationId);
    throw failure;
  }
}

export const guards = {
  moving: new Set<string>(),
  changingMode: new Set<string>(),
  archiving: new Map<string, boolean>(),
};

// Reloads transcripts that were loaded before; set by the follow module.
let reloadTranscript: (id: string) => void = () => {};
export function setTranscriptReloader(fn: (id: string) => void): void {
  reloadTranscript = fn;
}

const loads = new Map<string, Promise<void>>();
const again = new Set<string>();

async function loadOnce(workstationId: string): Promise<void> {
  const entries = await workstationCall(workstationId, 'host_discussions', { workstationId });
  const { records, reload } = mergeList(discussionStore.get().chats, (entries as unknown[]) ?? [], workstationId, guards);
  setChats(records);
  for (const id of reload) reloadTranscript(id);
}

// Loads the workstation's list: one load at a time; a request during a load runs one more after it.
export function loadList(workstationId: string): Promise<void> {
  const running = loads.get(workstationId);
  if (running) {
    again.add(workstationId);
    return running;
  }
  const load = (async () => {
    try {
      do {
        again.delete(workstationId);
        await loadOnce(workstationId);
      } while (again.has(workstationId));
    } finally {
      loads.delete(workstationId);
    }
  })();
  loads.set(workstationId, load);
  return load;
}

// A reload whose failure the member sees as a toast.
export async function reloadList(workstationId: string): Promise<void> {
  try {
    await loadList(workstationId);
  } catch (failure: unknown) {
    showToast({ title: t.couldNotLoadSessions, body: failureMessage(failure), tone: 'error' });
  }
}

const onSessionHost = (d: Discussion) => d.live?.host !== undefined;
const workstationOf = (d: Discussion) => d.workstationId ?? discussionStore.get().workstationId ?? '';

// Why a move is refused, or null when it may go ahead.
export function moveRefusal(d: Discussion): string | null {
  if (!can(workstationOf(d), 'chooses_status') || !onSessionHost(d)) return t.moveNeedsUpdate;
  if (isOpen(d.status)) return t.moveAfterTurn;
  return null;
}

// Moves a discussion to a placement (null: back to its own status), at once and then on the workstation.
export async function moveSession(id: string, chosen: ChosenStatus | null): Promise<void> {
  const d = findChat(id);
  if (!d) return;
  const refused = moveRefusal(d);
  if (refused) {
    showToast({ title: refused, tone: 'error' });
    return;
  }
  const old = d.chosenStatus;
  const place = (value: ChosenStatus | undefined) =>
    patchSession(id, (r) => {
      const next = { ...r };
      if (value) next.chosenStatus = value;
      else delete next.chosenStatus;
      return next;
    });
  place(chosen ?? undefined);
  guards.moving.add(id);
  try {
    const workstationId = workstationOf(d);
    await workstationCall(workstationId, 'host_set_status', { workstationId, discussionId: id, status: chosen ?? 'automatic' });
  } catch (failure: unknown) {
    place(old);
    showToast({ title: t.couldNotMove, body: failureMessage(failure), tone: 'error' });
  } finally {
    guards.moving.delete(id);
  }
}

// Opening a discussion placed as unread takes it off that placement.
export function openedDiscussion(id: string): void {
  const d = findChat(id);
  if (d?.chosenStatus === 'unread') void moveSession(id, null);
}

const starts = new Map<string, Promise<unknown>>();
// A start of the discussion in flight, which a mode change waits for (set by sending).
export function trackStart(id: string, start: Promise<unknown>): void {
  starts.set(id, start);
  const forget = () => starts.get(id) === start && starts.delete(id);
  start.then(forget, forget);
}

// Changes when the agent asks: the discussion and its delegates at once, then a new start on the session host.
export async function changeMode(id: string, mode: NonNullable<Discussion['mode']>): Promise<void> {
  await starts.get(id)?.catch(() => {});
  const d = findChat(id);
  if (!d) return;
  const touched = [d, ...discussionStore.get().chats.filter((c) => !c.archived && c.parent?.id === id && c.parent.relation === 'delegate')];
  const old = new Map(touched.map((c) => [c.id, c.mode]));
  for (const c of touched) {
    guards.changingMode.add(c.id);
    patchSession(c.id, (r) => ({ ...r, mode }));
  }
  const workstationId = workstationOf(d);
  if (!d.live?.host) {
    for (const c of touched) guards.changingMode.delete(c.id);
    return;
  }
  try {
    // The choice as the agent takes it: an older agent gets an empty record, never null.
    const choice = wireChoice(reportOf(workstationId)?.capabilities ?? {}, {
      agent: d.agent ?? 'claude',
      ...(d.model ? { model: d.model } : {}),
      ...(d.effort ? { effort: d.effort } : {}),
      ...(d.fast !== undefined ? { fast: d.fast } : {}),
      ...(d.contextWindow ? { contextWindow: d.contextWindow } : {}),
    });
    const start: CoreArgs<'host_start'>['start'] = {
      workstationId,
      discussionId: id,
      agent: d.agent ?? 'claude',
      project: d.project || '~',
      title: cleanTitle(d.title),
      mode,
      choice,
      isRun: false,
      ...(d.worktree ? { worktree: d.worktree } : d.sessionId ? { session: d.sessionId } : {}),
    };
    await remoteCall('host_start', { start });
  } catch (failure: unknown) {
    for (const c of touched) patchSession(c.id, (r) => ({ ...r, mode: old.get(c.id) }));
    if (hasCode(failure, 'host_outdated')) void refreshReport(workstationId);
    showToast({ title: t.couldNotChangeMode, body: failureMessage(failure), tone: 'error' });
  } finally {
    for (const c of touched) guards.changingMode.delete(c.id);
    await reloadList(workstationId);
  }
}

// Starting the watch; set by the watch module, which imports this one.
let watchStarter: (workstationId: string) => void = () => {};
export function setWatchStarter(fn: (workstationId: string) => void): void {
  watchStarter = fn;
}

let attachToken = 0;

// The discussion half of attaching a workstation: the agent report, the projects, the list on a session host, then
// the watch; each step checks that this attach is still the current one.
export async function attachDiscussions(
  workstationId: string,
  answeredReport?: unknown,
  attachCurrent: () => boolean = () => true,
): Promise<void> {
  const token = ++attachToken;
  const current = () => token === attachToken && attachCurrent();
  discussionStore.set({ workstationId });
  let turnPath: string;
  try {
    turnPath = await fetchReport(workstationId, answeredReport);
  } catch (failure: unknown) {
    if (current()) showToast({ title: t.couldNotCheckAgent, body: failureMessage(failure), tone: 'error' });
    return;
  }
  if (!current()) return;
  try {
    const listed = (await workstationCall(workstationId, 'workstation_projects', { workstationId })) as unknown;
    const projects = Array.isArray(listed) ? listed.filter((p): p is string => typeof p === 'string') : [];
    if (current()) discussionStore.set({ projects: projects.length > 0 ? projects : ['~'], projectError: null });
  } catch (failure: unknown) {
    if (current()) discussionStore.set({ projects: ['~'], projectError: failureMessage(failure) });
  }
  if (!current() || turnPath !== 'session_host') return;
  await reloadList(workstationId);
  if (!current()) return;
  watchStarter(workstationId);
}

export function forgetAttach(): void {
  attachToken++;
}
