// Test set-up: a page global with a scripted `window.__core` labelled "main", so the bridge runs as on the desktop.
import type { CoreEvent, CoreHost } from '../core/host';

export type Call = { command: string; args: unknown; options: unknown };

export const fakeCore = {
  calls: [] as Call[],
  answer: (_command: string, _args: unknown): Promise<unknown> => Promise.resolve(null),
  listeners: new Map<string, Set<(e: CoreEvent) => void>>(),
  reset() {
    this.calls = [];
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
    return fakeCore.answer(command, args);
  },
  listen(event, handler) {
    let set = fakeCore.listeners.get(event);
    if (!set) fakeCore.listeners.set(event, (set = new Set()));
    set.add(handler);
    return Promise.resolve(() => set.delete(handler));
  },
};

const target = new EventTarget();
Object.assign(globalThis, {
  window: globalThis,
  __core: host,
  addEventListener: target.addEventListener.bind(target),
  removeEventListener: target.removeEventListener.bind(target),
  dispatchEvent: target.dispatchEvent.bind(target),
});
