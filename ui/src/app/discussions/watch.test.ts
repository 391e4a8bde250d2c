import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { fakeCore } from '../../test/fake-host';
import { record } from './records.test';
import { discussionStore, findChat, resetDiscussions, setChats } from './store';
import { applyWatchLine, resetText, startWatch, stopWatches, usageStore, watchHooks, windowLabel, windowNow } from './watch';

const state = (discussion: string, s: string) => JSON.stringify({ discussion, state: s, queued: 0, pending: 0 });

beforeEach(() => {
  fakeCore.reset();
  stopWatches();
  resetDiscussions();
  watchHooks.isFollowed = () => false;
  setChats([record({ id: 'd1', status: 'done' }), record({ id: 'd2', status: 'done' })]);
});
afterEach(() => vi.useRealTimers());

describe('watch lines', () => {
  it.each([
    ['working opens nothing but sets working', 'd1', ['working'], 'working'],
    ['a finish off screen is unread', 'd1', ['working', 'idle'], 'unread'],
    ['a finish on screen is done', 'd2', ['working', 'idle'], 'done'],
    ['waiting needs the member', 'd1', ['waiting_for_you'], 'needs_you'],
    ['idle after idle keeps', 'd1', ['idle'], 'done'],
  ])('%s', (_name, id, states, status) => {
    discussionStore.set({ shown: 'd2' });
    for (const s of states) applyWatchLine('w', state(id, s));
    expect(findChat(id)!.status).toBe(status);
  });

  it('a discussion whose transcript is followed is left to its events', () => {
    watchHooks.isFollowed = (id) => id === 'd1';
    applyWatchLine('w', state('d1', 'working'));
    expect(findChat('d1')!.status).toBe('done');
  });

  it('an unknown discussion reloads the list; other lines are read in turn', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    fakeCore.answer = (c) => Promise.resolve(c === 'host_discussions' ? [] : null);
    applyWatchLine('w', state('d9', 'working'));
    expect(fakeCore.commands('host_discussions')).toHaveLength(1);
    applyWatchLine('w', JSON.stringify({ account_usage: { tool: 'claude-code', windows: [{ used_percent: 92, window_minutes: 300, resets_at: null }] } }));
    expect(usageStore.get().windows.w?.['claude-code']).toHaveLength(1);
    applyWatchLine('w', '{"kind":"mystery"}');
    applyWatchLine('w', 'nope');
    expect(warn.mock.calls.map((c) => String(c[0]).split(')')[0])).toEqual([
      'Skipped a watch line from the session host (mystery',
      'Skipped a watch line from the session host (not JSON',
    ]);
    warn.mockRestore();
  });
});

describe('the watch', () => {
  it('retries after 2, 4, 8 … seconds up to 60; a state line starts the delay again at 2', async () => {
    vi.useFakeTimers();
    fakeCore.answer = (c) => Promise.resolve(c === 'host_discussions' ? [] : c === 'workstation_agent_version' ? {} : null);
    await startWatch('w');
    const starts = () => fakeCore.commands('host_watch_start').length;
    const waitForStart = async () => {
      const before = starts();
      let waited = 0;
      while (starts() === before) {
        await vi.advanceTimersByTimeAsync(1_000);
        waited += 1_000;
      }
      return waited;
    };
    const waits: number[] = [];
    for (let i = 0; i < 7; i++) {
      fakeCore.emit('host-watch-end:w', null);
      waits.push(await waitForStart());
    }
    expect(waits).toEqual([2_000, 4_000, 8_000, 16_000, 32_000, 60_000, 60_000]);
    // A restart also refreshes the agent report and reloads the list.
    expect(fakeCore.commands('host_discussions').length).toBeGreaterThan(0);
    fakeCore.emit('host-watch:w', state('d1', 'working'));
    fakeCore.emit('host-watch-end:w', null);
    expect(await waitForStart()).toBe(2_000);
  });

  it('ignores lines of an older generation', async () => {
    await startWatch('w');
    const [old] = [...(fakeCore.listeners.get('host-watch:w') ?? [])];
    await startWatch('w');
    old!({ event: 'host-watch:w', payload: state('d1', 'working') });
    expect(findChat('d1')!.status).toBe('done');
  });
});

describe('usage windows', () => {
  it.each([
    [{ kind: 'weekly_opus', used_percent: 1, window_minutes: 10080, resets_at: null }, 'Opus weekly limit'],
    [{ label: 'Max', used_percent: 1, window_minutes: 10080, resets_at: null }, 'Max Weekly limit'],
    [{ used_percent: 1, window_minutes: null, resets_at: null }, 'Usage limit'],
    [{ used_percent: 1, window_minutes: 2880, resets_at: null }, '2-day limit'],
    [{ used_percent: 1, window_minutes: 300, resets_at: null }, '5-hour limit'],
    [{ used_percent: 1, window_minutes: 90, resets_at: null }, '90-minute limit'],
  ])('%o is labelled %s', (w, label) => expect(windowLabel(w)).toBe(label));

  it('a passed reset counts as unused; resets read in minutes, hours or days', () => {
    const now = Date.parse('2026-12-16T12:00:00Z');
    expect(windowNow({ used_percent: 100, window_minutes: 300, resets_at: '2026-12-16T11:00:00Z' }, now)).toEqual({ used: 0, resetsAt: null });
    expect([45, 150, 60 * 24 * 3 + 600].map((m) => resetText(now + m * 60_000, now))).toEqual(['in 45m', 'in 2h 30m', 'in 3d']);
  });
});
