// Every local-storage key of the interface, in one place: no other module writes a key text of its own.

export const storageKeys = {
  // the member and the session
  lastUser: 'quarn:last-user',
  rememberedOrganizations: 'quarn:remembered-organizations',
  organization: 'quarn:organization',
  organizationName: 'quarn:organization-name',
  setupDone: 'quarn:setup-done',
  // the interface's own services
  appearance: 'quarn:appearance',
  appearanceCss: 'quarn:appearance-css',
  themeReset: 'quarn:theme-reset',
  whatsNewSeen: 'quarn:whats-new-seen',
  whatsNewCard: 'quarn:whats-new-card',
  renderer: 'quarn:renderer',
  legacyNotifications: 'quarn:notifications',
  // legacy unscoped preferences, moved once into the first scope
  legacyAgentsAskFirst: 'quarn:agents-ask-first',
  preferencesClaimed: 'quarn:preferences-claimed',
  // persisted stores
  sessionPanels: 'quarn:session-panels',
  sessionSearch: 'quarn:session-search',
  terminalCommands: 'quarn:terminal-commands',
  terminalLayouts: 'quarn:terminal-layouts',
  taskViews: 'quarn:task-views',
  boardOrders: 'quarn:board-orders',
  notificationLevels: 'quarn:notification-levels',
  pullRequestUpdatePreferences: 'quarn:pull-request-update-preferences',
  sendKey: 'quarn:send-key',
  keyOverrides: 'quarn:key-overrides',
  panelSizes: 'quarn:panel-sizes',
  modelFavorites: 'quarn.model-favorites',
  updatePrompt: 'quarn.update-prompt',
  workstationUpdateReminders: 'quarn.workstation-update-reminders',
  workstationPageTabs: 'quarn.workstation-page-tabs',
} as const;

// Scoped to a member in an organization: the name followed by ":" + user + ":" + organization.
export const scopedKeyNames = {
  agentsMode: 'quarn:agents-mode',
  defaultModelChoices: 'quarn:default-model-choices',
  defaultCheckouts: 'quarn:default-checkouts',
  defaultProjects: 'quarn:default-projects',
  agentDefaults: 'quarn:agent-defaults',
} as const;

export type ScopedKeyName = (typeof scopedKeyNames)[keyof typeof scopedKeyNames];
export type PreferenceScope = { userId: string; organizationId: string };

export function scopedKey(name: ScopedKeyName, scope: PreferenceScope): string {
  return `${name}:${scope.userId}:${scope.organizationId}`;
}

export const workspaceKey = (organizationId: string) => `quarn:workspace:${organizationId}`;
export const recentWorkspacesKey = (organizationId: string) => `quarn:recent-workspaces:${organizationId}`;
export const pullRequestUpdatesKey = (userId: string, workspaceId: string) =>
  `quarn:pull-request-updates:${userId}:${workspaceId}`;
export const workspaceNoticeKey = (memberId: string, organizationId: string, workspaceId: string) =>
  JSON.stringify(['workspace-notice', memberId, organizationId, workspaceId]);

// Storage that refuses (full, or turned off) reads as absent and ignores writes: a preference is never worth a
// failure the member sees.
export function readText(key: string): string | null {
  try {
    return globalThis.localStorage?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function writeText(key: string, value: string): boolean {
  try {
    globalThis.localStorage?.setItem(key, value);
    return globalThis.localStorage !== undefined;
  } catch {
    return false;
  }
}

export function removeKey(key: string): void {
  try {
    globalThis.localStorage?.removeItem(key);
  } catch {
    // as above
  }
}

// Unreadable JSON counts as absent.
export function readJson(key: string): unknown {
  const text = readText(key);
  if (text === null) return undefined;
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return undefined;
  }
}

export function writeJson(key: string, value: unknown): boolean {
  return writeText(key, JSON.stringify(value));
}
