// The workstation watch: the session host's line per state change of every discussion, which keeps the statuses
// of discussions that aren't followed, and the account's usage windows.
import { z } from 'zod';

import { Retry } from '../../base/retry';
import { createStore } from '../../base/store';
import { callCore } from '../../core/call';
import { listenCore } from '../../core/events';
import { failureMessage } from '../../core/failures';
import { lineName, warnSkipped } from './lines';
import { hostStates, type HostState } from './records';
import { refreshReport } from './report';
import { reloadList, setWatchStarter } from './sessions';
import { statusFromWatch } from './status';
import { findChat, isOnScreen, patchSession } from './store';
import { discussionTexts as t } from './texts';

const FIRST_DELAY_MS = 2_000;
const LAST_DELAY_MS = 60_000;

const windowSchema = z.object({
  kind: z.string().optional(),
  label: z.string().optional(),
  used_percent: z.number(),
  window_minutes: z.number().nullable(),
  resets_at: z.string().nullable(),
});
export type UsageWindow = z.output<typeof windowSchema>;
type Tool = 'claude-code' | 'codex';

const lineSchemas = {
  error: z.object({ error: z.object({ code: z.string(), message: z.string() }) }),
  updateWaiting: z.object({ update_waiting: z.object({ working: z.number().int().nonnegative(), waiting_since: z.unknown() }) }),
  usage: z.object({ account_usage: z.object({ tool: z.enum(['claude-code', 'codex']), windows: z.array(windowSchema) }) }),
  delegate: z.object({ delegate_progress: z.object({ discussion: z.string(), lead: z.unknown(), delegate: z.unknown() }) }),
  state: z.object({
    discussion: z.string(),
    state: z.enum(hostStates as [HostState, ...HostState[]]),
    queued: z.number().int(),
    pending: z.number().int(),
  }),
};

// Usage windows per workstation and tool.
export const usageStore = createStore<{ windows: Record<string, Partial<Record<Tool, UsageWindow[]>>> }>({ windows: {} });

// What the watch hands to the rest of the interface: an update waiting for its turn (with the number of sessions
// still working), and whether a discussion's
// transcript is followed (its events then keep the status).
export const watchHooks = {
  updateWaiting: (_workstationId: string, _working: number): void => {},
  isFollowed: (_discussionId: string): boolean => false,
};

type Watch = { generation: number; stop: (() => void) | null; retry: Retry };
const watches = new Map<string, Watch>();

function applyStateLine(workstationId: string, line: z.output<typeof lineSchemas.state>): void {
  const d = findChat(line.discussion);
  if (!d) {
    void reloadList(workstationId);
    return;
  }
  if (watchHooks.isFollowed(d.id)) return;
  const status = statusFromWatch(d, line.state, isOnScreen(d.id));
  const now = Date.now();
  patchSession(
    d.id,
    (r) => {
      const live = r.live ?? { allowed: [], loaded: false };
      const next = { ...r, live: { ...live, host: { ...(live.host ?? { queue: [] }), hostState: line.state } } };
      return status === r.status ? next : { ...next, status, updatedAt: now };
    },
    now,
  );
}

// Reads one line; answers true for a state line (which resets the retry delay).
export function applyWatchLine(workstationId: string, text: string): boolean {
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch (e) {
    warnSkipped('watch', 'not JSON', String(e));
    return false;
  }
  if (lineSchemas.error.safeParse(value).success) return false;
  const waiting = lineSchemas.updateWaiting.safeParse(value);
  if (waiting.success) {
    watchHooks.updateWaiting(workstationId, waiting.data.update_waiting.working);
    return false;
  }
  const usage = lineSchemas.usage.safeParse(value);
  if (usage.success) {
    const { tool, windows } = usage.data.account_usage;
    usageStore.set((s) => ({ windows: { ...s.windows, [workstationId]: { ...s.windows[workstationId], [tool]: windows } } }));
    return false;
  }
  const delegate = lineSchemas.delegate.safeParse(value);
  if (delegate.success) {
    const { discussion, delegate: progress } = delegate.data.delegate_progress;
    if (findChat(discussion)) patchSession(discussion, (r) => ({ ...r, delegate: progress }));
    else void reloadList(workstationId);
    return false;
  }
  const state = lineSchemas.state.safeParse(value);
  if (state.success) {
    applyStateLine(workstationId, state.data);
    return true;
  }
  warnSkipped('watch', lineName(value), state.error.issues[0]?.message ?? 'unreadable');
  return false;
}

