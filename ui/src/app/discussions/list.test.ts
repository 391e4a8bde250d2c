import { describe, expect, it, vi } from 'vitest';

import { mergeList, noGuards } from './list';
import type { Discussion } from './records';
import { record } from './records.test';

const entry = (over: Record<string, unknown> = {}) => ({
  discussion: 'd1',
  agent: 'claude',
  project: 'demo',
  worktree: null,
  session: null,
  title: 'Listed',
  mode: 'ask_first',
  agent_session: 'as1',
  state: 'idle',
  queue: [],
  parent: null,
  forwards: [],
  branch: 'main',
  pull_request_url: null,
  checkout: null,
  ports: null,
  settled_at: '2026-12-16T10:00:00.000Z',
  archived: false,
  archived_at: null,
  model: 'm',
  effort: null,
  fast: null,
  context_window: null,
  context_usage: null,
  token_usage: null,
  delegate: null,
  updated_at_ms: 5,
  chosen_status: null,
  ...over,
});

const hosted = (over: Partial<Discussion> = {}) =>
  record({ workstationId: 'w', live: { allowed: [], loaded: false, host: { queue: [] } }, ...over });

describe('a new record from the list', () => {
  it.each([
    ['an idle entry is done', entry(), 'done', undefined],
    ['a working entry works', entry({ state: 'working' }), 'working', undefined],
    ['a waiting entry needs the member', entry({ state: 'waiting_for_you' }), 'needs_you', undefined],
    ['a placement in review', entry({ chosen_status: 'review' }), 'done', 'review'],
    ['an unknown placement is none', entry({ chosen_status: 'later' }), 'done', undefined],
  ])('%s', (_name, e, status, chosen) => {
    const [d] = mergeList([], [e], 'w').records;
    expect(d).toMatchObject({ id: 'd1', workstationId: 'w', title: 'Listed', status, settledAt: Date.parse('2026-12-16T10:00:00Z'), updatedAt: 5 });
    expect(d!.chosenStatus).toBe(chosen);
  });

  it('an unknown state gives a new record done, with the warning, and never overwrites a known one', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const fresh = mergeList([], [entry({ state: 'pondering' })], 'w').records;
    expect(fresh[0]!.status).toBe('done');
    expect(warn).toHaveBeenCalledWith('The session host listed a session in an unknown state: pondering');
    const known = mergeList([record({ status: 'working' })], [entry({ state: 'pondering' })], 'w').records;
    expect(known[0]!.status).toBe('working');
    warn.mockRestore();
  });

  it('keeps readable entries and appends new ones after the known', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { records } = mergeList([hosted({ id: 'd0' })], [entry({ discussion: 'd2' }), { discussion: 'bad' }, entry({ discussion: 'd0' })], 'w');
    expect(records.map((r) => r.id)).toEqual(['d0', 'd2']);
    warn.mockRestore();
  });
});

describe('a known record', () => {
  it.each([
    ['takes the placement', hosted(), entry({ chosen_status: 'review' }), noGuards, 'review'],
    ['loses it when the entry has none', hosted({ chosenStatus: 'review' }), entry(), noGuards, undefined],
    ['keeps it while its move is in flight', hosted({ chosenStatus: 'done' }), entry({ chosen_status: 'review' }), { ...noGuards, moving: new Set(['d1']) }, 'done'],
  ])('%s', (_name, d, e, guards, chosen) => {
    expect(mergeList([d], [e], 'w', guards).records[0]!.chosenStatus).toBe(chosen);
  });

  it('follows the list for archive and mode unless a change is pending', () => {
    const guards = { moving: new Set<string>(), changingMode: new Set(['d1']), archiving: new Map([['d1', true]]) };
    const [d] = mergeList([hosted({ mode: 'supervised' })], [entry({ archived: false, mode: 'ask_first' })], 'w', guards).records;
    expect(d).toMatchObject({ archived: true, mode: 'supervised' });
    const [e] = mergeList([hosted({ mode: 'supervised' })], [entry({ archived: true, mode: 'ask_first' })], 'w').records;
    expect(e).toMatchObject({ archived: true, mode: 'ask_first' });
  });

  it('without the host part takes the session host part and reloads a transcript loaded before', () => {
    const before = record({ status: 'done', creation: 'starting', live: { allowed: [], loaded: true } });
    const { records, reload } = mergeList([before], [entry({ state: 'working', context_usage: { used_tokens: 5, window_tokens: 10 } })], 'w');
    expect(records[0]).toMatchObject({ status: 'working', model: 'm', branch: 'main', live: { host: { queue: [], contextUsage: { usedTokens: 5, windowTokens: 10 } } } });
    expect(records[0]!.creation).toBeUndefined();
    expect(reload).toEqual(['d1']);
  });

  it("with the host part keeps its status: the transcript's events own it", () => {
    const [d] = mergeList([hosted({ status: 'working' })], [entry({ state: 'idle' })], 'w').records;
    expect(d!.status).toBe('working');
  });
});
