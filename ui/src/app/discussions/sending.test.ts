import { afterEach, beforeEach, describe, expect, it } from 'vitest';

import { fakeCore } from '../../test/fake-host';
import { signInStore } from './sign-in';
import type { Block } from './blocks';
import { stopFollowing } from './follow';
import { record } from './records.test';
import { reportStore, type AgentReport, type Capability } from './report';
import {
  composeText,
  continueTitle,
  forkPoint,
  interrupt,
  recoveryCard,
  registerRun,
  replyAction,
  resumeCommand,
  sendHooks,
  sendMessage,
  shellWord,
  startDiscussion,
  transcriptHas,
} from './sending';
import { blocksOf, discussionStore, findChat, resetDiscussions, setChats } from './store';

const caps = (...names: Capability[]): AgentReport => ({
  runningKind: 'known',
  turnPath: 'session_host',
  updateStaged: false,
  environmentUpdateStaged: false,
  capabilities: Object.fromEntries(names.map((n) => [n, true])),
});

const failure = (code: string, message = `refused: ${code}`) => ({ code, message, session_absent: false });
const started = { allowed: [], loaded: true, host: { queue: [] } };
let slept: number[] = [];
let drafts: Record<string, string> = {};

beforeEach(() => {
  fakeCore.reset();
  stopFollowing();
  resetDiscussions();
  slept = [];
  drafts = {};
  sendHooks.sleep = (ms) => (slept.push(ms), Promise.resolve());
  sendHooks.draft = (id) => drafts[id] ?? '';
  sendHooks.setDraft = (id, text) => void (drafts[id] = text);
  discussionStore.set({ workstationId: 'w', workspaceId: 'wsp' });
  reportStore.set({ reports: { w: caps('sends_message_ids') } });
  setChats([record({ workstationId: 'w', agent: 'claude', status: 'done', live: started })]);
  signInStore.set({ signingIn: null });
});
afterEach(() => stopFollowing());

// Answers host_send with a sequence of results: an object is an answer, a failure record a rejection.
function sends(...results: unknown[]) {
  const prior = fakeCore.answer;
  fakeCore.answer = (command, args) => {
    if (command !== 'host_send') return prior(command, args);
    const next = results.length > 1 ? results.shift() : results[0];
    return next && typeof next === 'object' && 'code' in next ? Promise.reject(next) : Promise.resolve(next);
  };
}

const users = () => blocksOf('d1').filter((b) => b.type === 'user');
const failures = () => blocksOf('d1').filter((b) => b.type === 'failure');

