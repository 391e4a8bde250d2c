// A discussion's transcript: loading it once (a replay into a copy, with live events held meanwhile), then
// following the live stream from the highest sequence seen, with streamed text applied once per frame.
import { Retry } from '../../base/retry';
import { callCore } from '../../core/call';
import { listenCore } from '../../core/events';
import { failureMessage } from '../../core/failures';
import { recordUiEvent } from '../../core/telemetry';
import { showToast } from '../session/toasts';
import type { Block } from './blocks';
import { readLine, warnSkipped, type HostEvent } from './lines';
import { applyEvent, type Effects, type Target } from './reducer';
import type { Discussion } from './records';
import { setTranscriptReloader, workstationCall } from './sessions';
import { blocksOf, discussionStore, findChat, isOnScreen, onRecordsDropped, patchSession, setBlocks } from './store';
import { discussionTexts as t } from './texts';
import { watchHooks } from './watch';

const FIRST_RETRY_MS = 1_000;
const LAST_RETRY_MS = 30_000;

// The next animation frame; replaced by tests.
export const frames = {
  request: (fn: () => void): void => {
    if (typeof requestAnimationFrame === 'function') requestAnimationFrame(() => fn());
    else setTimeout(fn, 16);
  },
};

// Side effects the reducer raises outside a replay; the finish toast opens the discussion.
export const effects: Effects & { open: (d: Discussion) => void; worktreePath: (d: Discussion) => string | undefined } = {
  open: () => {},
  worktreePath: () => undefined,
  finished(d) {
    showToast({ title: t.sessionFinished, body: d.title, action: { label: d.title, run: () => effects.open(d) } });
  },
  worktreeMoved(d, session, change) {
    for (const other of discussionStore.get().chats)
      if (other.id !== d.id && other.workstationId === d.workstationId && other.project === d.project && other.sessionId === session)
        patchSession(other.id, (r) => ({ ...r, ...change }));
  },
};

type Follow = {
  resume: number;
  started: number | null;
  held: HostEvent | null;
  frame: boolean;
  buffer: HostEvent[] | null;
  load: Promise<void> | null;
  state: 'idle' | 'starting' | 'following' | 'restarting';
  stop: (() => void) | null;
  retry: Retry;
};
const follows = new Map<string, Follow>();

function follow(id: string): Follow {
  let f = follows.get(id);
  if (!f)
    follows.set(
      id,
      (f = { resume: 0, started: null, held: null, frame: false, buffer: null, load: null, state: 'idle', stop: null, retry: new Retry(FIRST_RETRY_MS, LAST_RETRY_MS) }),
    );
  return f;
}

export const resumePoint = (id: string): number => follows.get(id)?.resume ?? 0;
export const isFollowed = (id: string): boolean => {
  const s = follows.get(id)?.state;
  return s === 'following' || s === 'starting';
};
watchHooks.isFollowed = isFollowed;

onRecordsDropped((kept) => {
  for (const [id, f] of follows)
    if (!kept.has(id)) {
      f.stop?.();
      f.retry.cancel();
      follows.delete(id);
    }
});

const workstationOf = (d: Discussion) => d.workstationId ?? discussionStore.get().workstationId ?? '';

function liveTarget(id: string): Target {
  const f = follow(id);
  return {
    get: () => findChat(id),
    blocks: () => blocksOf(id),
    setBlocks: (b) => setBlocks(id, b),
    push: (b) => setBlocks(id, [...blocksOf(id), b]),
    replace: (i, b) => setBlocks(id, blocksOf(id).map((x, j) => (j === i ? b : x))),
    patch: (fn) => patchSession(id, fn),
    noteSequence: (s) => {
      if (s > f.resume) f.resume = s;
    },
    replaying: false,
    get started() {
      return f.started;
    },
    set started(v) {
      f.started = v;
    },
    onScreen: () => isOnScreen(id),
    worktreePath: () => {
      const d = findChat(id);
      return d ? effects.worktreePath(d) : undefined;
    },
  };
}

