import { describe, expect, it } from 'vitest';

import {
  accessRefusal,
  agentAvailability,
  agentGroups,
  checkoutMode,
  checkoutModes,
  composerChoice,
  emptyListText,
  modelName,
  newWorktreeId,
  normaliseChoice,
  pick,
  pickerEntries,
  projectRefusal,
  rememberedChoice,
  searchEntries,
  wireChoice,
  withInstructions,
  withoutInstructions,
  type AgentGroup,
  type AiTool,
} from './choices';

const tool = (id: string, models: string[], more: Partial<AiTool> = {}): AiTool => ({
  id,
  default_model: models[0] ?? null,
  models,
  fast_models: [],
  long_context_models: [],
  model_descriptions: {},
  readiness: 'ready',
  access: 'subscription',
  own_sign_in: true,
  ...more,
});

const [claude, codex, opencode] = agentGroups([
  tool('opencode', ['glm-4-6']),
  tool('claude-code', ['claude-sonnet-4-5', 'claude-opus-4-1'], { fast_models: ['claude-sonnet-4-5'], long_context_models: ['claude-sonnet-4-5'] }),
  tool('codex', ['gpt-5-codex']),
  tool('gemini', ['gemini-pro']),
]) as [AgentGroup, AgentGroup, AgentGroup];

describe('the agents offered', () => {
  it('takes the known tools with models, in the agents order', () => {
    expect(agentGroups([tool('codex', []), tool('claude-code', ['m'])]).map((g) => g.agent)).toEqual(['claude']);
    expect([claude.agent, codex.agent, opencode.agent]).toEqual(['claude', 'codex', 'opencode']);
  });
});

describe('normalising a choice', () => {
  it.each([
    ['max on opencode is high', opencode, { effort: 'max' }, { effort: 'high' }],
    ['max on codex is xhigh', codex, { effort: 'max' }, { effort: 'xhigh' }],
    ['no effort is high', claude, {}, { effort: 'high' }],
    ['low stays low', codex, { effort: 'low' }, { effort: 'low' }],
    ['an unknown model is the first', claude, { model: 'claude-haiku-3' }, { model: 'claude-sonnet-4-5' }],
    ['1m only for a long-context model', claude, { model: 'claude-opus-4-1', contextWindow: '1m' }, { contextWindow: 'default' }],
    ['1m kept for one', claude, { model: 'claude-sonnet-4-5', contextWindow: '1m' }, { contextWindow: '1m' }],
    ['fast only for a fast model', claude, { model: 'claude-opus-4-1', fast: true }, { fast: false }],
    ['fast kept for one', claude, { model: 'claude-sonnet-4-5', fast: true }, { fast: true }],
  ] as const)('%s', (_name, group, choice, want) => {
    expect(normaliseChoice(group, choice)).toMatchObject(want);
  });
});

describe('the choice on the wire', () => {
  const choice = { agent: 'claude', model: 'claude-sonnet-4-5', effort: 'max', fast: true, contextWindow: '1m' } as const;
  it.each([
    ['an agent that chooses no model takes an empty record', {}, choice, {}],
    ['model and effort', { chooses_model: true }, choice, { model: 'claude-sonnet-4-5', effort: 'max' }],
    ['with fast mode', { chooses_model: true, chooses_fast_mode: true }, choice, { model: 'claude-sonnet-4-5', effort: 'max', fast: true }],
    [
      'the window as context_window',
      { chooses_model: true, chooses_context_window: true },
      choice,
      { model: 'claude-sonnet-4-5', effort: 'max', context_window: '1m' },
    ],
    ['no window for codex', { chooses_model: true, chooses_context_window: true }, { agent: 'codex', model: 'gpt-5' }, { model: 'gpt-5', effort: 'high' }],
    ['the default window written out', { chooses_model: true, chooses_context_window: true }, { agent: 'claude' }, { model: null, effort: 'high', context_window: 'default' }],
  ] as const)('%s', (_name, caps, c, want) => {
    expect(wireChoice(caps, c)).toEqual(want);
  });
});

describe('model names', () => {
  it.each([
    ['claude-sonnet-4-5', 'Sonnet 4.5'],
    ['claude-opus-4-1-20250805', 'Opus 4.1'],
    ['anthropic/claude-haiku-4', 'Haiku 4'],
    ['us.claude-sonnet-4-5-20250929-v1:0', 'Sonnet 4.5'],
    ['claude-opus-4-100', 'Claude Opus 4 100'],
    ['gpt-5-codex', 'GPT 5 Codex'],
    ['deepseek-v3-1', 'DeepSeek V3 1'],
    ['glm-4-6', 'GLM 4 6'],
    ['minimax-m2', 'MiniMax M2'],
  ])('%s shows as %s', (model, name) => {
    expect(modelName(model)).toBe(name);
  });
});

