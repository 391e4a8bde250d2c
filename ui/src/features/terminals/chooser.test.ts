import { describe, expect, it } from 'vitest';

import type { AiTool } from '../../app/discussions/choices';
import type { ToolState } from '../../app/discussions/sign-in';
import { chooserNote, chooserRows } from './chooser';
import { terminalTexts } from './texts';

const t = terminalTexts.chooser;
const tool = (id: string, more: Partial<AiTool> = {}): AiTool =>
  ({ id, default_model: null, models: [`${id}-m1`, `${id}-m2`], fast_models: [], long_context_models: [], model_descriptions: {}, readiness: 'ready', access: 'api', own_sign_in: false, ...more }) as AiTool;
const signedIn: ToolState = { kind: 'signed_in', account: '' };

describe('the new terminal chooser', () => {
  it.each<[string, AiTool[], string[], ToolState, string[]]>([
    ['ready with the first model', [tool('claude-code')], ['claude'], signedIn, ['ready:claude-code-m1', t.enableAgent, t.enableAgent]],
    ['not installed', [tool('codex')], ['claude'], signedIn, [t.enableAgent, t.notInstalled, t.enableAgent]],
    ['a subscription to sign in to', [tool('codex', { access: 'subscription' })], ['codex'], { kind: 'signed_out' }, [t.enableAgent, `sign_in:${t.signInHere}`, t.enableAgent]],
    ['a sign-in still checked', [tool('claude-code', { access: 'subscription' })], ['claude'], { kind: 'checking' }, [t.checkingSignIn, t.enableAgent, t.enableAgent]],
    ['an outdated workstation agent', [tool('claude-code', { access: 'subscription' })], ['claude'], { kind: 'agent_outdated' }, [t.updateAgent, t.enableAgent, t.enableAgent]],
    ['the provider before the install', [tool('opencode', { readiness: 'provider_missing' })], [], signedIn, [t.enableAgent, t.enableAgent, t.providerMissing]],
    ['no model to run', [tool('opencode', { models: [] })], ['opencode'], signedIn, [t.enableAgent, t.enableAgent, t.providerModel]],
    ['an unknown readiness', [tool('codex', { readiness: 'later' })], ['codex'], signedIn, [t.enableAgent, t.enableAgent, t.enableAgent]],
  ])('%s', (_, tools, installed, state, shown) => {
    const rows = chooserRows(tools, installed, () => state);
    expect(rows.map((r) => (r.state === 'ready' ? `ready:${r.model}` : r.state === 'sign_in' ? `sign_in:${r.text}` : r.text))).toEqual(shown);
  });

  it.each([
    [{ tools: 'pending' as const, agents: 'idle' as const }, t.checking],
    [{ tools: 'failed' as const, agents: 'idle' as const }, t.toolsFailed],
    [{ tools: [tool('cursor')], agents: 'idle' as const }, t.noTools],
    [{ tools: [tool('codex')], agents: 'pending' as const }, t.checking],
    [{ tools: [tool('codex')], agents: 'failed' as const }, t.agentsFailed],
    [{ tools: [tool('codex')], agents: ['codex'] }, null],
  ])('says %j as %s', (at, note) => {
    expect(chooserNote(at)).toBe(note);
  });
});
