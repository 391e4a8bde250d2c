// Choosing a command's shortcut: the next key press after its button is pressed. Escape cancels; only
// combinations with Mod, Ctrl or Alt count; reserved ones and those another command already has are refused.
import { comboOf, hasCommandModifier, isReserved, normalizeKeys, type KeyPress } from './keys';
import { keyOverrides, type Command } from './registry';
import { shortcutTexts as t } from './texts';

export type RebindOutcome =
  | { kind: 'cancelled' }
  | { kind: 'waiting' }
  | { kind: 'refused'; reason: string }
  | { kind: 'chosen'; keys: string };

// `others` are the commands whose shortcuts the chosen one may not take, each with its current shortcut.
export function rebindOutcome(
  e: KeyPress,
  others: readonly { title: string; keys: string | null }[],
  mac?: boolean,
): RebindOutcome {
  if (e.key === 'Escape') return { kind: 'cancelled' };
  const combo = comboOf(e, mac);
  if (!combo || !hasCommandModifier(combo)) return { kind: 'waiting' };
  if (isReserved(combo)) return { kind: 'refused', reason: t.reserved };
  const taken = others.find((o) => o.keys === combo);
  if (taken) return { kind: 'refused', reason: t.usedBy(taken.title) };
  return { kind: 'chosen', keys: combo };
}

// The rows of the shortcut list: every registered command grouped and sorted by group, then title.
export function shortcutRows(commands: readonly Command[], search: string): Command[] {
  const q = search.trim().toLowerCase();
  return commands
    .filter((c) => !q || `${c.title} ${c.group}`.toLowerCase().includes(q))
    .sort((a, b) => a.group.localeCompare(b.group) || a.title.localeCompare(b.title));
}

// Stores the member's shortcut for a command; one equal to the default stores nothing.
export function setShortcut(command: Pick<Command, 'id' | 'keys'>, keys: string): void {
  const { [command.id]: _, ...rest } = keyOverrides.get().keysById;
  const isDefault = command.keys !== undefined && normalizeKeys(command.keys) === keys;
  keyOverrides.set({ keysById: isDefault ? rest : { ...rest, [command.id]: keys } });
}

// "Reset shortcut": back to the default.
export function resetShortcut(id: string): void {
  const { [id]: _, ...rest } = keyOverrides.get().keysById;
  keyOverrides.set({ keysById: rest });
}