describe('the outcome of a send', () => {
  it.each([
    ['start_turn is shown', { action: 'start_turn' }, 'sent', [{ text: 'hi' }]],
    ['already_sent is shown', { action: 'already_sent' }, 'sent', [{ text: 'hi' }]],
    ['queue leaves the block to the queue', { action: 'queue' }, 'sent', []],
    ['an unknown action leaves the delivery unknown', { action: 'teleported' }, 'unknown', [{ delivery: 'unknown', isSending: false }]],
    ['a timed out call keeps the block unknown', failure('timed_out', 'The call timed out.'), 'unknown', [{ delivery: 'unknown', deliveryFailure: 'The call timed out.' }]],
  ])('%s', async (_name, result, kind, blocks) => {
    sends(result);
    const outcome = await sendMessage('d1', { text: 'hi' });
    expect(outcome.kind).toBe(kind);
    expect(users()).toHaveLength(blocks.length);
    users().forEach((b, i) => expect(b).toMatchObject(blocks[i]!));
    if (kind === 'sent') for (const b of users()) expect([b.isSending, b.delivery]).toEqual([undefined, undefined]);
    expect(failures()).toEqual([]);
  });

  it('a refusal takes the block away, puts the text before the draft and says why once', async () => {
    drafts.d1 = 'half written';
    sends(failure('project_unavailable', 'The project is gone.'));
    expect(await sendMessage('d1', { text: 'first' })).toEqual({ kind: 'failed', message: 'The project is gone.', code: 'project_unavailable' });
    expect(await sendMessage('d1', { text: 'second' })).toMatchObject({ kind: 'failed' });
    expect(users()).toEqual([]);
    expect(drafts.d1).toBe('second\n\nfirst\n\nhalf written');
    expect(failures()).toEqual([{ type: 'failure', failure: { cause: 'send_refused', reason: 'project_unavailable', raw: 'The project is gone.' } }]);
    expect(findChat('d1')!.status).toBe('done');
  });

  it('retries a restarting host five times, two seconds apart, then gives the text back', async () => {
    sends(failure('host_restarting'));
    const outcome = await sendMessage('d1', { text: 'hi' });
    expect(fakeCore.commands('host_send')).toHaveLength(6);
    expect(slept).toEqual([2000, 2000, 2000, 2000, 2000]);
    expect(outcome).toMatchObject({ kind: 'failed', code: 'host_restarting' });
    expect(drafts.d1).toBe('hi');
  });

  it('a restart that ends in time delivers the message', async () => {
    sends(failure('host_restarting'), failure('host_restarting'), { action: 'start_turn' });
    expect((await sendMessage('d1', { text: 'hi' })).kind).toBe('sent');
    expect(slept).toHaveLength(2);
  });

  it('not_signed_in on claude asks for its sign-in', async () => {
    sends(failure('not_signed_in'));
    await sendMessage('d1', { text: 'hi' });
    expect(signInStore.get().signingIn).toEqual({ tool: 'claude-code', workstationId: 'w' });
  });

  it('composes the context line and sends the message with its identifier and an empty choice', async () => {
    sends({ action: 'start_turn' });
    await sendMessage('d1', { text: 'look', context: [{ provider: 'file', label: 'a.ts' }, { provider: 'preview', label: 'port 3000' }] });
    const [call] = fakeCore.commands('host_send');
    const args = call!.args as Record<string, unknown>;
    expect(args).toMatchObject({ message: 'look\n\nContext: file: a.ts; preview: port 3000', delivery: 'now', attachments: null, choice: {} });
    expect(args.messageId).toMatch(/^[0-9a-f-]{36}$/);
    expect(users()[0]).toMatchObject({ messageId: args.messageId });
  });
});

describe('the choice a send carries', () => {
  it.each([
    ['an agent that chooses no model', [], {}],
    ['a 1M pick', ['chooses_model', 'chooses_context_window'], { model: 'claude-sonnet-4-5', effort: 'high', context_window: '1m' }],
    ['fast mode', ['chooses_model', 'chooses_fast_mode'], { model: 'claude-sonnet-4-5', effort: 'high', fast: true }],
  ] as const)('%s', async (_name, names, choice) => {
    reportStore.set({ reports: { w: caps(...names) } });
    setChats([record({ workstationId: 'w', agent: 'claude', model: 'claude-sonnet-4-5', fast: true, contextWindow: '1m', live: started })]);
    sends({ action: 'start_turn' });
    await sendMessage('d1', { text: 'hi' });
    expect((fakeCore.commands('host_send')[0]!.args as { choice: unknown }).choice).toEqual(choice);
  });
});

