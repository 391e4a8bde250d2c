import 'fake-indexeddb/auto';

import { IDBFactory } from 'fake-indexeddb';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { ApiError } from '../../api/api-error';
import type { CacheKeyAnswer, SyncPage } from '../../api/routes';
import { CollectionEngine, rowLimit, type CollectionDefinition } from './engine';
import { taskRetained, taskRowSchema, type TaskRow } from './definitions';
import { CacheKeeper, type KeySource } from './lease';
import { RecordStore, seal, unseal, type Slot } from './records';

const scope = { userId: 'u1', organizationId: 'o1' };
const day = 24 * 60 * 60 * 1000;

function base64Url(bytes: Uint8Array): string {
  return btoa(String.fromCharCode(...bytes)).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}
const keyText = base64Url(crypto.getRandomValues(new Uint8Array(32)));

let factory: IDBFactory;
let keepers: CacheKeeper[] = [];
beforeEach(() => {
  factory = new IDBFactory();
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => {
  for (const k of keepers) k.close();
  keepers = [];
  vi.useRealTimers();
  vi.restoreAllMocks();
});

function keySource(answer: Partial<CacheKeyAnswer> | (() => Promise<CacheKeyAnswer>) = {}): KeySource & { calls: number } {
  const source = {
    calls: 0,
    cacheKey(): Promise<CacheKeyAnswer> {
      source.calls += 1;
      if (typeof answer === 'function') return answer();
      return Promise.resolve({ key: keyText, lease_ms: 120_000, user_id: 'u1', organization_id: 'o1', ...answer });
    },
    me: () => Promise.resolve({ userId: 'u1', organizationId: 'o1' }),
  };
  return source;
}

function keeperWith(source: KeySource, records = new RecordStore(() => factory)): CacheKeeper {
  const keeper = new CacheKeeper(records, source);
  keepers.push(keeper);
  return keeper;
}

async function allSlots(records: RecordStore): Promise<string[]> {
  return (await records.slots([])).map((s) => s.join('|'));
}

describe('records', () => {
  it('open only in the slot they were sealed for', async () => {
    const key = await crypto.subtle.generateKey({ name: 'AES-GCM', length: 256 }, false, ['encrypt', 'decrypt']);
    const slot: Slot = ['u1', 'o1', 'w1', 'tasks', 's1', 'row:t1'];
    const record = await seal(key, slot, { task_id: 't1' });
    const again = await seal(key, slot, { task_id: 't1' });
    expect(record.nonce).toHaveLength(12);
    expect(record.nonce).not.toEqual(again.nonce);
    await expect(unseal(key, record)).resolves.toEqual({ task_id: 't1' });
    const moved = { ...record, slot: ['u1', 'o1', 'w2', 'tasks', 's1', 'row:t1'] as Slot };
    await expect(unseal(key, moved)).rejects.toThrow();
  });
});

describe('the key lease', () => {
  it('is imported as a non-extractable key and its raw bytes are zeroed', async () => {
    const importKey = vi.spyOn(crypto.subtle, 'importKey');
    const lease = await keeperWith(keySource()).useCacheScope(scope);
    expect(lease.key?.extractable).toBe(false);
    const raw = importKey.mock.calls[0]![1] as Uint8Array;
    expect(raw.every((b) => b === 0)).toBe(true);
  });

  it.each([
    [120_000, 90_000],
    [60_000, 45_000],
    [20_000, 15_000],
  ])('of %i ms is renewed after %i ms', async (leaseMs, renewAt) => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
    const source = keySource({ lease_ms: leaseMs });
    await keeperWith(source).useCacheScope(scope);
    await vi.advanceTimersByTimeAsync(renewAt - 1);
    expect(source.calls).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(source.calls).toBe(2);
  });

  it('for another organization fails with collection_identity_changed and nothing is read or written', async () => {
    const records = new RecordStore(() => factory);
    const touched: string[] = [];
    for (const method of ['read', 'slots', 'write', 'remove', 'keepOnly', 'removeAll'] as const)
      vi.spyOn(records, method).mockImplementation(() => {
        touched.push(method);
        return Promise.resolve([] as never);
      });
    const keeper = keeperWith(keySource({ organization_id: 'o2' }), records);
    const engine = new CollectionEngine(taskDefinition(script({ manifest: [] })), keeper);
    await expect(engine.refresh('w1', scope)).rejects.toMatchObject({
      status: 403,
      code: 'collection_identity_changed',
      message: 'The organization changed. Try again.',
    });
    expect(touched).toEqual([]);
  });
});

