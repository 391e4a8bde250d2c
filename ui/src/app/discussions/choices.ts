// The choices a discussion runs with: the coding agent and its model, effort, fast mode and context window, the
// access mode and the place in the checkout. Offered from the workspace's AI tools and the workstation agent's
// capabilities, normalised against both, and written on the wire the way the agent reads them.
import { z } from 'zod';

import { aiToolSchema, callRoute, routes } from '../../api/routes';
import { readJson, storageKeys, writeJson } from '../../state/storage-keys';
import type { Capability } from './report';
import { discussionTexts as t } from './texts';

export type Agent = 'claude' | 'codex' | 'opencode';
export type Effort = 'low' | 'medium' | 'high' | 'xhigh' | 'max';
export type ContextWindow = 'default' | '1m';
export type AccessMode = 'supervised' | 'ask_first' | 'skip_permissions';
export type CheckoutMode = 'automatic' | 'worktree' | 'main_checkout';

export const agentNames: Record<Agent, string> = { claude: 'Claude Code', codex: 'Codex', opencode: 'OpenCode' };
const agentOfTool: Record<string, Agent> = { 'claude-code': 'claude', codex: 'codex', opencode: 'opencode' };
const agentOrder: readonly Agent[] = ['claude', 'codex', 'opencode'];

export const efforts: readonly Effort[] = ['low', 'medium', 'high', 'xhigh', 'max'];
export const effortLabels: Record<Effort, string> = {
  low: 'Low',
  medium: 'Medium',
  high: 'High',
  xhigh: 'Extra high',
  max: 'Max',
};
export const effortsOf: Record<Agent, readonly Effort[]> = {
  claude: efforts,
  codex: ['low', 'medium', 'high', 'xhigh'],
  opencode: ['low', 'medium', 'high'],
};

// From most to least careful.
export const accessModes: readonly AccessMode[] = ['supervised', 'ask_first', 'skip_permissions'];
export const accessTexts: Record<AccessMode, { label: string; line: string }> = {
  supervised: { label: 'Supervised', line: 'Ask before commands and file changes.' },
  ask_first: { label: 'Auto-accept edits', line: 'Apply edits, ask before other actions.' },
  skip_permissions: { label: 'Full access', line: 'Run commands and edits without asking.' },
};

export type ModelChoice = { agent: Agent; model?: string; effort?: Effort; fast?: boolean; contextWindow?: ContextWindow };

export type AgentGroup = {
  agent: Agent;
  name: string;
  models: string[];
  fastModels: string[];
  longContextModels: string[];
  descriptions: Record<string, string>;
};

export type AiTool = z.output<typeof aiToolSchema>;

// The agents the workspace offers: each tool of an agent with at least one model, in the agents' order.
export function agentGroups(tools: readonly AiTool[]): AgentGroup[] {
  const groups: AgentGroup[] = [];
  for (const agent of agentOrder) {
    const tool = tools.find((x) => agentOfTool[x.id] === agent);
    if (!tool || tool.models.length === 0) continue;
    groups.push({
      agent,
      name: agentNames[agent],
      models: tool.models,
      fastModels: tool.fast_models,
      longContextModels: tool.long_context_models,
      descriptions: tool.model_descriptions,
    });
  }
  return groups;
}

// Fresh for five minutes per workspace.
const TOOLS_FRESH_MS = 5 * 60_000;
const toolCache = new Map<string, { at: number; tools: Promise<AiTool[]> }>();
export function workspaceTools(workspaceId: string, now = Date.now()): Promise<AiTool[]> {
  const cached = toolCache.get(workspaceId);
  if (cached && now - cached.at < TOOLS_FRESH_MS) return cached.tools;
  const tools = callRoute(routes.aiTools, [workspaceId]);
  toolCache.set(workspaceId, { at: now, tools });
  tools.catch(() => toolCache.get(workspaceId)?.tools === tools && toolCache.delete(workspaceId));
  return tools;
}
export function forgetTools(): void {
  toolCache.clear();
}

// A choice made to fit an agent: a model it offers, the highest offered effort not above the chosen one, fast and
// the 1M window only where the model has them.
export function normaliseChoice(group: AgentGroup, choice: Partial<ModelChoice>): Required<ModelChoice> {
  const model = choice.model && group.models.includes(choice.model) ? choice.model : (group.models[0] ?? '');
  const offered = effortsOf[group.agent];
  const wanted = efforts.indexOf(choice.effort ?? 'high');
  const fitting = offered.filter((e) => efforts.indexOf(e) <= wanted);
  const effort = fitting[fitting.length - 1] ?? offered[0] ?? 'high';
  return {
    agent: group.agent,
    model,
    effort,
    fast: choice.fast === true && group.fastModels.includes(model),
    contextWindow: choice.contextWindow === '1m' && group.longContextModels.includes(model) ? '1m' : 'default',
  };
}

