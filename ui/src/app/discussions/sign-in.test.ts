import { beforeEach, describe, expect, it } from 'vitest';

import { fakeCore } from '../../test/fake-host';
import type { AgentReport } from './report';
import {
  accountRows,
  nextStep,
  readSignInLine,
  readStatus,
  runSignIn,
  signInReadiness,
  stateText,
  toolState,
  type Step,
  type StepInput,
} from './sign-in';

const unreadable = "The workstation sent a sign-in step QuarnOS can't read.";
const signedIn = { tool: 'codex' as const, signed_in: true, account_email: 'a@b.c', plan: 'plus' };
const prompt: Step = { kind: 'prompt', url: 'https://x.test/p', code: null, needsCode: true };
const line = (l: object): StepInput => ({ line: readSignInLine(JSON.stringify(l)) });

describe('the step machine', () => {
  it.each<[string, Step, StepInput, Step]>([
    ['a prompt shows the page and the code', { kind: 'starting' }, line({ type: 'prompt', url: 'https://x.test/p', code: 'AB-12' }), { kind: 'prompt', url: 'https://x.test/p', code: 'AB-12', needsCode: false }],
    ['a status line leaves the step', prompt, line({ type: 'status', sign_ins: [signedIn] }), prompt],
    ['a sent code checks', prompt, { codeSent: true }, { kind: 'checking' }],
    ['done shows the account', { kind: 'checking' }, line({ type: 'done', sign_in: signedIn }), { kind: 'done', report: signedIn }],
    ['an error fails', prompt, line({ type: 'error', message: 'Denied.' }), { kind: 'failed', message: 'Denied.' }],
    ['an unreadable line fails with the fixed text', prompt, { line: readSignInLine('{"type":"prompt"}') }, { kind: 'failed', message: unreadable }],
    ['an end before done fails', prompt, { end: true }, { kind: 'failed', message: 'The sign-in stopped before it finished. Try again.' }],
    ['an end after done leaves done', { kind: 'done', report: signedIn }, { end: true }, { kind: 'done', report: signedIn }],
    ['nothing moves a failure', { kind: 'failed', message: 'x' }, line({ type: 'done', sign_in: signedIn }), { kind: 'failed', message: 'x' }],
  ])('%s', (_name, step, input, next) => expect(nextStep(step, input)).toEqual(next));

  it.each([['not JSON', 'prompt'], ['another type', '{"type":"ok"}'], ['a prompt without a link', '{"type":"prompt","url":"nope"}']])(
    'reads %s as the unreadable step',
    (_name, text) => expect(readSignInLine(text)).toEqual({ type: 'error', message: unreadable }),
  );
});

describe("a tool's state", () => {
  const report = (signs_in: boolean, kind: AgentReport['runningKind'] = 'known'): AgentReport => ({
    runningKind: kind,
    turnPath: 'session_host',
    updateStaged: false,
    environmentUpdateStaged: false,
    capabilities: signs_in ? { signs_in: true } : {},
  });
  const status = { sign_ins: [signedIn, { ...signedIn, tool: 'claude-code' as const, signed_in: false }], failures: [] };
  it.each<[string, string | null, AgentReport | undefined, object, string]>([
    ['no tool is signed out', null, report(true), { data: status }, 'Not signed in'],
    ['no report yet is checking', 'codex', undefined, {}, 'Checking'],
    ['a session host that is restarting is checking', 'codex', report(true, 'unavailable'), {}, 'Checking'],
    ['an agent without sign-in is out of date', 'codex', report(false), {}, 'Workstation agent out of date'],
    ['signed in with email and plan', 'codex', report(true), { data: status }, 'Signed in: a@b.c, plus'],
    ['signed out', 'claude-code', report(true), { data: status }, 'Not signed in'],
    ['a failure for the tool', 'codex', report(true), { data: { sign_ins: [signedIn], failures: [{ tool: 'codex', message: 'No shell.' }] } }, "Couldn't check the sign-in: No shell."],
    ['a failed status call', 'codex', report(true), { error: new Error('Offline.') }, "Couldn't check the sign-in: Offline."],
  ])('%s', (_name, tool, r, s, text) => expect(stateText(toolState(tool, signInReadiness(r), s))).toBe(text));

  it('reads a status answer, and refuses another step or an error', () => {
    expect(readStatus({ type: 'status' })).toEqual({ sign_ins: [], failures: [] });
    expect(() => readStatus({ type: 'done', sign_in: signedIn })).toThrow('The workstation answered the sign-in check with another step.');
    expect(() => readStatus({ type: 'error', message: 'Busy.' })).toThrow('Busy.');
  });

  it('gives the usage popover its account rows', () => {
    expect(accountRows('codex', { kind: 'signed_in', account: '' }, signedIn)).toEqual([
      ['Provider', 'OpenAI'],
      ['Plan', 'Plus'],
      ['Auth', 'ChatGPT login'],
      ['Account', 'a@b.c'],
    ]);
    expect(accountRows('claude-code', { kind: 'signed_in', account: '' }, { ...signedIn, tool: 'claude-code', plan: null, account_email: null })).toEqual([
      ['Provider', 'Anthropic'],
      ['Plan', '—'],
      ['Account', '—'],
    ]);
  });
});

describe('a flow', () => {
  beforeEach(() => fakeCore.reset());
  const flush = () => new Promise((r) => setTimeout(r, 0));

  it('subscribes before it starts, and a failed start unsubscribes and cancels', async () => {
    fakeCore.answer = (command) => {
      if (command === 'agent_sign_in_start') {
        expect(fakeCore.listeners.get('agent-sign-in:w1')?.size).toBe(1);
        return Promise.reject({ code: 'connection', message: 'The workstation is unreachable.' });
      }
      return Promise.resolve(null);
    };
    const steps: Step[] = [];
    runSignIn('w1', 'codex', (s) => steps.push(s));
    await flush();
    await flush();
    expect(steps.at(-1)).toEqual({ kind: 'failed', message: 'The workstation is unreachable.' });
    expect(fakeCore.listeners.get('agent-sign-in:w1')?.size ?? 0).toBe(0);
    expect(fakeCore.commands('agent_sign_in_cancel')).toHaveLength(1);
  });

  it('follows the lines to done, keeps done at the end, and cancels when torn down', async () => {
    const steps: Step[] = [];
    const flow = runSignIn('w1', 'codex', (s) => steps.push(s));
    await flush();
    fakeCore.emit('agent-sign-in:w1', JSON.stringify({ type: 'prompt', url: 'https://x.test/p', needs_code: true }));
    await flow.sendCode(' 1234 ');
    fakeCore.emit('agent-sign-in:w1', JSON.stringify({ type: 'done', sign_in: signedIn }));
    fakeCore.emit('agent-sign-in-end:w1', null);
    expect(steps.map((s) => s.kind)).toEqual(['starting', 'prompt', 'checking', 'done']);
    expect(fakeCore.commands('agent_sign_in_code').map((c) => c.args)).toEqual([{ workstationId: 'w1', code: '1234' }]);
    flow.stop();
    expect(fakeCore.commands('agent_sign_in_cancel')).toHaveLength(1);
  });
});
