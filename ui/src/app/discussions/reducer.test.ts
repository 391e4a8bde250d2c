import { readFileSync } from 'node:fs';

import { beforeEach, describe, expect, it, vi } from 'vitest';

import type { Block } from './blocks';
import { replay, replayTarget } from './follow';
import { readLine } from './lines';
import { applyEvent, forgetWarnedKinds, parseTime, type Target } from './reducer';
import type { Discussion } from './records';
import { record } from './records.test';

const fixture = (name: string) =>
  readFileSync(new URL(`./fixtures/${name}.jsonl`, import.meta.url), 'utf8').split('\n').filter((l) => l !== '');

const onHost = (over: Partial<Discussion> = {}): Discussion =>
  record({ project: 'demo', live: { allowed: [], loaded: false, host: { queue: [] } }, ...over });

// A live-like target in memory: not replaying, with the screen and the clock the row gives.
function memory(d: Discussion, onScreen = false, blocks: Block[] = []) {
  let rec: Discussion | undefined = d;
  const t: Target & { list: Block[] } = {
    list: blocks,
    get: () => rec,
    blocks: () => t.list,
    setBlocks: (b: Block[]) => void (t.list = b),
    push: (b: Block) => void (t.list = [...t.list, b]),
    replace: (i: number, b: Block) => void (t.list = t.list.map((x: Block, j: number) => (j === i ? b : x))),
    patch: (fn: (r: Discussion) => Discussion) => void (rec = rec && fn(rec)),
    noteSequence: () => {},
    replaying: false,
    started: null as number | null,
    onScreen: () => onScreen,
  };
  return t;
}

const event = (kind: string, more: Record<string, unknown> = {}, sequence = 1) => {
  const read = readLine(JSON.stringify({ sequence, time: '2026-12-16T12:00:00.000Z', kind, ...more }));
  if (read.kind !== 'event') throw new Error(`not an event: ${kind}`);
  return read.event;
};

beforeEach(() => forgetWarnedKinds());

describe('a replayed transcript', () => {
  it('gives the blocks, changes and status of an edit turn', () => {
    const target = replayTarget(onHost({ status: 'working' }));
    replay(target, fixture('edit-turn'));
    const kinds = target.list.map((b) => b.type);
    expect(kinds).toEqual(['user', 'text', 'tool', 'tool', 'turn_end']);
    const [user, text, edit] = target.list as [Extract<Block, { type: 'user' }>, Extract<Block, { type: 'text' }>, Extract<Block, { type: 'tool' }>];
    expect(user).toMatchObject({ text: 'rename the heading', requestedBy: 'Scheduled run of Nightly, set up by Ada', messageId: 'm1' });
    // Three deltas merged into one block, and no longer streaming after the turn's end.
    expect(text).toEqual({ type: 'text', text: "I'll edit it.", isStreaming: false });
    expect(edit).toMatchObject({ title: 'Edited ~/demo/src/page.js', status: 'done', add: 2, del: 1, output: 'The file was edited.' });
    expect(target.record()!.changes).toEqual([{ path: 'src/page.js', add: 3, del: 2 }]);
    expect(target.list[4]).toMatchObject({ type: 'turn_end', durationMs: 5_000, isStopped: false, forkPoint: 10 });
    expect(target.highest).toBe(12);
    expect(target.record()!.status).toBe('done');
    expect(target.record()!.live!.host).toMatchObject({ hostState: 'idle', statusSource: 'host' });
  });

  it('returns cancelled messages, resolves questions, and skips what it cannot read', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const target = replayTarget(onHost());
    replay(target, fixture('queue-and-questions'));
    const failures = target.list.filter((b) => b.type === 'failure');
    expect(failures).toEqual([
      { type: 'failure', failure: { cause: 'queue_returned', raw: 'The agent stopped.' } },
      { type: 'failure', failure: { cause: 'turn_stopped', reason: 'killed', raw: 'Stopped by the member.' } },
    ]);
    expect(target.record()!.live!.host!.queue).toEqual([]);
    const [tool, question] = target.list.filter((b) => b.type === 'permission');
    expect(tool).toMatchObject({ command: 'npm test', resolved: 'allowed' });
    expect(question).toMatchObject({ isQuestion: true, resolved: 'allowed', answered: [{ label: 'Theme', answer: 'Dark, high contrast' }, { label: 'Token?', answer: '' }] });
    const texts = warn.mock.calls.map((c) => String(c[0]));
    expect(texts.filter((w) => w.startsWith('Skipped session host events of kind a_kind_from_the_future'))).toHaveLength(1);
    expect(texts.filter((w) => w.startsWith('Skipped a transcript line'))).toHaveLength(2);
    warn.mockRestore();
  });
});

