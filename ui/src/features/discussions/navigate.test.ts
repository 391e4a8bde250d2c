import { expect, test } from 'vitest';

import type { Block } from '../../app/discussions/blocks';
import { currentTurn, findTurns, indexEntries } from './navigate';
import { buildTurns } from './turns';

const turns = (n: number) => {
  const blocks: Block[] = [];
  for (let i = 1; i <= n; i++)
    blocks.push({ type: 'user', text: `question ${i}\nmore`, at: 0 }, { type: 'text', text: i === 7 ? 'The Needle is here' : `answer ${i}`, isStreaming: false }, { type: 'turn_end', durationMs: 1, at: 0, isStopped: false, sequence: i });
  return buildTurns(blocks);
};

test.each([
  [5, 3, [1, 5]],
  [40, 1, [1, 12]],
  [40, 20, [14, 25]],
  [40, 40, [29, 40]],
])('%d turns read at %d: entries %j', (n, current, [first, last]) => {
  const entries = indexEntries(turns(n), current, false);
  expect([entries[0]!.number, entries.at(-1)!.number, entries.length]).toEqual([first, last, Math.min(n, 12)]);
  expect(entries[0]!.label).toBe(`Turn ${first}: question ${first}`);
});

test('the last open turn is marked working, a failed one failed', () => {
  const t = turns(2);
  const open = buildTurns([...t.flatMap((x) => x.source), { type: 'user', text: 'go', at: 0 }, { type: 'failure', failure: { cause: 'agent_error', raw: 'x' } }]);
  expect(indexEntries(open, 3, true).map((e) => e.mark)).toEqual([null, null, 'failed']);
  const working = buildTurns([...t.flatMap((x) => x.source), { type: 'user', text: 'go', at: 0 }]);
  expect(indexEntries(working, 3, true).map((e) => e.mark)).toEqual([null, null, 'working']);
});

test.each([
  [100, false, 2],
  [0, false, 1],
  [152, false, 3],
  [10, true, 3],
])('at scroll %d (bottom %s) the current turn is %d', (top, bottom, want) =>
  expect(currentTurn([{ number: 1, top: 0 }, { number: 2, top: 120 }, { number: 3, top: 200 }], top, bottom)).toBe(want));

test.each([
  ['needle', { matchCase: false, wholeWord: false, isRegex: false }, [7]],
  ['needle', { matchCase: true, wholeWord: false, isRegex: false }, []],
  ['question 1', { matchCase: false, wholeWord: true, isRegex: false }, [1]],
  ['answer (2|3)$', { matchCase: false, wholeWord: false, isRegex: true }, [2, 3]],
  ['(', { matchCase: false, wholeWord: false, isRegex: true }, []],
])('find %j %j', (q, o, want) => expect(findTurns(turns(40), q, o)).toEqual(want));

test('consecutive turns of delegate updates are one entry that counts them and names their delegates', () => {
  const update = (n: number, titles: string[]): Block[] => [
    { type: 'user', text: `updates ${n}`, at: 0, sentFrom: { kind: 'quarnos', delegates: titles.map((title) => ({ delegate: `d_${title}`, title, kind: 'commit' })) } },
    { type: 'turn_end', durationMs: 1, at: 0, isStopped: false, sequence: n },
  ];
  const own = (n: number): Block[] => [{ type: 'user', text: `mine ${n}`, at: 0 }, { type: 'turn_end', durationMs: 1, at: 0, isStopped: false, sequence: n }];
  const t = buildTurns([...own(1), ...update(2, ['Fix tests']), ...update(3, ['Docs', 'Fix tests']), ...own(4), ...update(5, ['Docs']), ...own(6)]);
  const entries = indexEntries(t, 3, false);
  expect(entries.map((e) => [e.number, e.last, e.label])).toEqual([
    [1, 1, 'Turn 1: mine 1'],
    [2, 3, 'Turn 2: 3 delegate updates: Fix tests, Docs'],
    [4, 4, 'Turn 4: mine 4'],
    [5, 5, 'Turn 5: updates 5'],
    [6, 6, 'Turn 6: mine 6'],
  ]);
});
