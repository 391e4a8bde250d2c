// Saved terminal commands per scope (workstation ":" project, or the workstation alone), shared by every window:
// at most 30 per scope (the oldest dropped, a repeat moved to the end) and 200 scopes.
import { z } from 'zod';

import { persistedStore, withNewest } from '../../state/persisted';
import { storageKeys } from '../../state/storage-keys';

export const savedLimits = { perScope: 30, scopes: 200, length: 4096 };

export const savedCommands = persistedStore<{ byProject: Record<string, string[]> }>({
  key: storageKeys.terminalCommands,
  schema: z.object({ byProject: z.record(z.array(z.string().min(1).max(savedLimits.length))) }).partial(),
  defaults: { byProject: {} },
  bounds: { byProject: savedLimits.scopes },
  followOtherWindows: true,
});

export const commandScope = (workstationId: string, project: string | null) => (project ? `${workstationId}:${project}` : workstationId);

// Trimmed, not empty, at most 4096 characters, no control character.
export function savable(command: string): string | null {
  const text = command.trim();
  return text && text.length <= savedLimits.length && !/[\u0000-\u001f\u007f]/.test(text) ? text : null;
}

export function saveCommand(scope: string, command: string): boolean {
  const text = savable(command);
  if (!text) return false;
  savedCommands.set((s) => {
    const list = [...(s.byProject[scope] ?? []).filter((c) => c !== text), text].slice(-savedLimits.perScope);
    return { byProject: withNewest(s.byProject, scope, list, savedLimits.scopes) };
  });
  return true;
}

export function removeCommand(scope: string, command: string): void {
  savedCommands.set((s) => {
    const list = s.byProject[scope];
    if (!list?.includes(command)) return {};
    return { byProject: { ...s.byProject, [scope]: list.filter((c) => c !== command) } };
  });
}