describe('messages in a long replay', () => {
  it('find the block they stand for wherever it is, and add one only for a new message', () => {
    const line = (sequence: number, kind: string, more: Record<string, unknown> = {}) =>
      JSON.stringify({ sequence, time: '2026-12-16T12:00:00.000Z', kind, ...more });
    const lines = [
      line(1, 'message_sent', { text: 'first', message_id: 'm1' }),
      line(2, 'turn_ended', { reason: 'completed' }),
      line(3, 'message_sent', { text: 'plain' }),
      line(4, 'turn_ended', { reason: 'completed' }),
      // The host repeats both: each confirms its block again.
      line(5, 'message_sent', { text: 'first', message_id: 'm1', fast: true }),
      line(6, 'message_sent', { text: 'plain' }),
      // Queued, then taken out of the list and sent: the list is a new one, searched again.
      line(7, 'queued', { text: 'plain' }),
      line(8, 'message_sent', { text: 'plain' }),
      line(9, 'message_sent', { text: 'second', message_id: 'm2' }),
    ];
    const target = replayTarget(onHost());
    replay(target, lines);
    const users = target.list.filter((b) => b.type === 'user');
    expect(users.map((b) => [b.text, b.messageId ?? null, b.fast ?? false])).toEqual([
      ['first', 'm1', true],
      ['plain', null, false],
      ['second', 'm2', false],
    ]);
  });
});

describe('events', () => {
  it.each([
    [
      'a message the member is still sending confirms its block',
      [{ type: 'user', text: 'hello', at: 0, isSending: true }] as Block[],
      [event('message_sent', { text: 'hello there' })],
      [{ type: 'user', text: 'hello', at: 0, delivery: 'confirmed' }],
    ],
    [
      'a block with an identifier never matches a message without one',
      [{ type: 'user', text: 'hi', at: 0, messageId: 'm1' }] as Block[],
      [event('message_sent', { text: 'hi' })],
      [{ type: 'user', text: 'hi', at: 0, messageId: 'm1' }, { type: 'user', text: 'hi', at: Date.parse('2026-12-16T12:00:00Z'), delivery: 'confirmed' }],
    ],
    [
      'a message from another session loses its header',
      [] as Block[],
      [event('message_sent', { text: '[From the lead]\n\nplease look', from: { kind: 'session', discussion: 'd0', title: 'Lead' } })],
      [{ type: 'user', text: 'please look', at: Date.parse('2026-12-16T12:00:00Z'), delivery: 'confirmed', sentFrom: { kind: 'session', discussion: 'd0', title: 'Lead', isDelegateBrief: false } }],
    ],
    [
      'a repeated turn end adds one',
      [] as Block[],
      [event('turn_ended', { reason: 'completed' }), event('turn_ended', { reason: 'completed' })],
      [{ type: 'turn_end', durationMs: 0, at: 1_000, isStopped: false, sequence: 1 }],
    ],
    [
      'tool output is kept to 4,000 characters, none for read tools',
      [] as Block[],
      [
        event('tool_started', { tool: 'Bash', tool_call: 'a', input: '{"command":"ls\\n-la"}' }),
        event('tool_finished', { tool_call: 'a', output: 'x'.repeat(5_000) }),
        event('tool_started', { tool: 'Read', tool_call: 'b', input: '{"file_path":"/home/dev/a.png"}' }),
        event('tool_finished', { tool_call: 'b', output: 'bytes' }),
      ],
      [
        { type: 'tool', tool: 'bash', name: 'Bash', title: 'ls', status: 'done', toolUseId: 'a', output: 'x'.repeat(4_000), step: { kind: 'command', running: 'Running', done: 'Ran', activity: 'Running command', target: 'ls' } },
        { type: 'tool', tool: 'read', name: 'Read', title: 'Read ~/a.png', status: 'done', toolUseId: 'b', step: { kind: 'image', running: 'Reading image', done: 'Read image', activity: 'Reading image', target: '~/a.png' } },
      ],
    ],
    [
      'thinking is kept to 20,000 characters',
      [] as Block[],
      [event('thinking', { text: 'y'.repeat(25_000) })],
      [{ type: 'thinking', text: 'y'.repeat(20_000), isStreaming: false }],
    ],
  ])('%s', (_name, before, events, after) => {
    const t = memory(onHost(), false, before);
    for (const e of events) applyEvent(t, e, {}, 1_000);
    expect(t.list).toEqual(after);
  });
});