// A target in memory: a copy of the record, finished, with an empty queue, no changes and no pull request.
export function replayTarget(record: Discussion): Target & { record: () => Discussion | undefined; highest: number; list: Block[] } {
  let copy: Discussion | undefined = { ...record, status: 'done', changes: [] };
  delete copy.pr;
  delete copy.pullRequestUrl;
  const live = copy.live ?? { allowed: [], loaded: false };
  copy.live = { ...live, host: { ...(live.host ?? {}), queue: [] } };
  const target = {
    highest: 0,
    list: [] as Block[],
    record: () => copy,
    get: () => copy,
    blocks: () => target.list,
    setBlocks: (b: Block[]) => {
      target.list = b;
    },
    // In place: a long replay would otherwise copy its list once per block.
    push: (b: Block) => {
      target.list.push(b);
    },
    replace: (i: number, b: Block) => {
      target.list[i] = b;
    },
    patch: (fn: (d: Discussion) => Discussion) => {
      if (copy) copy = fn(copy);
    },
    noteSequence: (s: number) => {
      if (s > target.highest) target.highest = s;
    },
    replaying: true,
    started: null as number | null,
    onScreen: () => false,
    worktreePath: () => effects.worktreePath(record),
  };
  return target;
}

const isDelta = (e: HostEvent) => e.kind === 'text_delta' || e.kind === 'thinking_delta';

// Streamed text is held and merged; anything else first applies what is held.
function feed(target: Target, f: Follow, e: HostEvent, schedule: boolean): void {
  if (isDelta(e)) {
    if (f.held && f.held.kind === e.kind) {
      // The held event is this follow's own copy, so it grows in place.
      f.held.text = (f.held.text ?? '') + (e.text ?? '');
      f.held.sequence = Math.max(f.held.sequence, e.sequence);
    } else {
      flush(target, f);
      f.held = { ...e };
    }
    if (schedule && !f.frame) {
      f.frame = true;
      frames.request(() => {
        f.frame = false;
        flush(target, f);
      });
    }
    return;
  }
  flush(target, f);
  applyEvent(target, e, effects);
}

function flush(target: Target, f: Follow): void {
  const held = f.held;
  f.held = null;
  if (held) applyEvent(target, held, effects);
}

// Replays lines into a target, with the same merging of streamed text.
export function replay(target: Target, lines: readonly string[]): void {
  const f: Follow = { resume: 0, started: null, held: null, frame: false, buffer: null, load: null, state: 'idle', stop: null, retry: new Retry(0, 0) };
  for (const line of lines) {
    const read = readLine(line);
    if (read.kind === 'event') feed(target, f, read.event, false);
    else if (read.kind === 'unreadable') warnSkipped('transcript', read.named, read.problem);
  }
  flush(target, f);
}

const setHostError = (id: string, error: string | undefined) =>
  patchSession(id, (d) => {
    if (!d.live?.host) return d;
    const host = { ...d.live.host };
    if (error === undefined) {
      if (!('error' in host)) return d;
      delete host.error;
    } else host.error = error;
    return { ...d, live: { ...d.live, host } };
  });

// Loads the transcript (one load per discussion at a time), then follows it.
export function loadTranscript(id: string): Promise<void> {
  const f = follow(id);
  f.load ??= runLoad(id, f).finally(() => {
    f.load = null;
  });
  return f.load;
}

async function runLoad(id: string, f: Follow): Promise<void> {
  const d = findChat(id);
  if (!d?.live?.host) return;
  const remembered = d.status;
  f.buffer = [];
  patchSession(id, (r) => ({ ...r, live: { ...r.live!, transcriptLoading: true } }));
  const live = liveTarget(id);
  try {
    const workstationId = workstationOf(d);
    const lines = (await workstationCall(workstationId, 'host_transcript', { workstationId, discussionId: id })) as string[];
    const current = findChat(id);
    if (!current?.live) throw new Error(`The session ${id} went away while its transcript loaded.`);
    const target = replayTarget(current);
    replay(target, lines);
    const played = target.record()!;
    const before = blocksOf(id).length;
    if (target.highest > f.resume) f.resume = target.highest;
    setBlocks(id, [...blocksOf(id), ...target.list]);
    patchSession(id, (r) => {
      if (!r.live) return r;
      const changes = r.changes.slice();
      for (const c of played.changes) {
        const i = changes.findIndex((x) => x.path === c.path);
        if (i >= 0) changes[i] = { path: c.path, add: changes[i]!.add + c.add, del: changes[i]!.del + c.del };
        else changes.push(c);
      }
      const next: Discussion = { ...r, title: played.title, branch: played.branch, worktree: played.worktree, ports: played.ports, changes };
      if (r.status === remembered) next.status = played.status;
      const liveNext = { ...r.live, transcriptLoading: false, host: { ...played.live!.host!, blocksBeforeHost: before } };
      if (played.live?.agentSession) liveNext.agentSession = played.live.agentSession;
      next.live = liveNext;
      return next;
    });
    f.started = target.started;
    const held = f.buffer ?? [];
    f.buffer = null;
    for (const e of held) if (e.sequence === 0 || e.sequence > target.highest) feed(live, f, e, true);
  } catch (failure: unknown) {
    patchSession(id, (r) => (r.live ? { ...r, live: { ...r.live, transcriptLoading: false } } : r));
    const held = f.buffer ?? [];
    f.buffer = null;
    for (const e of held) feed(live, f, e, true);
    throw failure;
  }
  void startFollowing(id);
}

