import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { fakeCore } from '../../test/fake-host';
import {
  applyEngineMessage,
  archivedSessions,
  emptyMirror,
  engineIntent,
  mirrorOf,
  readEngineLine,
  removeWorktrees,
  startEngine,
  stopEngine,
  stopEngines,
  worktreeRows,
  type Mirror,
} from './engine';

const worktree = (id: string, state = 'ready', path = `/home/dev/.quarn/worktrees/demo/${id}`) => ({
  kind: 'worktree',
  id,
  state,
  worktree: { project: 'demo', worktree: id, folder: id, path, size_kib: 4 },
});
const session = (id: string, state = 'idle', more: Record<string, unknown> = {}) => ({ kind: 'session', id, state, session: { session: id, project: 'demo', ...more } });
const snapshot = (sequence: number, views: unknown[]) => JSON.stringify({ kind: 'snapshot', sequence, views });
const changed = (sequence: number, view: unknown) => JSON.stringify({ kind: 'view_changed', sequence, view });

const after = (lines: string[], from: Mirror = emptyMirror()) => {
  let m = from;
  const results: string[] = [];
  for (const l of lines) {
    const r = applyEngineMessage(m, readEngineLine(l));
    m = r.mirror;
    results.push(r.result);
  }
  return { keys: Object.keys(m.views).sort(), sequence: m.sequence, results };
};

describe('applying engine messages', () => {
  it.each([
    ['a snapshot leaves gone worktrees out', [snapshot(3, [worktree('a'), worktree('b', 'gone'), session('s1')])], ['session:s1', 'worktree:a'], 3, ['applied']],
    ['a change without a snapshot resyncs', [changed(1, session('s1'))], [], 0, ['resync']],
    ['the next change applies, an old one is ignored', [snapshot(3, []), changed(4, session('s1')), changed(4, session('s2'))], ['session:s1'], 4, ['applied', 'applied', 'ignored']],
    ['a gap resyncs', [snapshot(3, []), changed(5, session('s1'))], [], 3, ['applied', 'resync']],
    ['a gone worktree leaves the mirror', [snapshot(1, [worktree('a')]), changed(2, worktree('a', 'gone'))], [], 2, ['applied', 'applied']],
    ['a bare view removes its entity', [snapshot(1, [session('s1')]), changed(2, { kind: 'session', id: 's1', state: 'closed' })], [], 2, ['applied', 'applied']],
    ['a view of facts of another kind is unreadable', [changed(1, { kind: 'session', id: 's1', state: 'idle', worktree: worktree('a').worktree })], [], 0, ['refused']],
    ['resync_needed needs its message', ['{"kind":"resync_needed","sequence":2}', '{"kind":"resync_needed","sequence":2,"message":"m"}'], [], 0, ['refused', 'resync']],
  ])('%s', (_name, lines, keys, sequence, results) => {
    expect(after(lines)).toEqual({ keys, sequence, results });
  });
});

// The fake core's stream: an open that starts before the previous close ended is a problem.
function streamCore() {
  let open = false;
  let closing = 0;
  const release: (() => void)[] = [];
  fakeCore.answer = (command) => {
    if (command === 'host_engine_watch_start') {
      if (open || closing > 0) fakeCore.problems.push('an open started before the close ended');
      open = true;
      return Promise.resolve(null);
    }
    if (command === 'host_engine_watch_stop') {
      closing++;
      return new Promise((r) =>
        release.push(() => {
          open = false;
          closing--;
          r(null);
        }),
      );
    }
    return Promise.resolve(null);
  };
  return {
    // Ends the next close once it has begun.
    releaseClose: async () => {
      await vi.waitFor(() => expect(release.length).toBeGreaterThan(0));
      release.shift()!();
    },
  };
}

const telemetry = (kind: string) => fakeCore.commands('telemetry_event').filter((c) => (c.args as { request: { kind: string } }).request.kind === kind);
const send = (line: string) => fakeCore.emit('host-engine:w', line);

beforeEach(async () => {
  fakeCore.reset();
  fakeCore.answer = () => Promise.resolve(null);
  await stopEngines();
});
afterEach(() => vi.useRealTimers());

