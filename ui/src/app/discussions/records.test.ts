import { describe, expect, it } from 'vitest';

import { cleanTitle, displayStatus, promptTitle, settle, statusLabel, type Discussion } from './records';

export const record = (over: Partial<Discussion> = {}): Discussion => ({
  id: 'd1',
  title: 'T',
  project: '~',
  branch: '',
  status: 'done',
  updatedAt: 0,
  settledAt: 0,
  changes: [],
  ...over,
});

describe('titles', () => {
  it.each([
    ['control characters become spaces', 'a\tb\u0007c\u007f', 'a b c'],
    ['blank gives Session', ' \n\t ', 'Session'],
    ['cut to 200', 'x'.repeat(250), 'x'.repeat(200)],
  ])('clean: %s', (_name, given, title) => expect(cleanTitle(given)).toBe(title));

  it.each([
    ['please and two sentences', 'please fix the login. Then deploy it.', 'fix the login'],
    ['only a file marker', '[file:src/a.ts]', 'New session'],
    ['a marker in backticks and private-use markers', '`[file:a.ts]` explain \ue001 this?', 'explain this?'],
    ['could you, case-insensitive', 'Could you rename the button!', 'rename the button!'],
    ['trailing punctuation', 'add tests:', 'add tests'],
    ['a question mark inside a word is no end', 'what is a?b test', 'what is a?b test'],
    [
      'a long sentence is cut back to a word',
      'refactor the session host adapter so that every command goes through one queue and no more',
      'refactor the session host adapter so that every command goes…',
    ],
  ])('prompt: %s', (_name, prompt, title) => expect(promptTitle(prompt)).toBe(title));
});

describe('settling and the chosen status', () => {
  it.each([
    ['working to needs_you settles', 'working', 'needs_you', 50],
    ['needs_you to working keeps', 'needs_you', 'working', 1],
    ['working to done settles', 'working', 'done', 50],
    ['done to unread keeps', 'done', 'unread', 1],
  ] as const)('%s', (_name, from, to, settledAt) => {
    expect(settle(record({ status: from, settledAt: 1 }), record({ status: to, settledAt: 1 }), 50).settledAt).toBe(settledAt);
  });

  it.each([
    ['closed to open clears it', 'done', 'working', undefined],
    ['open to open keeps it', 'working', 'needs_you', 'review'],
    ['closed to closed keeps it', 'done', 'failed', 'review'],
  ] as const)('%s', (_name, from, to, chosen) => {
    expect(settle(record({ status: from }), record({ status: to, chosenStatus: 'review' }), 5).chosenStatus).toBe(chosen);
  });
});

describe('display status', () => {
  const pr = (state?: string) => ({ url: 'u', host: 'h', repo: 'r', number: 1, ...(state ? { state } : {}) });
  it.each([
    ['open shows as is', record({ status: 'needs_you', chosenStatus: 'done' }), 'needs_you', 'Needs you'],
    ['review placement', record({ chosenStatus: 'review' }), 'review', 'Review'],
    ['review placement with a merged pull request', record({ chosenStatus: 'review', pr: pr('merged') }), 'done', 'Done'],
    ['unread placement', record({ chosenStatus: 'unread' }), 'unread', 'Unread'],
    ['done with an open pull request', record({ pr: pr('open') }), 'review', 'Review'],
    ['done with a closed pull request', record({ pr: pr('closed') }), 'done', 'Done'],
    ['failed', record({ status: 'failed' }), 'failed', 'Failed'],
    ['starting', record({ creation: 'starting' }), 'done', 'Starting'],
    [
      'done with two background agents',
      record({ live: { allowed: [], loaded: true, host: { queue: [], backgroundAgents: [{ id: 'a', state: 'running' }, { id: 'b', state: 'running' }] } } }),
      'done',
      'Waiting for 2 background agents',
    ],
    [
      'done with one named background agent',
      record({ live: { allowed: [], loaded: true, host: { queue: [], backgroundAgents: [{ id: 'a', name: 'Reviewer', state: 'running' }] } } }),
      'done',
      'Waiting for Reviewer',
    ],
  ] as const)('%s', (_name, d, status, label) => {
    expect(displayStatus(d)).toBe(status);
    expect(statusLabel(d).label).toBe(label);
  });
});
