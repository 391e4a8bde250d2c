import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { z } from 'zod';

import { fakeCore } from '../test/fake-host';
import { installStorage, type MemoryStorage } from '../test/fake-storage';
import { loadPersisted, persistedStore, withNewest } from './persisted';
import { setPreferenceScope, scopeFromStorage, scopedPreferences, saveAgentsMode } from './preference-scope';
import { storageKeys } from './storage-keys';

let storage: MemoryStorage;
let warnings: string[];
beforeEach(() => {
  fakeCore.reset();
  storage = installStorage();
  warnings = [];
  vi.spyOn(console, 'warn').mockImplementation((text: string) => void warnings.push(text));
});
afterEach(() => vi.restoreAllMocks());

const dropped = () => fakeCore.commands('telemetry_event').map((c) => c.args);
const panels = {
  key: storageKeys.sessionPanels,
  version: 2,
  schema: z.object({ panels: z.record(z.object({ open: z.boolean() })), chosenWidthPx: z.number() }).partial(),
  defaults: { panels: {} as Record<string, { open: boolean }>, chosenWidthPx: 320 },
  bounds: { panels: 2 },
};

describe('loading a persisted store', () => {
  const warning = `The saved state "quarn:session-panels" isn't in the expected format, so it was reset.`;
  it.each([
    { name: 'nothing stored', stored: null, state: panels.defaults, warned: false },
    { name: 'unreadable JSON counts as absent', stored: '{"state":', state: panels.defaults, warned: false },
    {
      name: 'a valid state merges over the defaults',
      stored: JSON.stringify({ state: { panels: { a: { open: true } } }, version: 2 }),
      state: { panels: { a: { open: true } }, chosenWidthPx: 320 },
      warned: false,
    },
    {
      name: 'a value of the wrong shape is dropped',
      stored: JSON.stringify({ state: { chosenWidthPx: 'wide' }, version: 2 }),
      state: panels.defaults,
      warned: true,
    },
    { name: 'a value without its envelope is dropped', stored: '[1,2]', state: panels.defaults, warned: true },
    {
      name: 'an older version starts empty',
      stored: JSON.stringify({ state: { chosenWidthPx: 500 }, version: 1 }),
      state: panels.defaults,
      warned: false,
    },
    {
      name: 'a bounded map keeps its newest entries',
      stored: JSON.stringify({ state: { panels: { a: { open: true }, b: { open: false }, c: { open: true } } }, version: 2 }),
      state: { panels: { b: { open: false }, c: { open: true } }, chosenWidthPx: 320 },
      warned: false,
    },
  ])('$name', ({ stored, state, warned }) => {
    if (stored !== null) storage.setItem(panels.key, stored);
    expect(loadPersisted(panels)).toEqual(state);
    expect(warnings).toEqual(warned ? [warning] : []);
    expect(dropped()).toEqual(warned ? [{ request: { kind: 'odd_state', code: 'stored_state_dropped' } }] : []);
    if (warned) expect(storage.getItem(panels.key)).toBeNull();
  });
});

describe('a persisted store', () => {
  it('writes {state, version} after each change, newest entry last and bounded', () => {
    const store = persistedStore(panels);
    for (const id of ['a', 'b', 'a', 'c'])
      store.set((s) => ({ panels: withNewest(s.panels, id, { open: id !== 'b' }, 2) }));
    expect(JSON.parse(storage.getItem(panels.key)!)).toEqual({
      state: { panels: { a: { open: true }, c: { open: true } }, chosenWidthPx: 320 },
      version: 2,
    });
    store.stop();
  });

  it('reloads when another window writes its key', () => {
    const store = persistedStore({ ...panels, followOtherWindows: true });
    storage.setItem(panels.key, JSON.stringify({ state: { chosenWidthPx: 400 }, version: 2 }));
    window.dispatchEvent(Object.assign(new Event('storage'), { key: 'quarn:other' }));
    expect(store.get().chosenWidthPx).toBe(320);
    window.dispatchEvent(Object.assign(new Event('storage'), { key: panels.key }));
    expect(store.get().chosenWidthPx).toBe(400);
    store.stop();
  });

  it('keeps working when storage refuses writes', () => {
    storage.refuseWrites = true;
    const store = persistedStore(panels);
    store.set({ chosenWidthPx: 10 });
    expect(store.get().chosenWidthPx).toBe(10);
    store.stop();
  });
});

describe('the preference scope', () => {
  const first = { userId: 'u1', organizationId: 'o1' };
  const second = { userId: 'u1', organizationId: 'o2' };
  it.each([
    { name: 'the agents mode', legacy: { 'quarn:agents-mode': 'supervised' }, mode: 'supervised' },
    { name: 'the ask-first switch', legacy: { 'quarn:agents-ask-first': '1' }, mode: 'ask_first' },
    { name: 'nothing', legacy: {}, mode: 'ask_first' },
  ])('moves $name once into the first scope', ({ legacy, mode }) => {
    const choices = JSON.stringify({ state: { byWorkspace: { w1: { agent: 'codex' } } }, version: 0 });
    for (const [k, v] of Object.entries({ ...legacy, 'quarn:default-model-choices': choices })) storage.setItem(k, v);
    setPreferenceScope(first);
    expect(scopedPreferences.get()).toMatchObject({ scope: first, agentsMode: mode, modelChoices: { w1: { agent: 'codex' } } });
    expect(storage.getItem('quarn:preferences-claimed')).toBe('o1');
    for (const k of ['quarn:agents-mode', 'quarn:agents-ask-first', 'quarn:default-model-choices'])
      expect(storage.getItem(k)).toBeNull();
    // a legacy value appearing later is never moved again
    storage.setItem('quarn:agents-mode', 'skip_permissions');
    setPreferenceScope(second);
    expect(scopedPreferences.get()).toMatchObject({ scope: second, agentsMode: 'ask_first', modelChoices: {} });
    expect(storage.getItem('quarn:agents-mode')).toBe('skip_permissions');
  });

  it('writes to the scoped key, reads it back, and empties on clear', () => {
    setPreferenceScope(first);
    saveAgentsMode('skip_permissions');
    expect(storage.getItem('quarn:agents-mode:u1:o1')).toBe('skip_permissions');
    setPreferenceScope(null);
    expect(scopedPreferences.get()).toMatchObject({ scope: null, agentsMode: 'ask_first' });
    setPreferenceScope(first);
    expect(scopedPreferences.get().agentsMode).toBe('skip_permissions');
  });

  it('comes from the last user and the saved organization at boot', () => {
    expect(scopeFromStorage()).toBeNull();
    storage.setItem('quarn:last-user', 'u1');
    expect(scopeFromStorage()).toBeNull();
    storage.setItem('quarn:organization', 'o1');
    expect(scopeFromStorage()).toEqual(first);
  });
});
