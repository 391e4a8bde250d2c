import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import type { DownloadEvent } from '../../core/framework';
import { checkEveryMs, createUpdateService, focusCheckAfterMs, type UpdateDeps } from './machine';

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((a, b) => ((resolve = a), (reject = b)));
  return { promise, resolve, reject };
}

function rig(overrides: Partial<UpdateDeps> = {}) {
  let channel = 'stable';
  const channelHandlers = new Set<() => void>();
  const log = {
    checks: [] as Record<string, string>[],
    downloads: 0,
    ready: [] as boolean[],
    toasts: [] as string[],
    quits: 0,
    relaunches: 0,
    installs: [] as boolean[],
  };
  let answer: () => Promise<{ version: string } | null> = () => Promise.resolve(null);
  let downloadWith: (on: (e: DownloadEvent) => void) => Promise<void> = async (on) => {
    on({ event: 'Started', contentLength: 10 });
    on({ event: 'Progress', chunkLength: 4 });
    on({ event: 'Progress', chunkLength: 6 });
  };
  const deps: UpdateDeps = {
    check: (headers) => {
      log.checks.push(headers);
      return answer();
    },
    download: (on) => {
      log.downloads++;
      return downloadWith(on);
    },
    install: async (restart) => void log.installs.push(restart),
    setUpdateReady: async (r) => void log.ready.push(r),
    quitApp: async () => void log.quits++,
    relaunchApp: async () => void log.relaunches++,
    toast: (t) => void log.toasts.push(t.body ? `${t.title}: ${t.body}` : t.title),
    releaseChannel: () => channel,
    onChannelChange: (h) => {
      channelHandlers.add(h);
      return () => channelHandlers.delete(h);
    },
    runningVersion: () => '1.0.0',
    message: (f) => String(f),
    now: () => Date.now(),
    ...overrides,
  };
  const service = createUpdateService(deps);
  return {
    service,
    log,
    state: () => service.store.get().state,
    answer: (f: typeof answer) => (answer = f),
    downloadWith: (f: typeof downloadWith) => (downloadWith = f),
    setChannel: (c: string) => {
      channel = c;
      for (const h of channelHandlers) h();
    },
  };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('the update service', () => {
  it('downloads what it finds, counts the bytes, and tells the quit gate once ready', async () => {
    const r = rig();
    r.answer(() => Promise.resolve({ version: '1.1.0' }));
    const seen: unknown[] = [];
    r.service.store.subscribe(() => seen.push(r.state()));
    await r.service.check();
    expect(seen).toContainEqual({ kind: 'downloading', version: '1.1.0', downloadedBytes: 10, totalBytes: 10 });
    expect(r.state()).toEqual({ kind: 'ready', version: '1.1.0' });
    expect(r.log.ready).toEqual([true]);
  });

  it('stays ready when a later check finds the same version, nothing, or fails, and downloads nothing again', async () => {
    const r = rig();
    r.answer(() => Promise.resolve({ version: '1.1.0' }));
    const stop = r.service.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(r.state()).toEqual({ kind: 'ready', version: '1.1.0' });
    await vi.advanceTimersByTimeAsync(checkEveryMs);
    r.answer(() => Promise.resolve(null));
    await vi.advanceTimersByTimeAsync(checkEveryMs);
    r.answer(() => Promise.reject('offline'));
    await vi.advanceTimersByTimeAsync(checkEveryMs);
    expect(r.log.checks).toHaveLength(4);
    expect(r.log.downloads).toBe(1);
    expect(r.state()).toEqual({ kind: 'ready', version: '1.1.0' });
    // A newer version replaces the ready one.
    r.answer(() => Promise.resolve({ version: '1.2.0' }));
    await vi.advanceTimersByTimeAsync(checkEveryMs);
    expect(r.state()).toEqual({ kind: 'ready', version: '1.2.0' });
    expect(r.log.ready).toEqual([true, false, true]);
    stop();
  });

  it('asks for release candidates on the canary channel, and checks again when the channel changes mid-check', async () => {
    const r = rig();
    const first = deferred<{ version: string } | null>();
    r.answer(() => first.promise);
    const checking = r.service.check();
    const stop = r.service.start();
    r.setChannel('canary');
    r.answer(() => Promise.resolve(null));
    first.resolve(null);
    await checking;
    await vi.advanceTimersByTimeAsync(0);
    expect(r.log.checks.slice(0, 2)).toEqual([{}, { 'x-quarn-channel': 'rc' }]);
    expect(r.state()).toEqual({ kind: 'current' });
    stop();
  });

  it('shows a failed download once per version and goes back to available', async () => {
    const r = rig();
    r.answer(() => Promise.resolve({ version: '1.1.0' }));
    r.downloadWith(() => Promise.reject('disk full'));
    await r.service.check();
    await r.service.check();
    expect(r.state()).toEqual({ kind: 'available', version: '1.1.0' });
    expect(r.log.toasts).toEqual(["Couldn't download the update: disk full"]);
  });

  it('checks on focus only when the last check is ten minutes old', async () => {
    const r = rig();
    await r.service.check();
    r.service.focused();
    await vi.advanceTimersByTimeAsync(focusCheckAfterMs - 1);
    r.service.focused();
    expect(r.log.checks).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    r.service.focused();
    expect(r.log.checks).toHaveLength(2);
  });

  it('toasts what a check from the menu found', async () => {
    const r = rig();
    await r.service.check(true);
    r.answer(() => Promise.reject('no route'));
    await r.service.check(true);
    expect(r.log.toasts).toEqual(['QuarnOS 1.0.0 is up to date', "Couldn't check for updates: no route"]);
  });

  it('quits at once without a ready update, asks with one, and installs only when ready', async () => {
    const r = rig();
    r.service.quitRequested();
    expect(r.log.quits).toBe(1);
    expect(r.service.store.get().quitDialog).toBe(false);
    await r.service.install(true);
    expect(r.log.installs).toEqual([]);
    r.answer(() => Promise.resolve({ version: '1.1.0' }));
    await r.service.check();
    r.service.quitRequested();
    expect(r.service.store.get().quitDialog).toBe(true);
    expect(r.log.quits).toBe(1);
    await r.service.install(true);
    expect(r.log.installs).toEqual([true]);
    expect(r.log.relaunches).toBe(1);
  });

  it('keeps the update ready when installing fails', async () => {
    const r = rig({ install: () => Promise.reject('read-only') });
    r.answer(() => Promise.resolve({ version: '1.1.0' }));
    await r.service.check();
    await r.service.install(false);
    expect(r.state()).toEqual({ kind: 'ready', version: '1.1.0' });
    expect(r.log.toasts).toEqual(["Couldn't install the update: read-only"]);
    expect(r.log.quits).toBe(0);
  });
});
