// The main window's update service: when to check, what a check and a download make of the state, the core's
// quit gate, and installing. Everything it calls is handed in, so its timing can be tested with fake timers.
import { createStore } from '../../base/store';
import type { DownloadEvent } from '../../core/framework';
import { updateTexts as t } from './texts';

export type UpdateState =
  | { kind: 'idle' | 'checking' | 'current' }
  | { kind: 'available' | 'ready' | 'installing'; version: string }
  | { kind: 'downloading'; version: string; downloadedBytes: number; totalBytes: number | null }
  | { kind: 'failed'; error: string };

export type UpdateDeps = {
  check: (headers: Record<string, string>) => Promise<{ version: string } | null>;
  download: (onEvent: (e: DownloadEvent) => void) => Promise<void>;
  install: (restartAfterInstall: boolean) => Promise<void>;
  setUpdateReady: (isReady: boolean) => Promise<unknown>;
  quitApp: () => Promise<unknown>;
  relaunchApp: () => Promise<unknown>;
  toast: (toast: { title: string; body?: string; tone?: 'info' | 'error' }) => void;
  releaseChannel: () => string;
  onChannelChange: (handler: () => void) => () => void;
  runningVersion: () => string;
  message: (failure: unknown) => string;
  now: () => number;
};

export const checkEveryMs = 3_600_000;
export const focusCheckAfterMs = 600_000;
const checkable = new Set(['idle', 'current', 'available', 'ready', 'failed']);

export type UpdateService = ReturnType<typeof createUpdateService>;

export function createUpdateService(deps: UpdateDeps) {
  const store = createStore<{ state: UpdateState; quitDialog: boolean }>({ state: { kind: 'idle' }, quitDialog: false });
  let lastCheck: number | null = null;
  let wasReady = false;
  const downloadToasts = new Set<string>();

  const set = (state: UpdateState) => {
    store.set({ state });
    const ready = state.kind === 'ready';
    if (ready !== wasReady) {
      wasReady = ready;
      void deps.setUpdateReady(ready).catch(() => {});
    }
  };
  const state = () => store.get().state;

  async function download(version: string): Promise<void> {
    let downloaded = 0;
    let total: number | null = null;
    set({ kind: 'downloading', version, downloadedBytes: 0, totalBytes: null });
    try {
      await deps.download((e) => {
        if (e.event === 'Started') total = e.contentLength;
        else if (e.event === 'Progress') downloaded += e.chunkLength;
        else return;
        set({ kind: 'downloading', version, downloadedBytes: downloaded, totalBytes: total });
      });
      set({ kind: 'ready', version });
    } catch (failure: unknown) {
      set({ kind: 'available', version });
      if (!downloadToasts.has(version)) {
        downloadToasts.add(version);
        deps.toast({ title: t.couldNotDownload, body: deps.message(failure), tone: 'error' });
      }
    }
  }

  async function run(fromMenu: boolean): Promise<void> {
    const before = state();
    const ready = before.kind === 'ready' ? before.version : null;
    if (ready === null) set({ kind: 'checking' });
    lastCheck = deps.now();
    const channel = deps.releaseChannel();
    let found: { version: string } | null = null;
    let error: string | null = null;
    try {
      found = await deps.check(channel === 'canary' ? { 'x-quarn-channel': 'rc' } : {});
    } catch (failure: unknown) {
      error = deps.message(failure);
    }
    if (deps.releaseChannel() !== channel) return run(fromMenu);
    if (ready !== null && (error !== null || found === null || found.version === ready)) return;
    if (error !== null) set({ kind: 'failed', error });
    else if (found === null) set({ kind: 'current' });
    else set({ kind: 'available', version: found.version });
    if (fromMenu) {
      const now = state();
      if (now.kind === 'current') deps.toast({ title: t.upToDate(deps.runningVersion()) });
      else if (now.kind === 'available') deps.toast({ title: t.available(now.version) });
      else if (now.kind === 'failed') deps.toast({ title: t.couldNotCheck, body: now.error, tone: 'error' });
    }
    const now = state();
    if (now.kind === 'available') await download(now.version);
  }

  // One check at a time: a check asked for while one runs (a channel change, say) is taken up by the running one.
  let inFlight: Promise<void> | null = null;
  function check(fromMenu = false): Promise<void> {
    if (inFlight || !checkable.has(state().kind)) return inFlight ?? Promise.resolve();
    inFlight = run(fromMenu).finally(() => (inFlight = null));
    return inFlight;
  }

  async function install(restart: boolean): Promise<void> {
    const now = state();
    if (now.kind !== 'ready') return;
    set({ kind: 'installing', version: now.version });
    try {
      await deps.install(restart);
      await (restart ? deps.relaunchApp() : deps.quitApp());
    } catch (failure: unknown) {
      set({ kind: 'ready', version: now.version });
      deps.toast({ title: t.couldNotInstall, body: deps.message(failure), tone: 'error' });
    }
  }

  // The core asks before quitting: only a ready update holds the quit for the member's answer.
  function quitRequested(): void {
    if (state().kind === 'ready') store.set({ quitDialog: true });
    else void deps.quitApp();
  }

  function focused(): void {
    if (lastCheck === null || deps.now() - lastCheck >= focusCheckAfterMs) void check();
  }

  // The checks of a window's life: now, hourly, and on a change of the organization's release channel.
  function start(): () => void {
    void check();
    const timer = setInterval(() => void check(), checkEveryMs);
    const stopChannel = deps.onChannelChange(() => void check());
    return () => {
      clearInterval(timer);
      stopChannel();
    };
  }

  return { store, check, install, quitRequested, focused, start };
}
