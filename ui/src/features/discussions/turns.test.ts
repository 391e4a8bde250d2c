import { describe, expect, test } from 'vitest';

import type { Block } from '../../app/discussions/blocks';
import type { Discussion } from '../../app/discussions/records';
import { buildTurns, elapsed, liveState, liveTexts, type Turn } from './turns';

const user = (text: string): Block => ({ type: 'user', text, at: 0 });
const said = (text: string, isStreaming = false): Block => ({ type: 'text', text, isStreaming });
const end = (sequence = 0): Block => ({ type: 'turn_end', durationMs: 1, at: 0, isStopped: false, sequence });
const fail = (raw: string): Block => ({ type: 'failure', failure: { cause: 'agent_error', raw } });
const ask = (requestId: string, resolved?: 'allowed'): Block => ({
  type: 'permission', requestId, isQuestion: false, command: 'npm test', reason: 'Bash', questions: [], ...(resolved ? { resolved } : {}),
});
const tool = (id: string, status: 'running' | 'done' = 'running'): Block => ({
  type: 'tool', tool: 'bash', name: 'Bash', title: 'ls', status, toolUseId: id,
  step: { kind: 'command', running: 'Running', done: 'Ran', activity: 'Running command', target: 'ls' },
});

// A turn in short: its message, the types of its steps, its answer texts, its failures, its pending request, whether it ended.
const shape = (t: Turn) => [t.user && (t.user as { text: string }).text, t.steps.map((b) => b.type), t.answer.map((b) => b.text), t.failures.length, t.pending !== null, t.end !== null];

const cases: [string, Block[], ReturnType<typeof shape>[]][] = [
  ['a message starts a turn and its end closes it', [user('a'), said('b'), end(), user('c')], [['a', [], ['b'], 0, false, true], ['c', [], [], 0, false, false]]],
  ['a failure after a finished turn joins it', [user('a'), end(), fail('boom')], [['a', [], [], 1, false, true]]],
  ['after an end, other blocks start a turn without a message', [said('hi'), end(), said('later')], [[null, [], ['hi'], 0, false, true], [null, [], ['later'], 0, false, false]]],
  ['the steps are what comes before the trailing texts', [user('a'), said('first'), tool('x', 'done'), said('then'), said('last'), end()], [['a', ['text', 'tool'], ['then', 'last'], 0, false, true]]],
  ['an answer equal to the error is hidden', [user('a'), said('Error: 529 overloaded'), fail('Error: 529 overloaded'), end()], [['a', [], [], 1, false, true]]],
  ['an answer containing the error is hidden', [user('a'), said('API Error: boom happened'), fail('boom'), end()], [['a', [], [], 1, false, true]]],
  ['other answers stay', [user('a'), said('fine'), fail('boom'), end()], [['a', [], ['fine'], 1, false, true]]],
  ['the pending request is no step, a resolved one is', [user('a'), ask('r1', 'allowed'), ask('r2')], [['a', ['permission'], [], 0, true, false]]],
  ['a request left in an earlier turn waits there', [user('a'), ask('r1'), end(), user('b')], [['a', [], [], 0, true, true], ['b', [], [], 0, false, false]]],
  ['only the last request not resolved waits', [user('a'), ask('r1'), end(), user('b'), ask('r2')], [['a', ['permission'], [], 0, false, true], ['b', [], [], 0, true, false]]],
];

describe('turns', () => {
  test.each(cases)('%s', (_, blocks, want) => {
    const turns = buildTurns(blocks);
    expect(turns.map(shape)).toEqual(want);
    expect(turns.map((t) => t.number)).toEqual(want.map((_, i) => i + 1));
  });

  test('unchanged turns are reused, a grown one is built again', () => {
    const blocks = [user('a'), said('b'), end(), user('c')];
    const first = buildTurns(blocks);
    const second = buildTurns([...blocks, said('d')], first);
    expect(second[0]).toBe(first[0]);
    expect(second[1]).not.toBe(first[1]);
    expect(second[1]!.answer.map((b) => b.text)).toEqual(['d']);
  });

  // Which earlier turns a rebuild returns as they were: the same blocks at the same place only.
  const two = [user('a'), said('b'), end(), user('c'), said('d'), end()];
  test.each([
    ['a new list of the same blocks', [...two], [true, true]],
    ['a turn more', [...two, user('e')], [true, true, false]],
    ['a block taken out of the first turn moves the second', [two[0]!, ...two.slice(2)], [false, false]],
    ['the second turn grown', [...two.slice(0, 5), said('more'), two[5]!], [true, false]],
  ])('reused after a rebuild: %s', (_, next, want) => {
    const first = buildTurns(two);
    const again = buildTurns(next, first);
    expect(again.map((t, i) => t === first[i])).toEqual(want);
    // A turn built again reads its own blocks.
    expect(again.map((t) => t.source)).toEqual(buildTurns(next).map((t) => t.source));
  });

  test('a turn is built again when its request is answered', () => {
    const waiting = [user('a'), ask('r1')];
    const first = buildTurns(waiting);
    const answered = buildTurns([waiting[0]!, ask('r1', 'allowed')], first);
    expect([first[0]!.pending !== null, answered[0]!.pending]).toEqual([true, null]);
    expect(answered[0]!.steps.map((b) => b.type)).toEqual(['permission']);
  });
});

const record = (over: Partial<Discussion> = {}, host: NonNullable<Discussion['live']>['host'] = { queue: [] }): Discussion => ({
  id: 'd', title: 't', project: 'p', branch: 'b', status: 'working', updatedAt: 0, settledAt: 0, changes: [],
  live: { allowed: [], loaded: true, host }, ...over,
});

// The live state's order: each case also holds what the later ones test for, and the first wins.
const live: [string, Discussion, Block[], string | null][] = [
  ['waiting for the member', record({ status: 'needs_you' }, { queue: [], activity: 'thinking' }), [user('a'), ask('r')], liveTexts.waiting],
  ['thinking', record({}, { queue: [], activity: 'thinking' }), [user('a'), tool('x'), said('so', true)], liveTexts.thinking],
  ['compacting', record({}, { queue: [], activity: 'compacting' }), [user('a'), tool('x'), said('so', true)], liveTexts.compacting],
  ['retrying, with the attempt', record({}, { queue: [], activity: 'retrying', retryAttempt: 2 }), [user('a'), said('so', true)], 'Retrying (2)'],
  ['retrying', record({}, { queue: [], activity: 'retrying' }), [user('a'), said('so', true)], 'Retrying'],
  ['responding', record(), [user('a'), tool('x'), said('so', true)], liveTexts.responding],
  ['a running tool', record(), [user('a'), tool('x'), said('done')], 'Running command'],
  ['a running tool of an earlier turn is not this one', record(), [tool('x'), end(), user('a')], liveTexts.working],
  ['not open', record({ status: 'done' }), [user('a'), said('so', true)], null],
];

test.each(live)('live state: %s', (_, d, blocks, want) => expect(liveState(d, blocks)).toBe(want));

test.each([
  [0, '0.0s'],
  [12_345, '12.3s'],
  [59_999, '59.9s'],
  [62_000, '1m, 2.0s'],
  [3_605_000, '1h, 0m, 5.0s'],
])('elapsed %d ms is %s', (ms, want) => expect(elapsed(ms)).toBe(want));
