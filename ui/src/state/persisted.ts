// Stores kept in local storage as {state, version}. A stored state is checked with the store's schema before it is
// merged over the defaults: a value of another shape is dropped (with telemetry and a console warning) rather than
// half-used, and a stored version other than the store's starts empty.
import type { z } from 'zod';

import { createStore, type Store } from '../base/store';
import { recordUiEvent } from '../core/telemetry';
import { readJson, removeKey, writeJson } from './storage-keys';

export type PersistedOptions<T extends object> = {
  key: string;
  version?: number;
  schema: z.ZodType<Partial<T>>;
  defaults: T;
  // Record-valued fields with the number of entries they keep (the most recently written, newest last).
  bounds?: Partial<Record<keyof T, number>>;
  // Reload when another window writes the key.
  followOtherWindows?: boolean;
};

export type PersistedStore<T extends object> = Store<T> & { reload(): void; stop(): void };

function isEnvelope(value: unknown): value is { state: unknown; version: unknown } {
  return typeof value === 'object' && value !== null && !Array.isArray(value) && 'state' in value;
}

function droppedWarning(key: string): string {
  return `The saved state "${key}" isn't in the expected format, so it was reset.`;
}

// The last `limit` entries of a record, in order.
export function boundRecord<V>(record: Record<string, V>, limit: number): Record<string, V> {
  const entries = Object.entries(record);
  return entries.length <= limit ? record : Object.fromEntries(entries.slice(entries.length - limit));
}

// A record with `key` written last, so that bounding keeps it.
export function withNewest<V>(record: Record<string, V>, key: string, value: V, limit: number): Record<string, V> {
  const rest = Object.fromEntries(Object.entries(record).filter(([k]) => k !== key));
  return boundRecord({ ...rest, [key]: value }, limit);
}

function bounded<T extends object>(state: T, bounds: PersistedOptions<T>['bounds']): T {
  if (!bounds) return state;
  const out = { ...state };
  for (const [field, limit] of Object.entries(bounds) as [keyof T, number][]) {
    const value = out[field];
    if (typeof value === 'object' && value !== null && !Array.isArray(value))
      out[field] = boundRecord(value as Record<string, unknown>, limit) as T[keyof T];
  }
  return out;
}

export function loadPersisted<T extends object>(options: PersistedOptions<T>): T {
  const { key, schema, defaults } = options;
  const version = options.version ?? 0;
  const stored = readJson(key);
  if (stored === undefined) return defaults;
  const drop = () => {
    removeKey(key);
    recordUiEvent({ kind: 'odd_state', code: 'stored_state_dropped' });
    console.warn(droppedWarning(key));
    return defaults;
  };
  if (!isEnvelope(stored)) return drop();
  if (stored.version !== version) return defaults;
  const read = schema.safeParse(stored.state);
  if (!read.success) return drop();
  return bounded({ ...defaults, ...read.data }, options.bounds);
}

export function persistedStore<T extends object>(options: PersistedOptions<T>): PersistedStore<T> {
  const store = createStore<T>(loadPersisted(options));
  const version = options.version ?? 0;
  let loading = false;
  const persistentFields = Object.keys(options.defaults) as (keyof T)[];
  const stopWriting = store.subscribe(() => {
    if (loading) return;
    const state = bounded(store.get(), options.bounds);
    const persistent = Object.fromEntries(persistentFields.map((f) => [f, state[f]]));
    writeJson(options.key, { state: persistent, version });
  });
  const reload = () => {
    loading = true;
    try {
      store.set(loadPersisted(options));
    } finally {
      loading = false;
    }
  };
  const onStorage = (event: Event) => {
    if ((event as StorageEvent).key === options.key) reload();
  };
  if (options.followOtherWindows) globalThis.addEventListener?.('storage', onStorage);
  return {
    ...store,
    reload,
    stop() {
      stopWriting();
      globalThis.removeEventListener?.('storage', onStorage);
    },
  };
}
