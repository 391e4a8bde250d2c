import { expect, test } from 'vitest';

import type { Block, ToolBlock } from '../../app/discussions/blocks';
import { toolBlock } from '../../app/discussions/blocks';
import { commandOpens, folded, markOf, segmentsOf, stepLine, summaryOf } from './steps';

const tool = (name: string, id: string, input: Record<string, unknown> = {}, status: ToolBlock['status'] = 'done'): ToolBlock => ({
  ...toolBlock(name, id, input),
  status,
});
const said = (text: string): Block => ({ type: 'text', text, isStreaming: false });
const thought: Block = { type: 'thinking', text: 'hmm', isStreaming: false };
const approval = (toolCall: string, resolved: 'allowed' | 'denied', isQuestion = false): Block => ({
  type: 'permission', requestId: `r_${toolCall}`, isQuestion, command: 'ls', reason: 'Bash', toolCall, questions: [], resolved,
});

test('prose items break runs; an approval of a listed tool becomes its decision; a plan tool is not listed', () => {
  const steps: Block[] = [
    thought,
    tool('Bash', 'a', { command: 'ls' }),
    approval('a', 'denied'),
    said('Looking further.'),
    tool('TodoWrite', 'p', { todos: [{ content: 'x', status: 'pending' }] }),
    tool('Read', 'b', { file_path: '/x' }),
    tool('Task', 'c', { description: 'dig', prompt: 'look' }),
    tool('mcp__quarn_delegate__delegate_start', 'd', { title: 'helper', goal: 'go' }),
    tool('ExitPlanMode', 'e', { plan: '1. do it' }),
  ];
  const segments = segmentsOf(steps);
  expect(segments.map((s) => (s.kind === 'steps' ? s.items.map((i) => i.kind) : s.kind))).toEqual([
    ['thinking', 'tool'], 'text', ['tool'], 'subagent', 'delegate', 'proposed_plan',
  ]);
  const first = segments[0]!;
  expect(first.kind === 'steps' && first.items[1]!.kind === 'tool' ? first.items[1]!.decision : null).toBe('denied');
});

const run = (steps: Block[]) => {
  const s = segmentsOf(steps)[0]!;
  return s.kind === 'steps' ? s.items : [];
};

test.each<[string, Block[], number | null, string]>([
  [
    'each count once, in the fixed order',
    [tool('WebFetch', '1', { url: 'https://x.dev/' }), tool('Grep', '2', { pattern: 'a' }), tool('Read', '3', { file_path: '/r' }), tool('Edit', '4', { file_path: '/e' }), tool('Bash', '5', { command: 'ls' }), thought],
    null,
    'Thought once · ran 1 command · edited 1 file · read 1 file · searched once · fetched 1 page',
  ],
  ['edits count distinct paths', [tool('Edit', '1', { file_path: '/a' }), tool('Write', '2', { file_path: '/a' }), tool('Edit', '3', { file_path: '/b' })], null, 'Edited 2 files'],
  ['thoughts and searches count times', [thought, thought, tool('Glob', '1'), tool('LS', '2'), tool('WebSearch', '3')], null, 'Thought 2 times · searched 3 times'],
  ['the duration first, then other tools and compaction', [tool('mcp__github__search', '1'), tool('Skill', '2'), { type: 'compacted' }], 62_000, 'Worked for 1m, 2.0s · used 2 tools · compacted the context'],
  [
    'answered requests, declined and failed last',
    [tool('Bash', 'a', { command: 'rm' }), approval('a', 'denied'), tool('Bash', 'b', { command: 'x' }, 'failed'), approval('q', 'allowed', true), approval('z', 'allowed')],
    null,
    'Ran 2 commands · answered 1 question · answered 1 approval · 1 declined · 1 failed',
  ],
])('summary: %s', (_, steps, ms, want) =>
  expect(summaryOf(run(steps), ms, (v) => (v === 62_000 ? '1m, 2.0s' : String(v)))).toBe(want));

test.each<[ToolBlock['status'], boolean, string]>([
  ['running', false, 'running'],
  ['running', true, 'stopped'],
  ['failed', true, 'failed'],
  ['done', true, 'done'],
])('a %s tool, turn ended %s: %s', (status, ended, want) => expect(markOf(tool('Bash', 'x', {}, status), ended)).toBe(want));

test.each<[ToolBlock, 'running' | 'done' | 'stopped', { verb: string; target: string }]>([
  [tool('Read', '1', { file_path: '/home/dev/demo/a.ts' }), 'done', { verb: 'Read', target: '~/demo/a.ts' }],
  [tool('Read', '1', { file_path: '/x' }), 'stopped', { verb: 'Reading', target: '/x' }],
  [tool('Task', '1', { description: 'Find the config' }), 'done', { verb: 'Find the config', target: '' }],
  [tool('Frobnicate', '1'), 'done', { verb: 'Frobnicate', target: '' }],
])('step line of %s while %s', (b, mark, want) => expect(stepLine(b, mark)).toEqual(want));

test.each([
  ['ls -la', false],
  ['npm test\nnpm run lint', true],
  ['x'.repeat(72), false],
  ['x'.repeat(73), true],
])('command %j opens: %s', (command, want) => expect(commandOpens(command)).toBe(want));

test.each([
  [10, false, 10],
  [11, true, 10],
])('%d lines of output fold: %s', (n, isFolded, shown) => {
  const f = folded(Array.from({ length: n }, (_, i) => `line ${i + 1}`).join('\n'), 10);
  expect([f.isFolded, f.shown.split('\n').length, f.total]).toEqual([isFolded, shown, n]);
});
