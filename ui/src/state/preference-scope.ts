// The preference scope {user, organization}: the stores of a member's agent choices in one organization. Setting
// a scope first moves the legacy unscoped keys into it, once for the whole computer.
import { z } from 'zod';

import { createStore } from '../base/store';
import {
  readJson,
  readText,
  removeKey,
  scopedKey,
  scopedKeyNames,
  storageKeys,
  writeJson,
  writeText,
  type PreferenceScope,
} from './storage-keys';

export const agentsModes = ['supervised', 'ask_first', 'skip_permissions'] as const;
export type AgentsMode = (typeof agentsModes)[number];
const agentsModeSchema = z.enum(agentsModes);

const modelChoiceSchema = z.object({
  agent: z.enum(['claude', 'codex', 'opencode']),
  model: z.string().optional(),
  effort: z.enum(['low', 'medium', 'high', 'xhigh', 'max']).optional(),
  fast: z.boolean().optional(),
  contextWindow: z.enum(['default', '1m']).optional(),
});
const modelChoicesSchema = z.object({
  state: z.object({ byWorkspace: z.record(modelChoiceSchema) }),
  version: z.literal(0),
});
const checkoutsSchema = z.object({ byWorkspace: z.record(z.enum(['automatic', 'worktree', 'main_checkout'])) });
const projectsSchema = z.object({ byWorkspace: z.record(z.string()) });
const agentDefaultsSchema = z.record(
  z.object({
    codexPersonality: z.enum(['default', 'pragmatic', 'friendly']),
    claudeStyle: z.enum(['default', 'Explanatory', 'Learning']),
    startsWithPlan: z.boolean(),
    review: z.object({ agent: z.string(), model: z.string(), effort: z.string() }).nullable(),
  }),
);

export type ModelChoice = z.infer<typeof modelChoiceSchema>;
export type ScopedPreferences = {
  scope: PreferenceScope | null;
  agentsMode: AgentsMode;
  modelChoices: Record<string, ModelChoice>;
  checkouts: z.infer<typeof checkoutsSchema>['byWorkspace'];
  projects: Record<string, string>;
  agentDefaults: z.infer<typeof agentDefaultsSchema>;
};

const empty: ScopedPreferences = {
  scope: null,
  agentsMode: 'ask_first',
  modelChoices: {},
  checkouts: {},
  projects: {},
  agentDefaults: {},
};

export const scopedPreferences = createStore<ScopedPreferences>(empty);

function read<T>(schema: z.ZodType<T>, key: string): T | undefined {
  const value = readJson(key);
  const parsed = schema.safeParse(value);
  return parsed.success ? parsed.data : undefined;
}

// The legacy keys go to the first scope set on this computer; the claim stops any later move.
function moveLegacyKeys(scope: PreferenceScope): void {
  if (readText(storageKeys.preferencesClaimed) !== null) return;
  const mode = readText(scopedKeyNames.agentsMode);
  const askFirst = readText(storageKeys.legacyAgentsAskFirst);
  const choices = readText(scopedKeyNames.defaultModelChoices);
  if (mode === null && askFirst === null && choices === null) return;
  const movedMode = agentsModeSchema.safeParse(mode).success ? mode : askFirst === '1' ? 'ask_first' : null;
  const modeKey = scopedKey(scopedKeyNames.agentsMode, scope);
  if (movedMode !== null && readText(modeKey) === null) writeText(modeKey, movedMode);
  const choicesKey = scopedKey(scopedKeyNames.defaultModelChoices, scope);
  if (choices !== null && readText(choicesKey) === null) writeText(choicesKey, choices);
  writeText(storageKeys.preferencesClaimed, scope.organizationId);
  removeKey(scopedKeyNames.agentsMode);
  removeKey(storageKeys.legacyAgentsAskFirst);
  removeKey(scopedKeyNames.defaultModelChoices);
}

export function setPreferenceScope(scope: PreferenceScope | null): void {
  if (!scope) {
    scopedPreferences.set(empty);
    return;
  }
  moveLegacyKeys(scope);
  const mode = agentsModeSchema.safeParse(readText(scopedKey(scopedKeyNames.agentsMode, scope)));
  scopedPreferences.set({
    scope,
    agentsMode: mode.success ? mode.data : 'ask_first',
    modelChoices: read(modelChoicesSchema, scopedKey(scopedKeyNames.defaultModelChoices, scope))?.state.byWorkspace ?? {},
    checkouts: read(checkoutsSchema, scopedKey(scopedKeyNames.defaultCheckouts, scope))?.byWorkspace ?? {},
    projects: read(projectsSchema, scopedKey(scopedKeyNames.defaultProjects, scope))?.byWorkspace ?? {},
    agentDefaults: read(agentDefaultsSchema, scopedKey(scopedKeyNames.agentDefaults, scope)) ?? {},
  });
}

// At boot: the last user in the saved organization, when both are known.
export function scopeFromStorage(): PreferenceScope | null {
  const userId = readText(storageKeys.lastUser);
  const organizationId = readText(storageKeys.organization);
  return userId && organizationId ? { userId, organizationId } : null;
}

// Writers: each changes the store and its scoped key; without a scope there is nothing to write.
export function saveAgentsMode(mode: AgentsMode): void {
  const { scope } = scopedPreferences.get();
  if (!scope) return;
  scopedPreferences.set({ agentsMode: mode });
  writeText(scopedKey(scopedKeyNames.agentsMode, scope), mode);
}

export function saveModelChoice(workspaceId: string, choice: ModelChoice): void {
  const { scope, modelChoices } = scopedPreferences.get();
  if (!scope) return;
  const byWorkspace = { ...modelChoices, [workspaceId]: choice };
  scopedPreferences.set({ modelChoices: byWorkspace });
  writeJson(scopedKey(scopedKeyNames.defaultModelChoices, scope), { state: { byWorkspace }, version: 0 });
}

export function saveCheckout(workspaceId: string, checkout: ScopedPreferences['checkouts'][string]): void {
  const { scope, checkouts } = scopedPreferences.get();
  if (!scope) return;
  const byWorkspace = { ...checkouts, [workspaceId]: checkout };
  scopedPreferences.set({ checkouts: byWorkspace });
  writeJson(scopedKey(scopedKeyNames.defaultCheckouts, scope), { byWorkspace });
}

export function saveProject(workspaceId: string, project: string): void {
  const { scope, projects } = scopedPreferences.get();
  if (!scope) return;
  const byWorkspace = { ...projects, [workspaceId]: project };
  scopedPreferences.set({ projects: byWorkspace });
  writeJson(scopedKey(scopedKeyNames.defaultProjects, scope), { byWorkspace });
}

export function saveAgentDefaults(workspaceId: string, defaults: ScopedPreferences['agentDefaults'][string]): void {
  const { scope, agentDefaults } = scopedPreferences.get();
  if (!scope) return;
  const next = { ...agentDefaults, [workspaceId]: defaults };
  scopedPreferences.set({ agentDefaults: next });
  writeJson(scopedKey(scopedKeyNames.agentDefaults, scope), next);
}