// A scripted service: the manifest's sources, and the pages each source answers in turn.
type Script = { manifest: string[] | ApiError; pages: Record<string, (SyncPage | ApiError)[]> };
function script(partial: Partial<Script>) {
  const s: Script & { asked: string[] } = { manifest: ['s1'], pages: {}, asked: [], ...partial };
  return s;
}

const now = Date.parse('2026-03-01T00:00:00Z');
const at = (daysAgo: number) => new Date(now - daysAgo * day).toISOString();
const task = (id: string, daysAgo = 1, group = 'started'): TaskRow =>
  taskRowSchema.parse({
    task_id: id,
    provider: 'linear',
    resource_id: 'team',
    updated_at: at(daysAgo),
    state: { id: group, name: group, group },
  });
const page = (rows: TaskRow[], more: Partial<SyncPage> = {}): SyncPage => ({
  rows,
  checkpoint: 'k1',
  cursor: null,
  mode: 'full',
  truncated: false,
  ...more,
});

function taskDefinition(s: ReturnType<typeof script>): CollectionDefinition<TaskRow> {
  return {
    name: 'tasks',
    legacy: () => Promise.resolve([task('legacy')]),
    manifest: () =>
      s.manifest instanceof ApiError ? Promise.reject(s.manifest) : Promise.resolve({ sources: s.manifest.map((id) => ({ id })) }),
    page: (_w, source, checkpoint, cursor) => {
      s.asked.push(`${source.id} ${checkpoint ?? '-'} ${cursor ?? '-'}`);
      const next = s.pages[source.id]?.shift();
      if (!next) return Promise.reject(new Error('no page scripted'));
      return next instanceof ApiError ? Promise.reject(next) : Promise.resolve(next);
    },
    rowId: (r) => r.task_id,
    updatedAt: (r) => r.updated_at,
    isRetained: taskRetained,
    parse: (v) => {
      const read = taskRowSchema.safeParse(v);
      return read.success ? read.data : null;
    },
  };
}

const ids = (rows: TaskRow[]) => rows.map((r) => r.task_id);

type EngineCase = {
  name: string;
  first: Partial<Script>;
  rows: string[];
  asked: string[];
  after: Partial<Script>;
  rowsAfterRestart: string[];
  askedAfter: string[];
  error?: string;
};

