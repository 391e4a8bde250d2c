// The key lease of the collection cache: the key the service hands this desktop session for one member in one
// organization, held only as a non-extractable key and renewed before its deadline. Every change of scope, key or
// mode invalidates the collections (generation + 1), so an answer meant for an older lease is never shown or kept.
import { ApiError } from '../../api/api-error';
import { callRoute, routes, type CacheKeyAnswer } from '../../api/routes';
import { quietly, RecordStore } from './records';

export type CacheScope = { userId: string; organizationId: string };
export type LeaseMode = 'sync' | 'legacy';
export type Lease = {
  scope: CacheScope;
  deadline: number;
  mode: LeaseMode;
  key: CryptoKey | null;
  fingerprint: string | null;
  generation: number;
};

export const channelName = 'quarn-desktop-collections';
export const signedOutMessage = 'signed-out';
export const organizationChangedText = 'The organization changed. Try again.';
export const unconfirmedText = 'The session could not be confirmed. Try again.';
export const reconnectText = 'Reconnect to see tasks and pull requests.';
export const legacyLeaseMs = 90_000;
export const retryMs = 15_000;

export type KeySource = {
  cacheKey(): Promise<CacheKeyAnswer>;
  me(): Promise<{ userId: string; organizationId: string | null }>;
};

export const serviceKeySource: KeySource = {
  cacheKey: () => callRoute(routes.cacheKey, []),
  me: async () => {
    const me = await callRoute(routes.me, []);
    return { userId: me.user.id, organizationId: me.organization?.id ?? null };
  },
};

export type Invalidation = { error: string | null };

export type Clock = { now(): number; setTimeout(fn: () => void, ms: number): unknown; clearTimeout(t: unknown): void };
const systemClock: Clock = {
  now: () => Date.now(),
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  clearTimeout: (t) => clearTimeout(t as ReturnType<typeof setTimeout>),
};

const sameScope = (a: CacheScope | null, b: CacheScope | null) =>
  a !== null && b !== null && a.userId === b.userId && a.organizationId === b.organizationId;

function fromBase64Url(text: string): Uint8Array<ArrayBuffer> {
  const padded = text.replace(/-/g, '+').replace(/_/g, '/') + '='.repeat((4 - (text.length % 4)) % 4);
  const binary = atob(padded);
  return Uint8Array.from(binary, (c) => c.charCodeAt(0));
}

async function importKey(encoded: string): Promise<{ key: CryptoKey; fingerprint: string }> {
  const raw = fromBase64Url(encoded);
  try {
    const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', raw));
    const key = await crypto.subtle.importKey('raw', raw, { name: 'AES-GCM' }, false, ['encrypt', 'decrypt']);
    return { key, fingerprint: Array.from(digest, (b) => b.toString(16).padStart(2, '0')).join('') };
  } finally {
    raw.fill(0);
  }
}

function isRouteUnknown(error: unknown): boolean {
  return error instanceof ApiError && error.status === 404 && error.code === 'not_found' && error.message === 'Route not found';
}

export class CacheKeeper {
  private scope: CacheScope | null = null;
  private lease: Lease | null = null;
  private inFlight: Promise<Lease> | null = null;
  private generation = 0;
  private timers: unknown[] = [];
  private readonly listeners = new Set<(i: Invalidation) => void>();
  private channel: BroadcastChannel | null = null;

  constructor(
    readonly records: RecordStore,
    private readonly source: KeySource = serviceKeySource,
    private readonly clock: Clock = systemClock,
  ) {
    if (typeof BroadcastChannel !== 'undefined') {
      this.channel = new BroadcastChannel(channelName);
      this.channel.onmessage = (event: MessageEvent) => {
        if (event.data !== signedOutMessage) return;
        this.forgetCache(false);
        void quietly(this.records.removeAll());
      };
    }
  }

  currentGeneration(): number {
    return this.generation;
  }

  currentScope(): CacheScope | null {
    return this.scope;
  }