type Caps = Partial<Record<Capability, boolean>>;

// The choice as the agent reads it: nothing without `chooses_model` (an empty record, which an older agent takes),
// else the model and effort, fast and the context window only where the agent chooses them.
export function wireChoice(caps: Caps, choice: Partial<ModelChoice> | null): WireChoice {
  if (!caps.chooses_model || !choice) return {};
  const wire: WireChoice = { model: choice.model ?? null, effort: choice.effort ?? 'high' };
  if (caps.chooses_fast_mode) wire.fast = choice.fast ?? false;
  if (caps.chooses_context_window && choice.agent === 'claude') wire.context_window = choice.contextWindow ?? 'default';
  return wire;
}
export type WireChoice = { model?: string | null; effort?: Effort | null; fast?: boolean | null; context_window?: ContextWindow | null };

// ---- model names ----------------------------------------------------------------------------------------------

const claudePattern = /^(?:.*[/.])?claude-([a-z]+)-(\d+)(?:-(\d{1,2}))?(?:-\d{8})?(?:-v.*)?$/;
const specialWords: Record<string, string> = { deepseek: 'DeepSeek', glm: 'GLM', gpt: 'GPT', minimax: 'MiniMax' };
const capitalised = (w: string) => w.slice(0, 1).toUpperCase() + w.slice(1);

export function modelName(model: string): string {
  const claude = claudePattern.exec(model);
  if (claude) {
    const [, family, major, minor] = claude;
    return `${capitalised(family!)} ${minor !== undefined ? `${major}.${minor}` : major}`;
  }
  return model
    .split('-')
    .map((w) => specialWords[w.toLowerCase()] ?? capitalised(w))
    .join(' ');
}

// ---- the picker -----------------------------------------------------------------------------------------------

export type PickerEntry = { key: string; agent: Agent; model: string; contextWindow: ContextWindow; label: string; button: string };

export function favouriteKey(agent: Agent, model: string, contextWindow: ContextWindow): string {
  return `${agent}/${model}${contextWindow === '1m' ? '[1m]' : ''}`;
}

// Each model of the group, with a second 1M entry for a long-context model when the workstation's agent chooses
// the window.
export function pickerEntries(group: AgentGroup, caps: Caps): PickerEntry[] {
  return group.models.flatMap((model) => {
    const name = modelName(model);
    const one: PickerEntry = { key: favouriteKey(group.agent, model, 'default'), agent: group.agent, model, contextWindow: 'default', label: name, button: name };
    if (!caps.chooses_context_window || !group.longContextModels.includes(model)) return [one];
    return [one, { key: favouriteKey(group.agent, model, '1m'), agent: group.agent, model, contextWindow: '1m', label: `${name}${t.choices.longContext}`, button: `${name} 1M` }];
  });
}

export function searchEntries(entries: readonly PickerEntry[], query: string): PickerEntry[] {
  const q = query.trim().toLowerCase();
  if (q === '') return [...entries];
  return entries.filter((e) => [e.model, e.label, agentNames[e.agent]].some((s) => s.toLowerCase().includes(q)));
}

// What an empty list says.
export function emptyListText(tab: 'favorites' | Agent, query: string, groups: readonly AgentGroup[]): string {
  if (groups.length === 0) return t.choices.noAgentReady;
  if (query.trim() !== '') return t.choices.noMatches;
  if (tab === 'favorites') return t.choices.starToKeep;
  return `${agentNames[tab] ?? t.choices.thisAgent}${t.choices.hasNoModels}`;
}

// Picking an entry: agent, model and window from the entry, fast kept only where the new model has it.
export function pick(choice: ModelChoice, entry: PickerEntry, group: AgentGroup): ModelChoice {
  return {
    ...choice,
    agent: entry.agent,
    model: entry.model,
    contextWindow: entry.contextWindow,
    fast: choice.fast === true && group.fastModels.includes(entry.model),
  };
}

const favouritesSchema = z.object({ keys: z.array(z.string()) });
export function favourites(): string[] {
  const read = favouritesSchema.safeParse(readJson(storageKeys.modelFavorites));
  return read.success ? read.data.keys : [];
}
export function toggleFavourite(key: string): string[] {
  const now = favourites();
  const keys = now.includes(key) ? now.filter((k) => k !== key) : [...now, key];
  writeJson(storageKeys.modelFavorites, { keys });
  return keys;
}

// ---- availability ----------------------------------------------------------------------------------------------

export type Availability = { state: 'ready' } | { state: 'blocked'; text: string; retry: boolean };
export function agentAvailability(at: {
  toolsFailed: boolean;
  hasWorkstation: boolean;
  connectionFailed: boolean;
  turnPathKnown: boolean;
  loading: boolean;
}): Availability {
  if (at.toolsFailed) return { state: 'blocked', text: t.choices.couldNotLoadAgents, retry: true };
  if (!at.hasWorkstation) return { state: 'blocked', text: t.choices.startWorkstation, retry: false };
  if (at.connectionFailed && !at.turnPathKnown) return { state: 'blocked', text: t.choices.cantReach, retry: true };
  if (at.loading) return { state: 'blocked', text: t.choices.loadingAgents, retry: false };
  return { state: 'ready' };
}

