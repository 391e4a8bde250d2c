// The window's one update service and the what's-new state, wired to the core.
import { callCore } from '../../core/call';
import { listenCore } from '../../core/events';
import { appVersion, onFocusChanged, updater } from '../../core/framework';
import { failureMessage } from '../../core/failures';
import { appStore } from '../../app/session/stores';
import { showToast } from '../../app/session/toasts';
import { createStore } from '../../base/store';
import { readJson, readText, removeKey, storageKeys, writeJson, writeText } from '../../state/storage-keys';
import { queryClient } from '../../state/query-client';
import { z } from 'zod';
import { createUpdateService } from './machine';
import { releasesQuery } from './releases';
import { updateTexts as t } from './texts';

export const running = createStore<{ version: string }>({ version: '' });

function releaseChannel(): string {
  const channel = appStore.get().me?.organization?.release_channel;
  return typeof channel === 'string' ? channel : 'stable';
}

export const updates = createUpdateService({
  check: (headers) => updater.check(headers),
  download: (on) => updater.download(on),
  install: (restart) => updater.install(restart),
  setUpdateReady: (isReady) => callCore('set_update_ready', { isReady }),
  quitApp: () => callCore('quit_app'),
  relaunchApp: () => callCore('relaunch_app'),
  toast: (toast) => showToast(toast),
  releaseChannel,
  onChannelChange: (handler) => {
    let last = releaseChannel();
    return appStore.subscribe(() => {
      const now = releaseChannel();
      if (now !== last) {
        last = now;
        handler();
      }
    });
  },
  runningVersion: () => running.get().version,
  message: failureMessage,
  now: () => Date.now(),
});

// The update prompt: the ignored version is stored, the version waiting for idle is not.
const promptSchema = z.object({ ignoredVersion: z.string().nullable().catch(null) }).catch({ ignoredVersion: null });
export const prompt = createStore<{ ignoredVersion: string | null; waitingVersion: string | null }>({
  ignoredVersion: promptSchema.parse(readJson(storageKeys.updatePrompt)).ignoredVersion,
  waitingVersion: null,
});
export function ignoreVersion(version: string): void {
  prompt.set({ ignoredVersion: version });
  writeJson(storageKeys.updatePrompt, { ignoredVersion: version });
}

export const whatsNew = createStore<{ open: boolean; card: string | null }>({
  open: false,
  card: readText(storageKeys.whatsNewCard),
});
export function dismissWhatsNewCard(): void {
  removeKey(storageKeys.whatsNewCard);
  whatsNew.set({ card: null });
}

function anyWorkspaceKey(): boolean {
  try {
    for (let i = 0; i < localStorage.length; i++) if (localStorage.key(i)?.startsWith('quarn:workspace:')) return true;
  } catch {
    // storage off: counts as a first run
  }
  return false;
}

// At boot: a first run only remembers the version; a newer version with release notes opens them once.
export async function showWhatsNewOnce(version: string): Promise<void> {
  const seen = readText(storageKeys.whatsNewSeen);
  if (seen === version) return;
  if (seen === null && !anyWorkspaceKey()) {
    writeText(storageKeys.whatsNewSeen, version);
    return;
  }
  try {
    const releases = await queryClient.fetchQuery(releasesQuery());
    if (!releases.some((r) => r.version === version)) return;
    writeText(storageKeys.whatsNewSeen, version);
    writeText(storageKeys.whatsNewCard, version);
    whatsNew.set({ open: true, card: version });
  } catch (failure: unknown) {
    showToast({ title: t.couldNotLoadWhatsNew, body: failureMessage(failure), tone: 'error' });
  }
}

// The main window's update work, for the life of its shell.
export function startUpdates(): () => void {
  const stops: (() => void)[] = [];
  let stopped = false;
  const keep = (p: Promise<() => void>) =>
    void p.then((stop) => (stopped ? stop() : stops.push(stop))).catch(() => {});
  keep(listenCore('menu:check-for-updates', () => void updates.check(true)));
  keep(listenCore('quit:requested', () => updates.quitRequested()));
  keep(onFocusChanged((focused) => focused && updates.focused()));
  void appVersion()
    .then((version) => {
      running.set({ version });
      if (!stopped) void showWhatsNewOnce(version);
    })
    .catch(() => {});
  stops.push(updates.start());
  return () => {
    stopped = true;
    stops.forEach((s) => s());
  };
}
