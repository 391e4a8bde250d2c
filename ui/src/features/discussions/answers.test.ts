import { describe, expect, it } from 'vitest';

import type { Block, PermissionBlock, Question } from '../../app/discussions/blocks';
import {
  allAnswered,
  answerRequest,
  answerSummaries,
  answersOf,
  chooseOption,
  failureClass,
  nextUnanswered,
  pendingRequest,
  setOther,
  type QuestionState,
} from './answers';

const q = (id: string, extra: Partial<Question> = {}): Question => ({
  id,
  question: `${id}?`,
  is_secret: false,
  options: [{ label: 'A' }, { label: 'B' }],
  multi_select: false,
  allows_free_text: false,
  ...extra,
});
const request = (id: string, extra: Partial<PermissionBlock> = {}): PermissionBlock => ({
  type: 'permission',
  requestId: id,
  isQuestion: false,
  command: 'npm test',
  reason: 'Bash',
  questions: [],
  ...extra,
});

describe('the pending request', () => {
  it('is the last unresolved permission block', () => {
    const blocks: Block[] = [request('r1'), request('r2'), request('r3', { resolved: 'allowed' })];
    expect(pendingRequest(blocks)?.requestId).toBe('r2');
    expect(pendingRequest([request('r1', { resolved: 'dropped' })])).toBeNull();
  });
});

describe('answer failures', () => {
  it.each([
    ['unknown_request', 'dropped'],
    ['timed_out', 'unconfirmed'],
    ['connection', 'unconfirmed'],
    ['host_outdated', 'unanswered'],
    ['', 'unanswered'],
  ])('%s is %s', (code, kind) => {
    expect(failureClass(code ? { code, message: 'm' } : 'a sentence')).toBe(kind);
  });

  // Plays one answer against a block and a transcript; answers the final block, the toasts and the outcome.
  async function play(failure: unknown, transcript: string[] | Error | null) {
    let block = request('req_1');
    const toasts: string[] = [];
    const outcome = await answerRequest('req_1', 'allow_once', '', undefined, {
      patch: (fn) => (block = fn(block)),
      send: () => (failure === null ? Promise.resolve(null) : Promise.reject(failure)),
      transcript: () => (transcript instanceof Error ? Promise.reject(transcript) : Promise.resolve(transcript ?? [])),
      failed: (title) => toasts.push(title),
      outdated: () => toasts.push('outdated'),
    });
    return { block, toasts, outcome };
  }
  const line = (kind: string) => JSON.stringify({ sequence: 9, time: '2026-12-16T10:00:00Z', kind, request_id: 'req_1', answer: { decision: 'allow_once', answered_by: 'member' } });

  it.each([
    ['a success stays allowed', null, null, 'allowed', [], 'answered'],
    ['a timeout the transcript confirms stays allowed, without a toast', { code: 'timed_out', message: 't' }, [line('permission_answered')], 'allowed', [], 'answered'],
    ['a timeout the transcript shows dropped is dropped', { code: 'timed_out', message: 't' }, [line('permission_dropped')], 'dropped', [], 'dropped'],
    ['a timeout the transcript doesn’t know reopens with a toast', { code: 'connection', message: 'c' }, [], undefined, ["Couldn't answer the agent"], 'reopened'],
    ['an unreadable transcript reopens too', { code: 'timed_out', message: 't' }, new Error('read failed'), undefined, ["Couldn't answer the agent"], 'reopened'],
    ['unknown_request shows dropped', { code: 'unknown_request', message: 'u' }, null, 'dropped', [], 'dropped'],
    ['another failure reopens with a toast', { code: 'invalid_input', message: 'i' }, null, undefined, ["Couldn't answer the agent"], 'reopened'],
    ['host_outdated refreshes the report and reopens', { code: 'host_outdated', message: 'o' }, null, undefined, ['outdated', "Couldn't answer the agent"], 'reopened'],
  ])('%s', async (_n, failure, transcript, resolved, toasts, outcome) => {
    const got = await play(failure, transcript as string[] | Error | null);
    expect(got.block.resolved).toBe(resolved);
    expect(got.toasts).toEqual(toasts);
    expect(got.outcome).toBe(outcome);
  });

  it('a denial resolves as denied with its note, before the answer arrives', () => {
    let block = request('r');
    void answerRequest('r', 'deny', 'not now', undefined, {
      patch: (fn) => (block = fn(block)),
      send: () => new Promise(() => {}),
      transcript: async () => [],
      failed: () => {},
      outdated: () => {},
    });
    expect(block).toMatchObject({ resolved: 'denied', answer: 'not now' });
  });
});

describe('questions', () => {
  const qs = [q('theme'), q('pages', { multi_select: true }), q('token', { options: [], allows_free_text: true, is_secret: true })];
  const start: QuestionState = { step: 0, choices: {} };

  it('choosing in order reaches the last question, and all are answered only with its text', () => {
    let s = chooseOption(qs, start, 0, 'B');
    expect(s.step).toBe(1);
    s = chooseOption(qs, s, 1, 'A');
    s = chooseOption(qs, s, 1, 'B');
    expect(allAnswered(qs, s)).toBe(false);
    s = { ...s, step: nextUnanswered(qs, s) };
    expect(s.step).toBe(2);
    s = setOther(qs, s, 2, '  s3cret ');
    expect(allAnswered(qs, s)).toBe(true);
    expect(answersOf(qs, s)).toEqual([
      { question: 'theme', selected: ['B'], text: '' },
      { question: 'pages', selected: ['A', 'B'], text: '' },
      { question: 'token', selected: [], text: 's3cret' },
    ]);
  });

  it('a single-select option replaces "Other", a multi-select one toggles', () => {
    let s = setOther(qs, start, 0, 'mine');
    s = chooseOption(qs, s, 0, 'A');
    expect(s.choices.theme).toEqual({ selected: ['A'], isOtherChosen: false, otherText: 'mine' });
    s = chooseOption(qs, chooseOption(qs, s, 1, 'A'), 1, 'A');
    expect(s.choices.pages?.selected).toEqual([]);
  });

  it('a secret answer is sent but never summarised', () => {
    const summaries = answerSummaries(qs, [
      { question: 'theme', selected: ['B'], text: 'and blue' },
      { question: 'token', selected: [], text: 's3cret' },
    ]);
    expect(summaries).toEqual([
      { label: 'theme?', answer: 'B, and blue' },
      { label: 'token?', answer: '' },
    ]);
    expect(JSON.stringify(summaries)).not.toContain('s3cret');
  });
});
