// The window's command registry: every view registers its commands under an owner name while it is shown. The
// registered set is the union over the owners, one command per identifier, the owner registered last winning; the
// member's key overrides replace a command's default keys; the last five things run are remembered.
import { z } from 'zod';

import { persistedStore } from '../../state/persisted';
import { storageKeys } from '../../state/storage-keys';
import { normalizeKeys } from './keys';

export type Command = {
  id: string;
  title: string;
  group: string;
  keys?: string;
  keywords?: string;
  run: () => void;
  // Listed and run only while this says yes (a command that depends on the place the member is in).
  available?: () => boolean;
  // A focus-scoped command while the focus is outside its view: listed, without keys.
  outOfScope?: boolean;
};

export const keyOverrides = persistedStore<{ keysById: Record<string, string> }>({
  key: storageKeys.keyOverrides,
  schema: z.object({ keysById: z.record(z.string(), z.string()) }).partial(),
  defaults: { keysById: {} },
  followOtherWindows: true,
});

const recentLimit = 5;

export type CommandRegistry = ReturnType<typeof createCommandRegistry>;

export function createCommandRegistry() {
  const owners = new Map<string, { seq: number; commands: readonly Command[] }>();
  const listeners = new Set<() => void>();
  let seq = 0;
  let listed: readonly Command[] = [];
  let recent: readonly string[] = [];

  const changed = () => {
    const union = new Map<string, Command>();
    for (const { commands } of [...owners.values()].sort((a, b) => a.seq - b.seq))
      for (const c of commands) {
        union.delete(c.id);
        union.set(c.id, c);
      }
    listed = [...union.values()];
    for (const l of [...listeners]) l();
  };

  // Registers (or replaces) an owner's commands, which then come last; returns the removal, which does nothing
  // once the owner registered again.
  function register(owner: string, commands: readonly Command[]): () => void {
    const entry = { seq: ++seq, commands };
    owners.set(owner, entry);
    changed();
    return () => {
      if (owners.get(owner) !== entry) return;
      owners.delete(owner);
      changed();
    };
  }

  const isAvailable = (c: Command) => !c.available || c.available();

  // The command's shortcut in the stored order: the member's override, else its default; null without any.
  function bindingOf(c: Pick<Command, 'id' | 'keys'>): string | null {
    const keys = keyOverrides.get().keysById[c.id] ?? c.keys;
    return keys ? normalizeKeys(keys) : null;
  }
  // The keys that run it now (none for a focus-scoped command out of its view).
  const keysOf = (c: Command): string | null => (c.outOfScope ? null : bindingOf(c));

  // The last registered command available now whose keys are the combination.
  function commandFor(combo: string): Command | undefined {
    for (let i = listed.length - 1; i >= 0; i--) {
      const c = listed[i]!;
      if (keysOf(c) === combo && isAvailable(c)) return c;
    }
    return undefined;
  }

  function remember(id: string): void {
    recent = [id, ...recent.filter((r) => r !== id)].slice(0, recentLimit);
    for (const l of [...listeners]) l();
  }

  function run(c: Command): void {
    remember(c.id);
    c.run();
  }

  return {
    register,
    // One command under its own identifier as owner: for features that offer a command for their whole life.
    add(id: string, item: Omit<Command, 'id'>): () => void {
      return register(id, [{ ...item, id }]);
    },
    get: (id: string): Command | undefined => listed.find((c) => c.id === id),
    // Every registered command, the last registered last; `available` is the caller's to ask.
    list: (): readonly Command[] => listed,
    available: (): Command[] => listed.filter(isAvailable),
    isAvailable,
    bindingOf,
    keysOf,
    commandFor,
    recent: (): readonly string[] => recent,
    remember,
    run,
    subscribe(listener: () => void): () => void {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    // Starts the window afresh (the tests' reset).
    clear(): void {
      owners.clear();
      recent = [];
      changed();
    },
  };
}

export const commandRegistry = createCommandRegistry();
