// Test set-up: a page global with a scripted `window.__core` labelled "main", so the bridge runs as on the desktop.
// Like the core, it knows only the commands and keys of the command table: anything else is refused, and is a
// problem that fails the test.
import { afterEach, expect } from 'vitest';

import { argsSchema } from '../core/call';
import { rawBodyCommands } from '../core/generated/commands';
import type { CoreEvent, CoreHost } from '../core/host';

export type Call = { command: string; args: unknown; options: unknown };

export const fakeCore = {
  calls: [] as Call[],
  problems: [] as string[],
  answer: (_command: string, _args: unknown): Promise<unknown> => Promise.resolve(null),
  listeners: new Map<string, Set<(e: CoreEvent) => void>>(),
  reset() {
    this.calls = [];
    this.problems = [];
    this.answer = () => Promise.resolve(null);
    this.listeners.clear();
  },
  emit(event: string, payload: unknown) {
    for (const fn of this.listeners.get(event) ?? []) fn({ event, payload });
  },
  commands(name: string) {
    return this.calls.filter((c) => c.command === name);
  },
};

const host: CoreHost = {
  label: 'main',
  invoke(command, args, options) {
    fakeCore.calls.push({ command, args, options });
    const refused = refusal(command, args);
    if (refused) {
      fakeCore.problems.push(refused);
      return Promise.reject(refused);
    }
    return fakeCore.answer(command, args);
  },
  listen(event, handler) {
    let set = fakeCore.listeners.get(event);
    if (!set) fakeCore.listeners.set(event, (set = new Set()));
    set.add(handler);
    return Promise.resolve(() => set.delete(handler));
  },
};

function refusal(command: string, args: unknown): string | null {
  const schema = argsSchema(command);
  if (!schema) return `Command ${command} not found`;
  const bytes = args instanceof ArrayBuffer || ArrayBuffer.isView(args);
  if ((rawBodyCommands as readonly string[]).includes(command))
    return bytes ? null : `${command}: send the bytes as the request body`;
  const read = schema.safeParse(args);
  if (read.success) return null;
  return `${command}: ${read.error.issues.map((i) => `${i.path.join('.')} ${i.message}`).join('; ')}`;
}

afterEach(() => expect(fakeCore.problems, 'calls the core would refuse').toEqual([]));

const target = new EventTarget();
Object.assign(globalThis, {
  window: globalThis,
  __core: host,
  addEventListener: target.addEventListener.bind(target),
  removeEventListener: target.removeEventListener.bind(target),
  dispatchEvent: target.dispatchEvent.bind(target),
});
