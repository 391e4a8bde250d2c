// A page of the interface's local state for the browser checks and the benchmark (e2e/cache-page): the collection
// cache with its key lease, the records and the persisted-store helper, driven through `window.__state`. Service
// calls go through the page's `window.__core`, as in the app.
import { z } from 'zod';

import { collections, setTaskProviders, signOutCache } from '../state/collections';
import { CollectionEngine } from '../state/collections/engine';
import { tasksDefinition, taskRowSchema, type TaskRow } from '../state/collections/definitions';
import { CacheKeeper, type KeySource } from '../state/collections/lease';
import { databaseName, databaseVersion, openDatabase, RecordStore, storeName } from '../state/collections/records';
import { persistedStore } from '../state/persisted';
import { storageKeys } from '../state/storage-keys';

type Scope = { userId: string; organizationId: string };

// A store that other windows change while this one is open, so it follows their writes.
const terminalCommands = persistedStore({
  key: storageKeys.terminalCommands,
  schema: z.object({ byProject: z.record(z.array(z.string().min(1).max(4096)).max(30)) }).partial(),
  defaults: { byProject: {} as Record<string, string[]> },
  bounds: { byProject: 200 },
  followOtherWindows: true,
});

function messageOf(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

let older: IDBDatabase | null = null;
let held: RecordStore | null = null;

async function allSlots(): Promise<string[]> {
  const records = new RecordStore();
  try {
    return (await records.slots([])).map((s) => s.join('|'));
  } finally {
    records.close();
  }
}

// The figures of one benchmark run, in milliseconds.
type Figures = { encryptedWrite: number; encryptedRead: number; plainWrite: number; plainRead: number };

function benchRows(count: number): TaskRow[] {
  const at = Date.UTC(2026, 10, 1);
  return Array.from({ length: count }, (_, i) => ({
    task_id: `task-${i}`,
    provider: 'linear',
    resource_id: 'team-1',
    updated_at: new Date(at + i * 1000).toISOString(),
    title: `Task ${i}: make the list of things appear at once after a restart`,
    state: { id: 'st-1', name: 'In Progress', group: 'started' },
    assignee: { id: 'u1', name: 'A member' },
    labels: ['desktop', 'cache'],
    url: `https://tracker.test.example/team-1/task-${i}`,
  }));
}

function base64Url(bytes: Uint8Array): string {
  return btoa(String.fromCharCode(...bytes))
    .replace(/\+/g, '-')
    .replace(/\//g, '_')
    .replace(/=+$/, '');
}

function requestDone<T>(request: IDBRequest<T>): Promise<T> {
  return new Promise((resolve, reject) => {
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
}

function transactionDone(tx: IDBTransaction): Promise<void> {
  return new Promise((resolve, reject) => {
    tx.oncomplete = () => resolve();
    tx.onabort = () => reject(tx.error);
  });
}

// The encrypted path is the engine's own: one full page of `count` rows synced into the copy, then a fresh engine
// (a restarted window) showing them from the copy. The plain path stores the same rows under the same slots in
// another database, unencrypted, and reads them back with the same row check. Either goes first, so that a run
// on a loaded machine can alternate them.
async function benchmark(count: number, plainFirst = false): Promise<Figures> {
  const rows = benchRows(count);
  if (plainFirst) {
    const plain = await plainRun(rows);
    return { ...(await encryptedRun(rows)), ...plain };
  }
  const encrypted = await encryptedRun(rows);
  return { ...encrypted, ...(await plainRun(rows)) };
}

const benchScope = { userId: 'bench-user', organizationId: 'bench-org' };
const benchWorkspace = 'bench-workspace';
const benchSource = { id: 'linear:team-1', provider: 'linear', resource_id: 'team-1' };

async function encryptedRun(rows: TaskRow[]): Promise<Pick<Figures, 'encryptedWrite' | 'encryptedRead'>> {
  const scope = benchScope;
  const workspace = benchWorkspace;
  const keyText = base64Url(crypto.getRandomValues(new Uint8Array(32)));
  const keySource: KeySource = {
    cacheKey: async () => ({
      key: keyText,
      lease_ms: 120_000,
      user_id: scope.userId,
      organization_id: scope.organizationId,
    }),
    me: async () => scope,
  };
  let answerPage: (() => void) | null = null;
  const definition = (mode: 'full' | 'delta') => ({
    ...tasksDefinition(() => ['linear']),
    manifest: async () => ({ metadata: null, sources: [benchSource] }),
    page: async () => {
      // The second window's service answers only after its copy has shown, so that the read is timed alone.
      if (mode === 'delta') await new Promise<void>((resolve) => (answerPage = resolve));
      return { rows: mode === 'full' ? rows : [], checkpoint: `c-${mode}`, cursor: null, mode, truncated: false };
    },
  });

  const first = new CacheKeeper(new RecordStore(), keySource);
  await first.records.removeAll();
  const writer = new CollectionEngine(definition('full'), first);
  let t = performance.now();
  await writer.refresh(workspace, scope);
  const encryptedWrite = performance.now() - t;
  if (writer.rows(workspace, scope).length !== rows.length) throw new Error('the sync kept the wrong number of rows');
  first.close();

  const second = new CacheKeeper(new RecordStore(), keySource);
  const reader = new CollectionEngine(definition('delta'), second);
  t = performance.now();
  const shown = new Promise<number>((resolve) => {
    const stop = reader.subscribe(() => {
      if (reader.rows(workspace, scope).length === rows.length) {
        stop();
        resolve(performance.now() - t);
      }
    });
  });
  const refresh = reader.refresh(workspace, scope);
  const encryptedRead = await shown;
  (answerPage as (() => void) | null)?.();
  await refresh;
  await second.records.removeAll();
  second.close();
  return { encryptedWrite, encryptedRead };
}

async function plainRun(rows: TaskRow[]): Promise<Pick<Figures, 'plainWrite' | 'plainRead'>> {
  const plainName = 'quarn-bench-plain';
  await requestDone(indexedDB.deleteDatabase(plainName));
  const open = indexedDB.open(plainName, 1);
  open.onupgradeneeded = () => open.result.createObjectStore(storeName, { keyPath: 'slot' });
  const db = await requestDone(open);
  const prefix = [benchScope.userId, benchScope.organizationId, benchWorkspace, 'tasks', benchSource.id];
  let t = performance.now();
  const tx = db.transaction(storeName, 'readwrite');
  const store = tx.objectStore(storeName);
  store.put({ slot: [...prefix, 'checkpoint'], value: { checkpoint: 'c-full', truncated: false } });
  for (const row of rows) store.put({ slot: [...prefix, `row:${row.task_id}`], value: row });
  await transactionDone(tx);
  const plainWrite = performance.now() - t;
  t = performance.now();
  const range = IDBKeyRange.bound(prefix, [...prefix, []]);
  const read = db.transaction(storeName, 'readonly').objectStore(storeName).getAll(range);
  const stored = (await requestDone(read)) as { slot: string[]; value: unknown }[];
  const plainRows = stored.filter((r) => r.slot[5] !== 'checkpoint').map((r) => taskRowSchema.parse(r.value));
  const plainRead = performance.now() - t;
  if (plainRows.length !== rows.length) throw new Error('the plain store kept the wrong number of rows');
  db.close();
  await requestDone(indexedDB.deleteDatabase(plainName));
  return { plainWrite, plainRead };
}

const state = {
  async syncTasks(workspace: string, scope: Scope, providers: string[]) {
    setTaskProviders(providers);
    await collections().tasks.refresh(workspace, scope);
    return collections().tasks.getState(workspace, scope);
  },
  taskRows: (workspace: string, scope: Scope) => collections().tasks.rows(workspace, scope).length,
  signOut: () => signOutCache(),
  slots: allSlots,
  // An older window's connection that doesn't give way to a newer layout.
  async holdOlderConnection() {
    const request = indexedDB.open(databaseName, databaseVersion);
    request.onupgradeneeded = () => request.result.createObjectStore(storeName, { keyPath: 'slot' });
    older = await requestDone(request);
  },
  releaseOlderConnection() {
    older?.close();
    older = null;
  },
  // This window's records, opened as the app does and kept open.
  async openRecords() {
    held ??= new RecordStore();
    return (await held.slots([])).length;
  },
  // Opens the database as a newer layout would: the message of the failure, "opened", or "still waiting" after 10 s.
  async openNewerLayout() {
    const factory = { open: (name: string) => indexedDB.open(name, databaseVersion + 1) } as IDBFactory;
    const opening = openDatabase(factory).then(
      (db) => {
        db.close();
        return 'opened';
      },
      (error: unknown) => messageOf(error),
    );
    const waiting = new Promise<string>((resolve) => setTimeout(() => resolve('still waiting'), 10_000));
    return Promise.race([opening, waiting]);
  },
  terminalCommands: () => terminalCommands.get(),
  saveTerminalCommand(project: string, command: string) {
    terminalCommands.set((s) => ({
      byProject: { ...s.byProject, [project]: [...(s.byProject[project] ?? []), command] },
    }));
  },
  benchmark,
};

declare global {
  interface Window {
    __state?: typeof state;
  }
}

window.__state = state;