describe('starting', () => {
  const answering = (run: () => Promise<unknown>) => {
    fakeCore.answer = (command, args) => {
      if (command === 'api') return run().then((body) => ({ status: 200, body, organization: null }));
      return Promise.resolve(command === 'host_start' ? { discussion: (args as { start: { discussionId: string } }).start.discussionId } : null);
    };
  };

  it('sends no session with a worktree and asks for a title only without origin and parent', async () => {
    reportStore.set({ reports: { w: caps('generates_session_titles') } });
    setChats([
      record({ id: 'a', workstationId: 'w', project: 'demo', worktree: 'w_1', sessionId: 's', branch: 'feat' }),
      record({ id: 'b', workstationId: 'w', project: '', sessionId: 's', parent: { id: 'x', title: 'X', relation: 'fork' } }),
    ]);
    answering(() => Promise.resolve({}));
    await startDiscussion('a');
    await startDiscussion('b');
    const [a, b] = fakeCore.commands('host_start').map((c) => (c.args as { start: Record<string, unknown> }).start);
    expect(a).toMatchObject({ worktree: 'w_1', session: null, branch: 'feat', generateTitle: true, choice: {}, isRun: false });
    expect(b).toMatchObject({ project: '~', session: 's', branch: null, generateTitle: false });
    expect(findChat('a')!.live!.host).toEqual({ queue: [] });
    expect(findChat('a')!.creation).toBeUndefined();
  });

  it('a run registration answered after its timer still starts the discussion as a run', async () => {
    reportStore.set({ reports: { w: caps('reports_runs') } });
    setChats([record({ id: 'd2', workstationId: 'w', title: 'Late run' })]);
    let answer!: (v: unknown) => void;
    answering(() => new Promise((r) => (answer = r)));
    let timerDone!: () => void;
    sendHooks.sleep = () => new Promise((r) => (timerDone = r));
    const start = startDiscussion('d2');
    await new Promise((r) => setTimeout(r, 0));
    expect(fakeCore.commands('api')[0]!.args).toMatchObject({
      method: 'PUT',
      path: '/v1/workspaces/wsp/discussions/d2/run',
      body: { title: 'Late run', agent: 'claude', project: '~' },
    });
    timerDone();
    await start;
    answer({});
    expect(fakeCore.commands('host_start')[0]!.args).toMatchObject({ start: { isRun: true } });
  });

  it('a refused registration before the timer starts no run', async () => {
    fakeCore.answer = (command) => (command === 'api' ? Promise.reject({ kind: 'http', status: 500, code: 'boom', message: 'down' }) : Promise.resolve(null));
    sendHooks.sleep = () => new Promise(() => {});
    expect(await registerRun(findChat('d1')!)).toBe(false);
  });

  it('a first message refused before the start reached the host leaves the record unknown and failed', async () => {
    setChats([record({ workstationId: 'w', agent: 'codex', status: 'done' })]);
    fakeCore.answer = (command) => (command === 'host_start' ? Promise.reject(failure('not_signed_in')) : Promise.resolve(null));
    const outcome = await sendMessage('d1', { text: 'go' });
    expect(fakeCore.problems).toEqual([]);
    expect(users()).toEqual([]);
    expect(outcome).toMatchObject({ kind: 'failed', code: 'not_signed_in' });
    expect(findChat('d1')).toMatchObject({ creation: 'unknown', status: 'failed' });
    expect(signInStore.get().signingIn?.tool).toBe('codex');
  });
});

describe('stopping the agent', () => {
  it('puts the cancelled texts, then the draft, into the composer', async () => {
    drafts.d1 = 'my draft';
    fakeCore.answer = () => Promise.resolve({ discussion: 'd1', state: 'idle', cancelled: [{ text: 'one' }, { text: 'two' }] });
    await interrupt('d1');
    expect(drafts.d1).toBe('one\n\ntwo\n\nmy draft');
  });

  it('nothing running is no news', async () => {
    fakeCore.answer = () => Promise.reject(failure('nothing_running'));
    await interrupt('d1');
    expect(drafts.d1).toBeUndefined();
  });
});

describe('fork points', () => {
  const user = (text: string): Block => ({ type: 'user', text, at: 0 });
  const end = (forkPoint?: number): Block => ({ type: 'turn_end', durationMs: 1, at: 0, isStopped: false, sequence: 9, ...(forkPoint !== undefined ? { forkPoint } : {}) });
  const blocks = [user('a'), end(4), user('b'), { type: 'text', text: 'x', isStreaming: false } as Block, user('c'), end()];
  it.each([
    ['its own end', 0, { kind: 'point', turn: 4 }],
    ['a turn without an end takes the one before', 1, { kind: 'point', turn: 4 }],
    ['an end without a fork point', 2, { kind: 'refused' }],
  ])('%s', (_name, turn, want) => {
    expect(forkPoint(blocks, turn)).toEqual(want);
  });
  it('no ended turn before gives a new chat', () => {
    expect(forkPoint([user('a')], 0)).toEqual({ kind: 'new_chat' });
  });
});