describe('the engine stream', () => {
  it('a gap reopens the stream once, after its close, and records one resync', async () => {
    const core = streamCore();
    startEngine('w');
    await vi.waitFor(() => expect(fakeCore.commands('host_engine_watch_start')).toHaveLength(1));
    send(snapshot(3, [session('s1')]));
    expect(mirrorOf('w')!.connection).toEqual({ state: 'connected' });
    send(changed(5, session('s2')));
    expect(telemetry('stream_resync')).toHaveLength(1);
    await new Promise((r) => setTimeout(r, 0));
    expect(fakeCore.commands('host_engine_watch_start')).toHaveLength(1);
    await core.releaseClose();
    await vi.waitFor(() => expect(fakeCore.commands('host_engine_watch_start')).toHaveLength(2));
    const stopped = stopEngine('w');
    await core.releaseClose();
    await stopped;
  });

  it('a refused line ends that stream: its later lines are ignored and it retries after 30 s', async () => {
    vi.useFakeTimers();
    startEngine('w');
    await vi.advanceTimersByTimeAsync(0);
    send(snapshot(1, []));
    send('{"kind":"view_changed"');
    expect(mirrorOf('w')!.connection).toMatchObject({ state: 'refused' });
    expect(telemetry('odd_state')).toHaveLength(1);
    send(changed(2, session('s1')));
    expect(mirrorOf('w')!.views).toEqual({});
    await vi.advanceTimersByTimeAsync(29_000);
    expect(fakeCore.commands('host_engine_watch_start')).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1_000);
    expect(fakeCore.commands('host_engine_watch_start')).toHaveLength(2);
  });

  it('the end retries after 2, 4, 8 … seconds up to 30; a lost connection marks disconnected without a retry', async () => {
    vi.useFakeTimers();
    startEngine('w');
    await vi.advanceTimersByTimeAsync(0);
    const starts = () => fakeCore.commands('host_engine_watch_start').length;
    const waits: number[] = [];
    for (let i = 0; i < 6; i++) {
      fakeCore.emit('host-engine-end:w', null);
      expect(mirrorOf('w')!.connection).toMatchObject({ state: 'disconnected', source: 'stream' });
      const before = starts();
      let waited = 0;
      while (starts() === before) {
        await vi.advanceTimersByTimeAsync(1_000);
        waited += 1_000;
      }
      waits.push(waited);
    }
    expect(waits).toEqual([2_000, 4_000, 8_000, 16_000, 30_000, 30_000]);
    send(snapshot(0, []));
    fakeCore.emit('host-engine-lost:w', null);
    expect(mirrorOf('w')!.connection).toMatchObject({ state: 'disconnected', source: 'connection' });
    const before = starts();
    await vi.advanceTimersByTimeAsync(120_000);
    expect(starts()).toBe(before);
  });
});

describe('intents and lists', () => {
  it('a refused intent carries its reason or the default text', async () => {
    fakeCore.answer = () => Promise.resolve({ intent: 'archive', entity_kind: 'session', entity: 's1', accepted: false, state: 'working' });
    await expect(engineIntent('w', 'archive', 's1')).rejects.toMatchObject({ message: 'The workstation refused archive (intent_refused).', code: 'intent_refused', state: 'working' });
    expect(fakeCore.commands('host_engine_intent')[0]!.args).toEqual({ workstationId: 'w', intent: 'archive', entityKind: 'session', subject: 's1', stopsTurn: false });
  });

  it('removes at most three worktrees at a time and gathers the failures', async () => {
    let running = 0;
    let most = 0;
    fakeCore.answer = async (command, args) => {
      if (command !== 'host_engine_intent') return null;
      running++;
      most = Math.max(most, running);
      await new Promise((r) => setTimeout(r, 1));
      running--;
      const subject = (args as { subject: string }).subject;
      return { intent: 'remove_worktree', entity_kind: 'worktree', entity: subject, accepted: subject !== 'w2', state: 'ready', reason: 'Busy.' };
    };
    const rows = ['w1', 'w2', 'w3', 'w4', 'w5'].map((id) => ({ project: 'demo', path: `/p/${id}`, origin: 'other' as const, sessions: [], sizeKib: 0, removable: true, engine: { id, state: 'ready' } }));
    expect(await removeWorktrees('w', rows)).toEqual({ title: "Couldn't remove the worktree", lines: ['/p/w2: Busy.'] });
    expect(most).toBe(3);
  });

  it('lists archived sessions newest first and worktrees with their origin', async () => {
    startEngine('w');
    await vi.waitFor(() => expect(fakeCore.commands('host_engine_watch_start')).toHaveLength(1));
    send(
      snapshot(1, [
        worktree('wa'),
        worktree('wb', 'remove_failed'),
        session('s1', 'archived', { title: 'Old', archived_at: '2026-12-01T00:00:00Z', archive_kib: 1536 }),
        session('s2', 'archived', { archived_at: '2026-12-10T00:00:00Z', archive_unread: 'du failed', worktree_id: 'wb' }),
        session('s3', 'archived'),
        session('s4', 'idle', { worktree_id: 'wa' }),
      ]),
    );
    expect(archivedSessions('w').map((r) => [r.title, r.sizeKib, r.sizeNote, r.failedWorktree?.id])).toEqual([
      ['s2', 0, 'du failed', 'wb'],
      ['Old', 1536, undefined, undefined],
      ['s3', 0, undefined, undefined],
    ]);
    expect(worktreeRows('w').map((r) => [r.engine.id, r.origin, r.removable])).toEqual([
      ['wa', 'session', false],
      ['wb', 'other', true],
    ]);
  });
});