describe('status from events', () => {
  const waiting = () => onHost({ status: 'needs_you' });
  it('a second unresolved permission keeps needs_you', () => {
    const t = memory(waiting(), false, [
      { type: 'permission', requestId: 'r1', isQuestion: false, command: '', reason: '', questions: [] },
      { type: 'permission', requestId: 'r2', isQuestion: false, command: '', reason: '', questions: [] },
    ]);
    applyEvent(t, event('permission_answered', { request_id: 'r1', answer: { decision: 'allow_once', answered_by: 'member' } }));
    expect(t.get()!.status).toBe('needs_you');
    applyEvent(t, event('permission_answered', { request_id: 'r2', answer: { decision: 'deny', answered_by: 'member' } }));
    expect(t.get()!.status).toBe('working');
  });

  it.each([
    ['on screen: done, no toast', true, [], 'done', 0],
    ['off screen: unread with the toast', false, [], 'unread', 1],
    ['off screen with a background agent: unread, no toast', false, [{ id: 'a', state: 'running' as const }], 'unread', 0],
  ])('a finish %s', (_name, onScreen, agents, status, toasts) => {
    const finished = vi.fn();
    const t = memory(onHost({ status: 'working', live: { allowed: [], loaded: true, host: { queue: [], backgroundAgents: agents } } }), onScreen);
    applyEvent(t, event('turn_ended', { reason: 'completed' }), { finished });
    expect(t.get()!.status).toBe(status);
    expect(finished).toHaveBeenCalledTimes(toasts);
  });

  it('the host source wins for good after the first state_changed', () => {
    const t = memory(onHost({ status: 'done' }));
    applyEvent(t, event('turn_started'));
    expect(t.get()!.status).toBe('working');
    applyEvent(t, event('state_changed', { state: 'waiting_for_you' }));
    expect(t.get()!.status).toBe('needs_you');
    // Inferred rules no longer apply: a turn end while the host says it waits changes nothing.
    applyEvent(t, event('turn_ended', { reason: 'completed' }));
    expect(t.get()!.status).toBe('needs_you');
    applyEvent(t, event('state_changed', { state: 'idle' }), {}, 5);
    expect(t.get()!.status).toBe('unread');
    expect(t.get()!.live!.host!.statusSource).toBe('host');
  });
});

describe('event times', () => {
  it.each([
    '2026-12-16T12:00:00.000Z',
    '2026-12-16T12:00:00Z',
    '2024-02-29T23:59:59.999Z',
    '2026-02-29T10:00:00.000Z',
    '2100-02-29T10:00:00.000Z',
    '2000-02-29T10:00:00.000Z',
    '2026-04-31T10:00:00.000Z',
    '2026-13-01T10:00:00.000Z',
    '2026-00-10T10:00:00.000Z',
    '2026-12-16T24:00:00.000Z',
    '2026-12-16T12:60:00.000Z',
    '2026-12-16T12:00:60.000Z',
    '0050-06-01T10:00:00.000Z',
    '2026-12-16T12:00:00.5Z',
    '2026-12-16T12:00:00.123456Z',
    '2026-12-16T12:00:00+02:00',
    '2026-12-16',
    'yesterday',
    '',
  ])('%j reads as Date.parse reads it', (text) => {
    expect(parseTime(text)).toEqual(Date.parse(text));
  });
});

describe('subagent steps', () => {
  it('grow under the tool call that started the subagent, apart from the transcript', () => {
    const t = memory(onHost({ status: 'working' }));
    const steps = [
      event('subagent_step', { subagent_tool_call: 'task_1', step: 'text', text: 'Looking for the heading.' }),
      event('subagent_step', { subagent_tool_call: 'task_1', step: 'tool_started', tool: 'Grep', tool_call: 'g1', input: JSON.stringify({ pattern: 'h1' }) }),
      event('subagent_step', { subagent_tool_call: 'task_2', step: 'tool_started', tool: 'Read', tool_call: 'r1', input: JSON.stringify({ file_path: '/home/dev/demo/a.ts' }) }),
      event('subagent_step', { subagent_tool_call: 'task_1', step: 'tool_finished', tool_call: 'g1', output: 'src/page.js:3', is_error: true }),
      // A finish of a tool the subagent never started changes nothing.
      event('subagent_step', { subagent_tool_call: 'task_1', step: 'tool_finished', tool_call: 'nope', output: 'x' }),
    ];
    for (const e of steps) applyEvent(t, e);
    expect(t.list).toEqual([]);
    const by = t.get()!.live!.host!.subagentStepsByToolCall!;
    expect(by.task_1!.map((b) => (b.type === 'tool' ? [b.name, b.status, b.output] : [b.type]))).toEqual([['text'], ['Grep', 'failed', 'src/page.js:3']]);
    expect(by.task_2!).toMatchObject([{ type: 'tool', name: 'Read', status: 'running' }]);
  });
});
