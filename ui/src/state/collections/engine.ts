// The synchronisation engine of one collection: per workspace and scope, a manifest of sources, each brought up
// to date with pages from its checkpoint and kept in memory and, while the lease has a key, in the encrypted copy.
import { ApiError } from '../../api/api-error';
import { createStore, type Store } from '../../base/store';
import type { SyncPage } from '../../api/routes';
import type { CacheKeeper, CacheScope, Lease } from './lease';
import {
  checkpointItem,
  quietly,
  rowItem,
  seal,
  unseal,
  type CacheRecord,
  type Change,
  type Collection,
  type Slot,
} from './records';

export const rowLimit = 10_000;
export const workers = 3;
export const revalidateAfterMs = 15_000;
export const defaultRefreshIntervalMs = 90_000;

export type Source = { id: string };
export type Manifest<S extends Source> = { metadata?: unknown; sources: S[] };

export type CollectionDefinition<Row, S extends Source = Source> = {
  name: Collection;
  legacy(workspace: string): Promise<Row[]>;
  manifest(workspace: string): Promise<Manifest<S>>;
  page(workspace: string, source: S, checkpoint: string | null, cursor: string | null): Promise<SyncPage>;
  rowId(row: Row): string;
  updatedAt(row: Row): string;
  isRetained?(row: Row, now: number): boolean;
  refreshIntervalMs?(state: CollectionState<Row>): number;
  parse(value: unknown): Row | null;
};

export type SourceState<Row> = {
  rows: Row[];
  checkpoint: string | null;
  truncated: boolean;
  error: string | null;
};

export type CollectionState<Row> = {
  fetching: boolean;
  error: string | null;
  legacy: Row[] | null;
  sources: Record<string, SourceState<Row>>;
  lastSuccess: number | null;
};

const emptyState = <Row>(): CollectionState<Row> => ({
  fetching: false,
  error: null,
  legacy: null,
  sources: {},
  lastSuccess: null,
});

const resetStatuses = [400, 401, 403, 404];
const failedStatuses = [401, 403, 404];

function messageOf(error: unknown): string {
  return error instanceof Error ? error.message : 'Something went wrong. Try again.';
}

export class CollectionEngine<Row, S extends Source = Source> {
  private states = new Map<string, Store<CollectionState<Row>>>();
  private running = new Map<string, Promise<void>>();
  private epoch = 0;
  private readonly listeners = new Set<() => void>();

  constructor(
    readonly definition: CollectionDefinition<Row, S>,
    private readonly keeper: CacheKeeper,
    private readonly now: () => number = () => Date.now(),
  ) {
    keeper.onInvalidate(({ error }) => {
      this.epoch += 1;
      this.running.clear();
      for (const store of this.states.values()) store.set({ ...emptyState<Row>(), error });
      this.notify();
    });
  }

  static stateKey(workspace: string, scope: CacheScope): string {
    return JSON.stringify([scope.userId, scope.organizationId, workspace]);
  }

  private store(key: string): Store<CollectionState<Row>> {
    let store = this.states.get(key);
    if (!store) {
      store = createStore(emptyState<Row>());
      store.subscribe(() => this.notify());
      this.states.set(key, store);
    }
    return store;
  }

  private notify(): void {
    for (const l of [...this.listeners]) l();
  }