describe('resume commands', () => {
  it.each([
    [{ agent: 'claude', project: 'demo' }, 'cd ~/demo && claude --resume'],
    [{ agent: 'claude', project: 'demo', agentSession: 'abc-1' }, 'cd ~/demo && claude --resume abc-1'],
    [{ agent: 'codex', project: 'demo', worktree: 'w_1' }, 'cd ~/.quarn/worktrees/demo/w_1 && codex resume --last'],
    [{ agent: 'opencode', project: '~' }, 'cd ~ && opencode --continue'],
    [{ agent: 'opencode', project: 'demo', agentSession: 'ses 1' }, "cd ~/demo && opencode --session 'ses 1'"],
    [{ agent: 'claude', project: 'my app', agentSession: "it's" }, "cd ~/'my app' && claude --resume 'it'\\''s'"],
    [{ agent: 'codex', project: 'a;rm -rf x', agentSession: '$(id)' }, "cd ~/'a;rm -rf x' && codex resume '$(id)'"],
  ] as const)('%j', (d, command) => {
    expect(resumeCommand(d)).toBe(command);
  });

  it('quotes anything but plain words, and an empty word', () => {
    expect(shellWord('a-b_c.d/e')).toBe('a-b_c.d/e');
    expect(shellWord('')).toBe("''");
    expect(shellWord('~/x y')).toBe("~/'x y'");
    expect(shellWord('~user')).toBe("'~user'");
  });
});

describe('texts', () => {
  it('never doubles "Continue: "', () => {
    expect(continueTitle('Fix it')).toBe('Continue: Fix it');
    expect(continueTitle('Continue: Fix it')).toBe('Continue: Fix it');
  });

  it('summarises the parent of a continuation before the text', () => {
    expect(composeText('go on', [], { title: 'Old', pullRequest: { number: 3, url: 'https://pr/3' }, merged: true, changedFiles: ['a', 'b'] })).toBe(
      '#3 is merged. Previous session: "Old". Its pull request: https://pr/3 Files it changed: a, b\n\ngo on',
    );
    expect(composeText('go on', [], {})).toBe('This continues an earlier session.\n\ngo on');
  });

  it('recognises a message in the transcript by identifier, else by text with or without context', () => {
    const lines = [
      JSON.stringify({ sequence: 1, time: '2026-12-16T12:00:00.000Z', kind: 'message_sent', text: 'hi', message_id: 'm1' }),
      JSON.stringify({ sequence: 2, time: '2026-12-16T12:00:01.000Z', kind: 'message_sent', text: 'plain' }),
    ];
    expect(transcriptHas(lines, { text: 'other', messageId: 'm1' })).toBe(true);
    expect(transcriptHas(lines, { text: 'hi', messageId: 'm2' })).toBe(false);
    expect(transcriptHas(lines, { text: 'plain\n\nContext: file: a', context: [{ provider: 'file', label: 'a' }] })).toBe(true);
  });

  it('the recovery card follows the connection', () => {
    expect(recoveryCard('reconnecting').actions).toEqual([{ id: 'reconnecting', label: 'Reconnecting…', disabled: true }]);
    expect(recoveryCard('failed').actions.map((a) => a.label)).toEqual(['Reconnect', 'Edit message']);
    const connected = recoveryCard('connected');
    expect(connected.body).toBe('The connection to the workstation dropped while sending. The workstation may not have it.');
    expect(connected.actions.map((a) => a.label)).toEqual(['Send again', 'Edit message']);
  });

  it('reads reply actions', () => {
    expect(['start_turn', 'steer', 'already_sent', 'queue', 'open_and_queue', 'x', undefined].map(replyAction)).toEqual([
      'shown',
      'shown',
      'shown',
      'queued',
      'queued',
      'unknown',
      'unknown',
    ]);
  });
});