// Opening a discussion the first time loads its transcript; a failed first open is retried by the next one.
export async function openDiscussion(id: string): Promise<void> {
  const d = findChat(id);
  if (!d?.live || d.live.loaded) return;
  recordUiEvent({ kind: 'discussion_opened', workstation_id: workstationOf(d) });
  try {
    await loadTranscript(id);
    patchSession(id, (r) => (r.live ? { ...r, live: { ...r.live, loaded: true, failed: false } } : r));
  } catch (failure: unknown) {
    console.warn(`Couldn't load the transcript of ${id}: ${failureMessage(failure)}`);
    patchSession(id, (r) => (r.live ? { ...r, live: { ...r.live, failed: true } } : r));
  }
}

// A transcript loaded before is loaded again (after the list saw its record first); its failure is the host's error.
setTranscriptReloader((id) => {
  loadTranscript(id).catch((failure: unknown) => setHostError(id, failureMessage(failure)));
});

function scheduleRetry(id: string, f: Follow): void {
  f.retry.schedule(() => {
    if (follows.get(id) === f && f.state !== 'restarting') void startFollowing(id);
  });
}

// Follows the live stream from the resume point; at most one follow per discussion.
export async function startFollowing(id: string): Promise<void> {
  const d = findChat(id);
  const f = follow(id);
  if (!d?.live?.host || d.archived || f.state === 'starting' || f.state === 'following' || f.state === 'restarting') return;
  f.state = 'starting';
  const live = liveTarget(id);
  let ended = false;
  const onLine = (text: string) => {
    if (f.state !== 'following' && f.state !== 'starting') return;
    const read = readLine(text);
    if (read.kind === 'unreadable') return warnSkipped('follow', read.named, read.problem);
    if (read.kind === 'error') {
      if (read.code === 'resume_ahead') void restartFromScratch(id);
      else setHostError(id, read.message);
      return;
    }
    if (f.buffer) {
      f.buffer.push(read.event);
      return;
    }
    feed(live, f, read.event, true);
    f.retry.reset();
    setHostError(id, undefined);
  };
  const lines = await listenCore(`host-event:${id}`, onLine);
  const ends = await listenCore(`host-follow-end:${id}`, () => {
    if (ended || f.stop !== stop) return;
    ended = true;
    flush(live, f);
    stop();
    f.stop = null;
    if (f.state !== 'restarting') f.state = 'idle';
    scheduleRetry(id, f);
  });
  const stop = () => {
    lines();
    ends();
  };
  f.stop = stop;
  try {
    await callCore('host_follow_start', { workstationId: workstationOf(d), discussionId: id, after: Math.max(0, Math.floor(f.resume)) });
    if (f.state === 'starting') f.state = 'following';
  } catch (failure: unknown) {
    stop();
    if (f.stop === stop) f.stop = null;
    if (f.state === 'starting') f.state = 'idle';
    setHostError(id, failureMessage(failure));
    scheduleRetry(id, f);
  }
}

// Starts the transcript over: stop following, forget the resume point and the host's blocks, load again.
export async function restartFromScratch(id: string): Promise<void> {
  const f = follow(id);
  if (f.state === 'restarting') return;
  f.state = 'restarting';
  flush(liveTarget(id), f);
  f.stop?.();
  f.stop = null;
  try {
    await callCore('host_follow_stop', { discussionId: id });
  } catch (failure: unknown) {
    console.warn(`Couldn't stop following session ${id}: ${failureMessage(failure)}`);
  }
  f.resume = 0;
  const d = findChat(id);
  const keep = d?.live?.host?.blocksBeforeHost ?? 0;
  setBlocks(id, blocksOf(id).slice(0, keep));
  patchSession(id, (r) => (r.live ? { ...r, live: { ...r.live, host: { queue: [] } } } : r));
  try {
    await loadTranscript(id);
    f.state = 'idle';
    void startFollowing(id);
  } catch (failure: unknown) {
    f.state = 'idle';
    setHostError(id, failureMessage(failure));
  }
}

export function stopFollowing(): void {
  for (const f of follows.values()) {
    f.stop?.();
    f.retry.cancel();
  }
  follows.clear();
}