  onInvalidate(listener: (i: Invalidation) => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  isValid(lease: Lease | null): lease is Lease {
    return (
      lease !== null &&
      this.clock.now() < lease.deadline &&
      lease.generation === this.generation &&
      sameScope(lease.scope, this.scope)
    );
  }

  private invalidate(error: string | null): void {
    this.generation += 1;
    for (const l of [...this.listeners]) l({ error });
  }

  private clearTimers(): void {
    for (const t of this.timers) this.clock.clearTimeout(t);
    this.timers = [];
  }

  useCacheScope(scope: CacheScope, force = false): Promise<Lease> {
    if (!sameScope(this.scope, scope)) {
      this.forgetCache(false);
      this.scope = { ...scope };
    }
    if (!force && this.isValid(this.lease)) return Promise.resolve(this.lease);
    if (this.inFlight) return this.inFlight;
    const request = this.request(scope).finally(() => {
      if (this.inFlight === request) this.inFlight = null;
    });
    this.inFlight = request;
    return request;
  }

  private async request(scope: CacheScope): Promise<Lease> {
    const generation = this.generation;
    const startedAt = this.clock.now();
    const current = () => sameScope(this.scope, scope) && this.generation === generation;
    try {
      let mode: LeaseMode = 'sync';
      let userId: string;
      let organizationId: string | null;
      let leaseMs: number;
      let encoded: string | null = null;
      try {
        const answer = await this.source.cacheKey();
        ({ user_id: userId, organization_id: organizationId, lease_ms: leaseMs, key: encoded } = answer);
      } catch (error) {
        if (!isRouteUnknown(error)) throw error;
        mode = 'legacy';
        ({ userId, organizationId } = await this.source.me());
        leaseMs = legacyLeaseMs;
      }
      if (!current()) throw new ApiError(0, 'organization_changed', organizationChangedText);
      if (userId !== scope.userId || organizationId !== scope.organizationId)
        throw new ApiError(403, 'collection_identity_changed', organizationChangedText);
      const deadline = startedAt + leaseMs;
      const imported = mode === 'sync' && encoded !== null ? await importKey(encoded) : null;
      if (!current()) throw new ApiError(0, 'organization_changed', organizationChangedText);
      if (this.clock.now() >= deadline) throw new ApiError(0, 'session_unconfirmed', unconfirmedText);
      return this.store(scope, { deadline, mode, imported, leaseMs });
    } catch (error) {
      if (sameScope(this.scope, scope) && this.generation === generation) this.failed(scope, error);
      throw error;
    }
  }

  private store(
    scope: CacheScope,
    got: { deadline: number; mode: LeaseMode; imported: { key: CryptoKey; fingerprint: string } | null; leaseMs: number },
  ): Lease {
    const previous = this.lease;
    const fingerprint = got.imported?.fingerprint ?? null;
    if (previous && (previous.mode !== got.mode || previous.fingerprint !== fingerprint)) this.invalidate(null);
    else if (!previous) void quietly(this.records.keepOnly(scope.userId));
    if (got.mode === 'legacy') void quietly(this.records.remove([scope.userId, scope.organizationId]));
    const lease: Lease = {
      scope,
      deadline: got.deadline,
      mode: got.mode,
      key: got.imported?.key ?? null,
      fingerprint,
      generation: this.generation,
    };
    this.lease = lease;
    this.clearTimers();
    const now = this.clock.now();
    this.timers.push(
      this.clock.setTimeout(() => {
        if (this.lease === lease) this.invalidate(reconnectText);
      }, got.deadline - now),
      this.clock.setTimeout(
        () => void this.useCacheScope(scope, true).catch(() => {}),
        got.deadline - Math.min(30_000, got.leaseMs / 4) - now,
      ),
    );
    return lease;
  }

  private failed(scope: CacheScope, error: unknown): void {
    // An answer for another member or organization is a switch under way, not a refusal: nothing of this
    // scope's copy is wrong, so it is kept.
    if (error instanceof ApiError && error.code === 'collection_identity_changed') {
      this.invalidate(error.message);
      return;
    }
    if (error instanceof ApiError && [401, 403, 404].includes(error.status)) {
      this.lease = null;
      this.clearTimers();
      this.invalidate(error.message);
      void quietly(this.records.remove([scope.userId, scope.organizationId]));
      return;
    }
    if (this.lease) {
      this.clearTimers();
      this.timers.push(this.clock.setTimeout(() => void this.useCacheScope(scope, true).catch(() => {}), retryMs));
    }
  }

  forgetCache(deleting = false): void {
    const scope = this.scope;
    this.scope = null;
    this.lease = null;
    this.inFlight = null;
    this.clearTimers();
    this.invalidate(null);
    if (deleting && scope) void quietly(this.records.remove([scope.userId, scope.organizationId]));
  }

  forgetOrganizationCache(organizationId: string): void {
    if (this.scope?.organizationId === organizationId) this.forgetCache(true);
  }

  signOutCache(): Promise<unknown> {
    this.forgetCache(false);
    this.channel?.postMessage(signedOutMessage);
    return quietly(this.records.removeAll());
  }

  close(): void {
    this.clearTimers();
    this.channel?.close();
    this.records.close();
  }
}