function retry(workstationId: string, w: Watch, generation: number): void {
  if (w.generation !== generation) return;
  w.retry.schedule(() => {
    if (watches.get(workstationId) === w && w.generation === generation) void startWatch(workstationId, true);
  });
}

// Starts (or restarts) the workstation's watch; a restart also refreshes the agent report and reloads the list.
export async function startWatch(workstationId: string, restart = false): Promise<void> {
  let w = watches.get(workstationId);
  if (!w) watches.set(workstationId, (w = { generation: 0, stop: null, retry: new Retry(FIRST_DELAY_MS, LAST_DELAY_MS) }));
  const watch = w;
  const generation = ++watch.generation;
  watch.stop?.();
  watch.stop = null;
  watch.retry.cancel();
  const current = () => watch.generation === generation && watches.get(workstationId) === watch;
  const lines = await listenCore(`host-watch:${workstationId}`, (line) => {
    if (current() && applyWatchLine(workstationId, line)) watch.retry.reset();
  });
  const ends = await listenCore(`host-watch-end:${workstationId}`, () => {
    if (current()) retry(workstationId, watch, generation);
  });
  const stop = () => {
    lines();
    ends();
  };
  if (!current()) {
    stop();
    return;
  }
  watch.stop = stop;
  try {
    await callCore('host_watch_start', { workstationId });
  } catch (failure: unknown) {
    console.warn(`Couldn't watch the session host on ${workstationId}: ${failureMessage(failure)}`);
    if (current()) retry(workstationId, watch, generation);
    return;
  }
  if (!current()) {
    stop();
    return;
  }
  if (restart) {
    void refreshReport(workstationId);
    void reloadList(workstationId);
  }
}

export function stopWatches(): void {
  for (const w of watches.values()) {
    w.generation++;
    w.stop?.();
    w.retry.cancel();
  }
  watches.clear();
  usageStore.set({ windows: {} });
}

setWatchStarter((workstationId) => void startWatch(workstationId));

// ---- usage windows -------------------------------------------------------------------------------------------

export function windowLabel(w: UsageWindow): string {
  const named = w.kind ? t.usageLabels[w.kind] : undefined;
  const name = named ?? fromMinutes(w.window_minutes);
  return w.label ? `${w.label} ${name}` : name;
}

function fromMinutes(minutes: number | null): string {
  if (minutes === null) return t.usageLimit;
  if (minutes === 10080) return t.weeklyLimit;
  if (minutes % 1440 === 0) return t.daysLimit(minutes / 1440);
  if (minutes % 60 === 0) return t.hoursLimit(minutes / 60);
  return t.minutesLimit(minutes);
}

// The window as it stands now: a reset that has passed leaves it unused.
export function windowNow(w: UsageWindow, now: number): { used: number; resetsAt: number | null } {
  const resets = w.resets_at ? Date.parse(w.resets_at) : NaN;
  if (!Number.isNaN(resets) && resets <= now) return { used: 0, resetsAt: null };
  return { used: w.used_percent, resetsAt: Number.isNaN(resets) ? null : resets };
}

export function resetText(resetsAt: number, now: number): string {
  const minutes = Math.max(0, Math.round((resetsAt - now) / 60_000));
  if (minutes < 60) return `in ${minutes}m`;
  if (minutes < 1440) return `in ${Math.floor(minutes / 60)}h ${minutes % 60}m`;
  return `in ${Math.round(minutes / 1440)}d`;
}

export function exhaustedWindows(windows: readonly UsageWindow[], now: number): UsageWindow[] {
  return windows.filter((w) => {
    const n = windowNow(w, now);
    return n.used >= 100 && n.resetsAt !== null;
  });
}