describe('the sync engine', () => {
  const many = Array.from({ length: rowLimit + 1 }, (_, i) => task(`m${String(i).padStart(5, '0')}`, 1 + i / 100_000));

  it.each<EngineCase>([
    {
      name: 'a full sync follows the cursor',
      first: { pages: { s1: [page([task('a', 2)], { cursor: 'c1', checkpoint: null }), page([task('b', 1)])] } },
      rows: ['b', 'a'],
      asked: ['s1 - -', 's1 - c1'],
      after: { pages: { s1: [page([], { mode: 'delta', checkpoint: 'k2' })] } },
      rowsAfterRestart: ['b', 'a'],
      askedAfter: ['s1 k1 -'],
    },
    {
      name: 'a delta replaces rows by identifier and drops a task finished 15 days ago',
      first: { pages: { s1: [page([task('a', 3), task('b', 2)])] } },
      rows: ['b', 'a'],
      asked: ['s1 - -'],
      after: {
        pages: {
          s1: [
            page([task('a', 0), task('b', 15, 'completed'), task('c', 13, 'canceled')], { mode: 'delta', cursor: 'c2', checkpoint: null }),
            page([task('d', 20, 'completed')], { mode: 'delta', checkpoint: 'k2' }),
          ],
        },
      },
      rowsAfterRestart: ['a', 'c'],
      askedAfter: ['s1 k1 -', 's1 - c2'],
    },
    {
      name: 'sources removed from the manifest lose their copy',
      first: { manifest: ['s1', 's2'], pages: { s1: [page([task('a')])], s2: [page([task('b', 2)])] } },
      rows: ['a', 'b'],
      asked: ['s1 - -', 's2 - -'],
      after: { manifest: ['s2'], pages: { s2: [page([], { mode: 'delta' })] } },
      rowsAfterRestart: ['b'],
      askedAfter: ['s2 k1 -'],
    },
    {
      name: 'a refused source is reset and its copy deleted',
      first: { pages: { s1: [page([task('a')])] } },
      rows: ['a'],
      asked: ['s1 - -'],
      after: { pages: { s1: [new ApiError(403, 'forbidden', 'No access.')] } },
      rowsAfterRestart: [],
      askedAfter: ['s1 k1 -'],
      error: 'No access.',
    },
    {
      name: 'a failing source keeps its rows',
      first: { pages: { s1: [page([task('a')])] } },
      rows: ['a'],
      asked: ['s1 - -'],
      after: { pages: { s1: [new ApiError(500, 'boom', 'Service trouble.')] } },
      rowsAfterRestart: ['a'],
      askedAfter: ['s1 k1 -'],
      error: 'Service trouble.',
    },
  ])('$name', async ({ first, rows, asked, after, rowsAfterRestart, askedAfter, error }) => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(now);
    const s1 = script(first);
    const engine = new CollectionEngine(taskDefinition(s1), keeperWith(keySource()), () => now);
    await engine.refresh('w1', scope);
    expect([ids(engine.rows('w1', scope)), s1.asked.sort()]).toEqual([rows, asked]);
    // A new page (another window or a restart): it starts from the encrypted copy.
    const s2 = script(after);
    const restarted = new CollectionEngine(taskDefinition(s2), keeperWith(keySource()), () => now);
    await restarted.refresh('w1', scope);
    expect([ids(restarted.rows('w1', scope)), s2.asked]).toEqual([rowsAfterRestart, askedAfter]);
    const errors = Object.values(restarted.getState('w1', scope).sources).map((x) => x.error);
    expect(errors.filter(Boolean)).toEqual(error ? [error] : []);
    if (rowsAfterRestart.length === 0) expect(await allSlots(new RecordStore(() => factory))).toEqual([]);
  });

  it('cuts a source to 10,000 rows, newest first, and marks it truncated', async () => {
    const s = script({ pages: { s1: [page(many)] } });
    const engine = new CollectionEngine(taskDefinition(s), keeperWith(keySource()), () => now);
    await engine.refresh('w1', scope);
    const state = engine.getState('w1', scope).sources.s1!;
    expect([state.rows.length, state.truncated, state.rows[0]!.task_id]).toEqual([rowLimit, true, 'm00000']);
  }, 30_000);

  it('drops a copy that does not open and loads the source in full', async () => {
    const engine = new CollectionEngine(taskDefinition(script({ pages: { s1: [page([task('a')])] } })), keeperWith(keySource()), () => now);
    await engine.refresh('w1', scope);
    const otherKey = base64Url(crypto.getRandomValues(new Uint8Array(32)));
    const s = script({ pages: { s1: [page([task('b')])] } });
    const rekeyed = new CollectionEngine(taskDefinition(s), keeperWith(keySource({ key: otherKey })), () => now);
    await rekeyed.refresh('w1', scope);
    expect([ids(rekeyed.rows('w1', scope)), s.asked]).toEqual([['b'], ['s1 - -']]);
  });

  it('in legacy mode shows the full list and keeps nothing', async () => {
    const records = new RecordStore(() => factory);
    const synced = new CollectionEngine(taskDefinition(script({ pages: { s1: [page([task('a')])] } })), keeperWith(keySource(), records));
    await synced.refresh('w1', scope);
    expect((await allSlots(records)).length).toBeGreaterThan(0);
    const unknown = () => Promise.reject(new ApiError(404, 'not_found', 'Route not found'));
    const keeper = keeperWith(keySource(unknown), records);
    const legacy = new CollectionEngine(taskDefinition(script({})), keeper);
    await legacy.refresh('w1', scope);
    expect(ids(legacy.rows('w1', scope))).toEqual(['legacy']);
    await keeper.useCacheScope(scope);
    expect(await allSlots(records)).toEqual([]);
  });

  it('keeps only the signed-in user on a first lease, and sign-out empties every record', async () => {
    const records = new RecordStore(() => factory);
    const other = { userId: 'u0', organizationId: 'o1' };
    const theirs = new CollectionEngine(
      taskDefinition(script({ pages: { s1: [page([task('x')])] } })),
      keeperWith(keySource({ user_id: 'u0' }), records),
    );
    await theirs.refresh('w1', other);
    const keeper = keeperWith(keySource(), records);
    const mine = new CollectionEngine(taskDefinition(script({ pages: { s1: [page([task('a')])] } })), keeper);
    await mine.refresh('w1', scope);
    expect(new Set((await allSlots(records)).map((s) => s.split('|')[0]))).toEqual(new Set(['u1']));
    await keeper.signOutCache();
    expect(await allSlots(records)).toEqual([]);
    expect(mine.rows('w1', scope)).toEqual([]);
  });
});