  getState(workspace: string, scope: CacheScope): CollectionState<Row> {
    return this.store(CollectionEngine.stateKey(workspace, scope)).get();
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  // Every row of every source, newest first.
  rows(workspace: string, scope: CacheScope): Row[] {
    const state = this.getState(workspace, scope);
    if (state.legacy) return state.legacy;
    return this.sorted(Object.values(state.sources).flatMap((s) => s.rows));
  }

  private sorted(rows: Row[]): Row[] {
    const at = (r: Row) => this.definition.updatedAt(r);
    return [...rows].sort((a, b) => (at(a) < at(b) ? 1 : at(a) > at(b) ? -1 : 0));
  }

  refresh(workspace: string, scope: CacheScope, full = false): Promise<void> {
    const key = CollectionEngine.stateKey(workspace, scope);
    const running = this.running.get(key);
    if (running) return running;
    const work = this.run(workspace, scope, key, full).finally(() => {
      if (this.running.get(key) === work) this.running.delete(key);
    });
    this.running.set(key, work);
    return work;
  }

  revalidate(workspace: string, scope: CacheScope): Promise<void> {
    const key = CollectionEngine.stateKey(workspace, scope);
    const last = this.store(key).get().lastSuccess;
    if (this.running.has(key) || (last !== null && this.now() - last < revalidateAfterMs)) return Promise.resolve();
    return this.refresh(workspace, scope);
  }

  refreshIntervalMs(workspace: string, scope: CacheScope): number {
    return this.definition.refreshIntervalMs?.(this.getState(workspace, scope)) ?? defaultRefreshIntervalMs;
  }

  private async run(workspace: string, scope: CacheScope, key: string, full: boolean): Promise<void> {
    const lease = await this.keeper.useCacheScope(scope);
    if (!this.keeper.isValid(lease)) return;
    const epoch = this.epoch;
    const current = () => this.epoch === epoch && this.keeper.isValid(lease);
    const state = this.store(key);
    state.set({ fetching: true });
    try {
      if (lease.mode === 'legacy') {
        const legacy = await this.definition.legacy(workspace);
        if (current()) state.set({ legacy, error: null, lastSuccess: this.now() });
        return;
      }
      const prefix = [scope.userId, scope.organizationId, workspace];
      let manifest: Manifest<S>;
      try {
        manifest = await this.definition.manifest(workspace);
      } catch (error) {
        if (error instanceof ApiError && failedStatuses.includes(error.status) && current()) {
          state.set({ error: error.message, sources: {} });
          void quietly(this.keeper.records.remove(prefix));
        }
        throw error;
      }
      if (!current()) return;
      const listed = new Set(manifest.sources.map((s) => s.id));
      const kept = Object.fromEntries(Object.entries(state.get().sources).filter(([id]) => listed.has(id)));
      state.set({ sources: kept, error: null });
      if (lease.key) void quietly(this.dropUnlisted([...prefix, this.definition.name], listed));
      const queue = [...manifest.sources];
      const worker = async () => {
        for (let source = queue.shift(); source && current(); source = queue.shift())
          await this.syncSource(workspace, lease, source, state, full, current);
      };
      await Promise.all(Array.from({ length: workers }, worker));
      if (current()) state.set({ lastSuccess: this.now() });
    } finally {
      if (this.epoch === epoch) state.set({ fetching: false });
    }
  }

  private slot(lease: Lease, workspace: string, source: string, item: string): Slot {
    return [lease.scope.userId, lease.scope.organizationId, workspace, this.definition.name, source, item];
  }

  private async dropUnlisted(prefix: string[], listed: Set<string>): Promise<void> {
    const slots = await this.keeper.records.slots(prefix);
    const gone = new Set(slots.map((s) => s[4]).filter((id) => !listed.has(id)));
    if (gone.size) await this.keeper.records.write({ put: [], remove: [], clear: [...gone].map((id) => [...prefix, id]) });
  }

  // The source's copy, or null when there is none; a record that doesn't open or fit drops the whole copy.
  private async readCached(
    lease: Lease,
    workspace: string,
    source: string,
  ): Promise<{ rows: Row[]; checkpoint: string | null; truncated: boolean } | null> {
    const prefix = this.slot(lease, workspace, source, '').slice(0, 5);
    const records = await quietly(this.keeper.records.read(prefix));
    const key = lease.key;
    if (!records || records.length === 0 || !key) return null;
    try {
      const rows: Row[] = [];
      let checkpoint: string | null = null;
      let truncated = false;
      // All at once: one decryption after another would wait for the crypto thread once per row.
      const values = await Promise.all(records.map((record) => unseal(key, record)));
      for (const [i, record] of records.entries()) {
        const value = values[i];
        if (record.slot[5] === checkpointItem) {
          const c = value as { checkpoint?: unknown; truncated?: unknown };
          if (typeof c.checkpoint !== 'string' || typeof c.truncated !== 'boolean') throw new Error('checkpoint');
          ({ checkpoint, truncated } = { checkpoint: c.checkpoint, truncated: c.truncated });
        } else {
          const row = this.definition.parse(value);
          if (row === null) throw new Error('row');
          rows.push(row);
        }
      }
      return { rows, checkpoint, truncated };
    } catch {
      await quietly(this.keeper.records.remove(prefix));
      return null;
    }
  }

  private async syncSource(
    workspace: string,
    lease: Lease,
    source: S,
    state: Store<CollectionState<Row>>,
    full: boolean,
    current: () => boolean,
  ): Promise<void> {
    const def = this.definition;
    const memory = state.get().sources[source.id];
    const hasMemory = memory !== undefined && (memory.checkpoint !== null || memory.rows.length > 0);
    const cached = !full && lease.key && !hasMemory ? await this.readCached(lease, workspace, source.id) : null;
    if (!current()) return;
    let checkpoint = full ? null : (memory?.checkpoint ?? cached?.checkpoint ?? null);
    const known = memory && hasMemory ? memory : cached;
    let rows = new Map<string, Row>();
    let truncated = false;
    let cursor: string | null = null;
    // Rows written or dropped since the copy was last brought level; a full base rewrites the whole source.
    let rewrite = cached !== null;
    const changed = new Set<string>();
    const dropped = new Set<string>();
    const set = (patch: Partial<SourceState<Row>>) =>
      state.set((s) => ({
        sources: {
          ...s.sources,
          [source.id]: { ...(s.sources[source.id] ?? { rows: [], checkpoint: null, truncated: false, error: null }), ...patch },
        },
      }));
    // The copy shows at once, before the service is asked, and stays when the service fails.
    if (cached) set({ rows: this.sorted(cached.rows), checkpoint: cached.checkpoint, truncated: cached.truncated });
    try {
      for (let first = true; first || cursor !== null; first = false) {
        const page = await def.page(workspace, source, cursor === null ? checkpoint : null, cursor);
        if (!current()) return;
        if (first) {
          const base = page.mode === 'delta' ? (known?.rows ?? []) : [];
          rows = new Map(base.map((r) => [def.rowId(r), r]));
          truncated = page.mode === 'delta' && (known?.truncated ?? false);
          if (page.mode === 'full') rewrite = true;
        }
        const now = this.now();
        for (const value of page.rows) {
          const row = def.parse(value);
          if (row === null) continue;
          const id = def.rowId(row);
          if (def.isRetained && !def.isRetained(row, now)) {
            if (rows.delete(id)) dropped.add(id);
            changed.delete(id);
            continue;
          }
          rows.set(id, row);
          changed.add(id);
          dropped.delete(id);
        }
        const sorted = this.sorted([...rows.values()]);
        const keptRows = sorted.slice(0, rowLimit);
        for (const row of sorted.slice(rowLimit)) {
          const id = def.rowId(row);
          rows.delete(id);
          changed.delete(id);
          dropped.add(id);
        }
        truncated = truncated || page.truncated || sorted.length > rowLimit;
        cursor = page.cursor;
        if (page.checkpoint !== null) checkpoint = page.checkpoint;
        set({ rows: keptRows, checkpoint, truncated, error: null });
        if (lease.key && page.checkpoint !== null && current()) {
          const change = await this.change(lease, workspace, source.id, page.checkpoint, truncated, keptRows, {
            rewrite,
            changed,
            dropped,
          });
          if (!current()) return;
          await quietly(this.keeper.records.write(change));
          rewrite = false;
          changed.clear();
          dropped.clear();
        }
      }
    } catch (error) {
      if (!current()) return;
      if (error instanceof ApiError && resetStatuses.includes(error.status)) {
        set({ rows: [], checkpoint: null, truncated: false, error: error.message });
        if (lease.key) void quietly(this.keeper.records.remove(this.slot(lease, workspace, source.id, '').slice(0, 5)));
      } else {
        set({ error: messageOf(error) });
      }
    }
  }

  private async change(
    lease: Lease,
    workspace: string,
    source: string,
    checkpoint: string,
    truncated: boolean,
    kept: Row[],
    pending: { rewrite: boolean; changed: Set<string>; dropped: Set<string> },
  ): Promise<Change> {
    const key = lease.key!;
    const def = this.definition;
    const slot = (item: string) => this.slot(lease, workspace, source, item);
    const rows = pending.rewrite ? kept : kept.filter((r) => pending.changed.has(def.rowId(r)));
    const put: CacheRecord[] = [await seal(key, slot(checkpointItem), { checkpoint, truncated })];
    put.push(...(await Promise.all(rows.map((row) => seal(key, slot(rowItem(def.rowId(row))), row)))));
    return {
      clear: pending.rewrite ? [slot('').slice(0, 5)] : [],
      remove: pending.rewrite ? [] : [...pending.dropped].map((id) => slot(rowItem(id))),
      put,
    };
  }
}