// ---- access --------------------------------------------------------------------------------------------------

// Why a mode can't be chosen, or null. A delegate never gets more access than its lead.
export function accessRefusal(mode: AccessMode, caps: Caps, leadMode?: AccessMode): string | null {
  if (mode === 'supervised' && !caps.supervised_mode) return t.choices.supervisedNeedsUpdate;
  if (leadMode && accessModes.indexOf(mode) > accessModes.indexOf(leadMode)) return t.choices.delegateAccess;
  return null;
}

// ---- plan and preview instructions -------------------------------------------------------------------------------

export const planInstruction = 'Make a plan first and wait for my go-ahead before you change any files.';
export const previewInstruction = 'After you change code, check the change in the preview and report what you checked.';

export function withInstructions(text: string, plan: boolean, preview: boolean): string {
  let out = text;
  if (plan) out += `\n\n${planInstruction}`;
  if (preview) out += `\n\n${previewInstruction}`;
  return out;
}

// A sent text coming back into a composer loses the instructions the composer added.
export function withoutInstructions(text: string): string {
  let out = text;
  for (const line of [previewInstruction, planInstruction]) {
    const tail = `\n\n${line}`;
    if (out.endsWith(tail)) out = out.slice(0, -tail.length);
    else if (out === line) out = '';
  }
  return out;
}

// ---- checkout and project ------------------------------------------------------------------------------------

export function checkoutModes(project: string, caps: Caps, terminal = false): CheckoutMode[] {
  if (project === '' || project === '~' || !caps.makes_worktrees) return [];
  const all: CheckoutMode[] = caps.checks_out_on_first_change ? ['automatic', 'worktree', 'main_checkout'] : ['worktree', 'main_checkout'];
  return terminal ? all.filter((m) => m !== 'automatic') : all;
}

export function checkoutMode(offered: readonly CheckoutMode[], at: { linked: boolean; chosen?: CheckoutMode; remembered?: CheckoutMode }): CheckoutMode | null {
  if (offered.length === 0) return null;
  if (at.linked) return 'worktree';
  for (const m of [at.chosen, at.remembered]) if (m && offered.includes(m)) return m;
  return offered[0]!;
}

const base36 = (n: number) => n.toString(36);
function randomTail(random: () => number): string {
  let out = '';
  for (let i = 0; i < 3; i++) out += base36(Math.floor(random() * 36));
  return out;
}
// Identifiers made here: the time in base 36 and three random base-36 characters behind a prefix.
export function newWorktreeId(now = Date.now(), random = Math.random): string {
  return `w_${base36(now)}${randomTail(random)}`;
}
export function newSessionId(now = Date.now(), random = Math.random): string {
  return `s_${base36(now)}${randomTail(random)}`;
}

export function projectRefusal(project: string, projects: readonly string[] | null): string | null {
  const list = projects && projects.length > 0 ? projects : ['~'];
  return list.includes(project) ? null : t.choices.selectProject;
}

// The agent style a start carries: the workspace's personality or style unless it is the default.
export type AgentStyle = 'pragmatic' | 'friendly' | 'Explanatory' | 'Learning';
export function agentStyle(agent: Agent, defaults?: { codexPersonality?: string; claudeStyle?: string }): AgentStyle | null {
  const value = agent === 'codex' ? defaults?.codexPersonality : agent === 'claude' ? defaults?.claudeStyle : undefined;
  return value === 'pragmatic' || value === 'friendly' || value === 'Explanatory' || value === 'Learning' ? value : null;
}

// ---- remembering per workspace ---------------------------------------------------------------------------------

// Where a new-discussion composer starts: the workspace's remembered choice when its agent is the composer's and
// still offered; an agent no longer offered gives way to the first offered, without its model and fast choice.
export function composerChoice(groups: readonly AgentGroup[], wanted: Agent, remembered: ModelChoice | undefined): ModelChoice | null {
  const group = groups.find((g) => g.agent === wanted);
  if (!group) {
    const first = groups[0];
    if (!first) return null;
    const { effort, contextWindow } = remembered ?? {};
    return normaliseChoice(first, { ...(effort ? { effort } : {}), ...(contextWindow ? { contextWindow } : {}) });
  }
  return normaliseChoice(group, remembered?.agent === wanted ? remembered : {});
}

// A change in the new-discussion composer, merged into the normalised choice, is the workspace's default.
export function rememberedChoice(group: AgentGroup, before: ModelChoice | undefined, change: Partial<ModelChoice>): ModelChoice {
  return normaliseChoice(group, { ...(before?.agent === group.agent ? before : {}), ...change });
}