describe('the picker', () => {
  it('offers a 1M entry only when the agent chooses the window', () => {
    expect(pickerEntries(claude, {}).map((e) => e.label)).toEqual(['Sonnet 4.5', 'Opus 4.1']);
    const entries = pickerEntries(claude, { chooses_context_window: true });
    expect(entries.map((e) => [e.key, e.label, e.button])).toEqual([
      ['claude/claude-sonnet-4-5', 'Sonnet 4.5', 'Sonnet 4.5'],
      ['claude/claude-sonnet-4-5[1m]', 'Sonnet 4.5 (1M context)', 'Sonnet 4.5 1M'],
      ['claude/claude-opus-4-1', 'Opus 4.1', 'Opus 4.1'],
    ]);
  });

  it('searches identifiers, names and the agent, and says why a list is empty', () => {
    const entries = pickerEntries(claude, {});
    expect(searchEntries(entries, 'OPUS').map((e) => e.model)).toEqual(['claude-opus-4-1']);
    expect(searchEntries(entries, 'claude code')).toHaveLength(2);
    expect(searchEntries(entries, 'sonnet-4')).toHaveLength(1);
    expect(emptyListText('favorites', 'x', [claude])).toBe('No matching models');
    expect(emptyListText('favorites', '', [claude])).toBe('Star a model to keep it here');
    expect(emptyListText('codex', '', [claude])).toBe('Codex has no models');
    expect(emptyListText('claude', '', [])).toBe('No coding agent ready. Ask an admin to set one up.');
  });

  it('picking keeps fast only where the new model has it', () => {
    const [sonnet, , opus] = pickerEntries(claude, { chooses_context_window: true });
    const fast = { agent: 'claude', model: 'claude-sonnet-4-5', fast: true } as const;
    expect(pick(fast, opus!, claude)).toMatchObject({ model: 'claude-opus-4-1', fast: false, contextWindow: 'default' });
    expect(pick(fast, sonnet!, claude)).toMatchObject({ fast: true });
  });
});

describe('availability', () => {
  const ready = { toolsFailed: false, hasWorkstation: true, connectionFailed: false, turnPathKnown: true, loading: false };
  it.each([
    ['the tool list failed first', { ...ready, toolsFailed: true, hasWorkstation: false }, "Couldn't load the agents"],
    ['no workstation', { ...ready, hasWorkstation: false, loading: true }, 'Start your workstation to choose an agent'],
    ['unreachable', { ...ready, connectionFailed: true, turnPathKnown: false, loading: true }, "Can't reach your workstation"],
    ['a known path is enough', { ...ready, connectionFailed: true }, null],
    ['loading', { ...ready, loading: true }, 'Loading agents'],
  ])('%s', (_name, at, text) => {
    const got = agentAvailability(at);
    expect(got.state === 'blocked' ? got.text : null).toBe(text);
  });
});

describe('access, checkout and project', () => {
  it.each([
    ['supervised needs the agent', 'supervised', {}, undefined, 'Update the workstation agent to use Supervised.'],
    ['a delegate of a supervised lead', 'skip_permissions', { supervised_mode: true }, 'supervised', "A delegate can't have more access than its lead session."],
    ['the lead mode itself', 'ask_first', {}, 'ask_first', null],
    ['less access than the lead', 'supervised', { supervised_mode: true }, 'skip_permissions', null],
  ] as const)('%s', (_name, mode, caps, lead, refusal) => {
    expect(accessRefusal(mode, caps, lead)).toBe(refusal);
  });

  it('offers checkout modes only for a repository, and a link gets its worktree', () => {
    const all = { makes_worktrees: true, checks_out_on_first_change: true };
    expect(checkoutModes('~', all)).toEqual([]);
    expect(checkoutModes('demo', { makes_worktrees: true })).toEqual(['worktree', 'main_checkout']);
    expect(checkoutModes('demo', all, true)).toEqual(['worktree', 'main_checkout']);
    const offered = checkoutModes('demo', all);
    expect(checkoutMode(offered, { linked: true, chosen: 'main_checkout' })).toBe('worktree');
    expect(checkoutMode(offered, { linked: false, chosen: undefined, remembered: 'main_checkout' })).toBe('main_checkout');
    expect(checkoutMode(['worktree', 'main_checkout'], { linked: false, remembered: 'automatic' })).toBe('worktree');
    expect(checkoutMode([], { linked: true })).toBeNull();
  });

  it('an empty project list offers "~" only', () => {
    expect(projectRefusal('~', [])).toBeNull();
    expect(projectRefusal('demo', [])).toBe('Select an available project.');
    expect(projectRefusal('demo', ['~', 'demo'])).toBeNull();
  });

  it('makes worktree identifiers of the time and three random characters', () => {
    expect(newWorktreeId(36 ** 3, () => 0.999)).toBe('w_1000zzz');
    expect(newWorktreeId(Date.now())).toMatch(/^w_[0-9a-z]{8,}[0-9a-z]{3}$/);
  });
});

describe('plan and preview instructions', () => {
  it('come off a text that comes back, in either order of adding', () => {
    for (const [plan, preview] of [
      [true, false],
      [false, true],
      [true, true],
    ] as const)
      expect(withoutInstructions(withInstructions('fix it', plan, preview))).toBe('fix it');
    expect(withoutInstructions('Make a plan first and wait for my go-ahead before you change any files. Or not')).toContain('Or not');
  });
});

describe('remembering per workspace', () => {
  it('starts from the remembered choice of the same agent, else the first offered agent without its model', () => {
    const remembered = { agent: 'claude', model: 'claude-opus-4-1', effort: 'low', fast: true } as const;
    expect(composerChoice([claude, codex], 'claude', remembered)).toMatchObject({ agent: 'claude', model: 'claude-opus-4-1', effort: 'low', fast: false });
    expect(composerChoice([claude, codex], 'codex', remembered)).toMatchObject({ agent: 'codex', model: 'gpt-5-codex', effort: 'high' });
    expect(composerChoice([codex], 'claude', remembered)).toMatchObject({ agent: 'codex', model: 'gpt-5-codex', effort: 'low', fast: false });
    expect(composerChoice([], 'claude', remembered)).toBeNull();
  });

  it('stores a change merged into the normalised choice', () => {
    expect(rememberedChoice(claude, { agent: 'claude', model: 'claude-opus-4-1', effort: 'max' }, { model: 'claude-sonnet-4-5', contextWindow: '1m' })).toEqual({
      agent: 'claude',
      model: 'claude-sonnet-4-5',
      effort: 'max',
      fast: false,
      contextWindow: '1m',
    });
  });
});
