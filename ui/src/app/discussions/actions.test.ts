import { describe, expect, it } from 'vitest';

import {
  actionMessage,
  askRefusal,
  defaultInstructions,
  discussionValues,
  fenced,
  fill,
  fixStep,
  instructionsOf,
  pullRequestContext,
  withDraft,
} from './actions';

describe('filling', () => {
  it.each([
    ['a known name', 'Push {branch}.', { branch: 'main' }, 'Push main.'],
    ['a name without a value stays', 'Ready {pull_request}', {}, 'Ready {pull_request}'],
    ['only lowercase letters and _', '{Branch} {branch-x} {log_url}', { log_url: 'u' }, '{Branch} {branch-x} u'],
    ['every occurrence', '`{command}` then `{command}`', { command: 'npm t' }, '`npm t` then `npm t`'],
    ['a value holding braces is not filled again', '{branch}', { branch: '{port}', port: '3000' }, '{port}'],
  ])('%s', (_name, text, values, want) => {
    expect(fill(text, values)).toBe(want);
  });

  it('joins the default lines by line feeds, every later line a "- " item', () => {
    expect(defaultInstructions.push).toBe("Push {branch} to origin.\n- Don't force push.");
    for (const text of Object.values(defaultInstructions))
      for (const line of text.split('\n').slice(1)) expect(line.startsWith('- ')).toBe(true);
  });
});

describe('values of a discussion', () => {
  it.each([
    ['the pull request base first', { branch: 'feat', checkout: { base: 'origin/dev' }, pr: { url: 'u', base: 'main' } }, { branch: 'feat', default_branch: 'main', pull_request: 'u' }],
    ['the checkout base after its first slash', { checkout: { base: 'origin/release/2' } }, { branch: 'the current branch', default_branch: 'release/2' }],
    ['a base without a remote', { checkout: { base: 'main' } }, { default_branch: 'main' }],
    ['nothing known', {}, { branch: 'the current branch', default_branch: 'the default branch' }],
  ])('%s', (_name, d, want) => {
    const values = discussionValues(d);
    expect(values).toMatchObject(want);
    if (!('pull_request' in want)) expect(values.pull_request).toBeUndefined();
  });

  it('a new discussion says "your branch"', () => {
    expect(discussionValues(null, {}, true).branch).toBe('your branch');
  });
});

describe('messages', () => {
  const workspace = { actions: [{ id: 'commit', instructions: 'Commit {branch} now.', placeholders: ['branch'], is_default: false }] };
  it('takes the workspace instructions where changed and joins several steps', () => {
    expect(instructionsOf('commit', workspace)).toBe('Commit {branch} now.');
    expect(instructionsOf('push', workspace)).toBe(defaultInstructions.push);
    expect(actionMessage(['commit', 'push'], workspace, { branch: 'b' }, ['- detail'])).toBe(
      "Commit b now.\nPush b to origin.\n- Don't force push.\n- detail",
    );
  });

  it('sends the member draft along as the last line', () => {
    expect(withDraft('Push b.', 'and tag it')).toBe('Push b.\n- and tag it');
    expect(withDraft('Push b.', '  ')).toBe('Push b.');
  });
});

describe('fix-check details', () => {
  it.each([
    ['no backquotes', 'boom', '```'],
    ['a run of three inside', 'a ``` b', '````'],
    ['a run of five', '`````', '``````'],
  ])('a fence around %s', (_name, text, fence) => {
    expect(fenced(text)).toBe(`${fence}\n${text}\n${fence}`);
  });

  it('names each failed run with its link and its last 40 error lines', () => {
    const errors = Array.from({ length: 45 }, (_, i) => `line ${i}`);
    const step = fixStep({ conflicts: false, url: 'https://pr', failedRuns: [{ name: 'lint', link: 'https://run/1', errorLines: errors }, { name: 'test' }] });
    expect(step.id).toBe('fix_check');
    expect(step.values).toEqual({ check: 'lint, test', log_url: 'https://run/1' });
    expect(step.details[0]).toBe('- lint: https://run/1');
    expect(step.details[1]!.split('\n').slice(1, -1)).toEqual(errors.slice(5));
    expect(step.details[2]).toBe('- test: https://pr');
    expect(fixStep({ conflicts: false, url: 'https://pr', failedRuns: [] }).values).toEqual({ check: 'CI', log_url: 'https://pr' });
    expect(fixStep({ conflicts: true, url: 'u', failedRuns: [{ name: 'x' }] }).id).toBe('resolve_conflicts');
  });

  it('starts a list action with the pull request lines', () => {
    const pr = { repository: 'o/r', number: 7, url: 'https://h/o/r/pull/7', head: 'feat', base: 'main', host: 'GitHub', conflicts: true };
    expect(pullRequestContext(pr, 'other')).toEqual([
      'Pull request: o/r#7 (https://h/o/r/pull/7)',
      'Source branch: feat',
      'Target branch: main',
      'GitHub reports merge conflicts on this pull request.',
      'Switch to feat before making changes.',
    ]);
    expect(pullRequestContext({ ...pr, conflicts: false }, 'feat')).toHaveLength(3);
  });
});

describe('asking the agent', () => {
  const ok = { uploading: false, workstationLoaded: true, workstationRunning: true, workstationName: 'Box', discussion: { id: 'd', transcriptLoading: false } };
  it.each([
    ['uploading first', { ...ok, uploading: true, workstationLoaded: false }, 'Files are still uploading'],
    ['not loaded', { ...ok, workstationLoaded: false, discussion: null }, "Your workstation isn't loaded yet"],
    ['no discussion', { ...ok, discussion: null }, 'Open a session first'],
    ['not running', { ...ok, workstationRunning: false }, 'Start Box first'],
    ['transcript loading', { ...ok, discussion: { id: 'd', transcriptLoading: true } }, 'Loading this session…'],
    ['ready', ok, null],
  ])('%s', (_name, at, refusal) => {
    expect(askRefusal(at)).toBe(refusal);
  });
});
