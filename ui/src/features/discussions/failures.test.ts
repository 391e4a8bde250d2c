import { expect, test } from 'vitest';

import type { FailureBlock } from '../../app/discussions/blocks';
import { classify, cleanRaw, errorCode, failureCard } from './failures';

test.each([
  ['Claude AI usage limit reached|1766000000', 'usage_limit'],
  ['You have hit your weekly limit', 'usage_limit'],
  ['insufficient_quota', 'usage_limit'],
  ['This is not your usage limit: rate limit exceeded', 'rate_limited'],
  ['API Error: 429 Too Many Requests', 'rate_limited'],
  ['API Error: 529 {"type":"overloaded_error"}', 'overloaded'],
  ['Prompt is too long: 210000 tokens > 200000 maximum', 'context_full'],
  ['Invalid API key · Please run /login', 'signed_out'],
  ['OAuth token expired, log in again', 'signed_out'],
  ['getaddrinfo ENOTFOUND api.anthropic.com', 'network'],
  ["Can't reach the API", 'network'],
  ['Segmentation fault (core dumped)', 'crashed'],
])('%s is %s', (raw, cause) => expect(classify(raw)).toBe(cause));

test.each([
  ['connect ECONNREFUSED 10.0.0.1:443 after 503', 'ECONNREFUSED'],
  ['status 503 then E_NO_AUTH', '503'],
  ['Error at line 200 of 9000', null],
  ['EOF while reading', null],
])('the code of %j is %s', (raw, code) => expect(errorCode(raw)).toBe(code));

test.each([
  ['litellm.RateLimitError: RateLimitError: too many requests', 'RateLimitError: too many requests'],
  ['LiteLLM Retried: 3 times\nthe request failed', 'the request failed'],
  ['model "org_7Hq2--claude-sonnet-4-5" refused, then org_x--gpt-5 too', 'model the model refused, then the model too'],
  ['Sent through LiteLLM proxy', 'Sent through the AI gateway proxy'],
  ['  plain error  ', 'plain error'],
])('cleaning %j', (raw, want) => expect(cleanRaw(raw)).toBe(want));

const card = (failure: FailureBlock['failure'], agent = 'claude') => failureCard({ type: 'failure', failure }, agent);

test.each<[FailureBlock['failure'], string, [string, string, string[]]]>([
  [{ cause: 'agent_error', raw: 'usage limit reached' }, 'claude', ['Plan limit reached', "The plan's usage limit is reached.", ['Continue with Codex', 'Retry in new chat']]],
  [{ cause: 'agent_error', raw: 'Prompt is too long' }, 'claude', ['Context is full', "The chat no longer fits the model's context.", ['Compact chat', 'Retry in new chat']]],
  [{ cause: 'agent_error', raw: '401 unauthorized' }, 'codex', ['Codex is signed out', 'Codex needs you to sign in again.', ['Sign in to Codex']]],
  [{ cause: 'agent_error', raw: 'getaddrinfo ENOTFOUND api.anthropic.com' }, 'claude', ["Can't reach Anthropic", "The workstation couldn't resolve api.anthropic.com.", ['Retry', 'Retry in new chat']]],
  [{ cause: 'agent_error', raw: 'API Error: 529' }, 'codex', ['OpenAI is overloaded', 'The provider is turning requests away.', ['Retry', 'Continue with Claude']]],
  [{ cause: 'agent_error', raw: 'boom' }, 'claude', ['Turn failed', 'Claude ended the turn with an error.', ['Retry', 'Retry in new chat']]],
  [{ cause: 'turn_stopped', reason: 'workstation_stopped' }, 'claude', ['Workstation stopped', 'The workstation stopped during this turn.', ['Retry']]],
  [{ cause: 'agent_exited', reason: 'start_failed' }, 'claude', ["Claude didn't start", 'Claude exited before it could take the message.', ['Retry', 'Continue with Codex']]],
  [{ cause: 'worktree_setup', raw: 'npm ci failed' }, 'claude', ['Worktree setup failed', 'The setup command failed.', ['Ask agent to fix']]],
])('the card of %j on %s', (failure, agent, want) => {
  const c = card(failure, agent);
  expect([c.title, c.fact, c.recoveries.map((r) => r.label)]).toEqual(want);
});

test('a card carries the code and the cleaned text', () => {
  const c = card({ cause: 'agent_error', raw: 'litellm.APIError: API Error: 529 overloaded for org_a--claude' });
  expect([c.code, c.raw]).toEqual(['529', 'API Error: 529 overloaded for the model']);
});

test.each<[string, FailureBlock['failure'], Parameters<typeof failureCard>[2], [string, string, string | null, string | null, string[]]]>([
  [
    'a usage limit names the used-up windows',
    { cause: 'agent_error', raw: 'usage limit reached' },
    { exhausted: [{ label: 'Weekly limit', resets: 'in 2d' }, { label: 'Opus weekly limit', resets: 'in 3h 5m' }] },
    ['Plan limit reached', 'Used up: Weekly limit, resets in 2d; Opus weekly limit, resets in 3h 5m', null, null, ['Continue with Codex', 'Retry in new chat']],
  ],
  [
    'a signed-out agent off subscription needs an admin',
    { cause: 'agent_error', raw: 'Invalid API key' },
    { subscription: false },
    ['Claude is signed out', "An admin needs to connect the organization's Anthropic account again.", null, null, ['Retry']],
  ],
  [
    'a refused send shows its message, its code and the message back in the composer',
    { cause: 'send_refused', reason: 'project_unavailable', raw: 'The project is gone.' },
    {},
    ['Message not sent', 'The project is gone.', 'Your message is back in the composer.', 'project_unavailable', []],
  ],
  [
    'a send refused for sign-in offers it',
    { cause: 'send_refused', reason: 'not_signed_in', raw: 'Claude Code is signed out.' },
    { subscription: true },
    ['Message not sent', 'Claude Code is signed out.', 'Your message is back in the composer.', 'not_signed_in', ['Sign in to Claude']],
  ],
  [
    'a send refused for sign-in off subscription only says the message is back',
    { cause: 'send_refused', reason: 'not_signed_in', raw: 'Claude Code is signed out.' },
    { subscription: false },
    ['Message not sent', 'Your message is back in the composer.', null, null, []],
  ],
])('%s', (_, failure, ctx, want) => {
  const c = failureCard({ type: 'failure', failure }, 'claude', ctx);
  expect([c.title, c.fact, c.note, c.code, c.recoveries.map((r) => r.label)]).toEqual(want);
});
