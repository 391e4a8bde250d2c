// Desktop notifications of discussions that need the member while the window is in the background, the window's
// badge count, what a notification's click opens, and the workstation notices (an update waits; an agent ran out
// of memory).
import { z } from 'zod';

import { createStore } from '../../base/store';
import { callCore } from '../../core/call';
import { listenCore } from '../../core/events';
import { failureMessage } from '../../core/failures';
import { onFocusChanged, setBadgeCount } from '../../core/framework';
import { readJson, readText, removeKey, storageKeys, writeJson } from '../../state/storage-keys';
import { appStore } from '../session/stores';
import { showToast } from '../session/toasts';
import { tabs } from '../shell/state';
import { effects, openDiscussion } from './follow';
import { noticeTexts as t } from './notice-texts';
import { cleanTitle, type Discussion, type Status } from './records';
import { openedDiscussion } from './sessions';
import { setStaged } from './restart';
import { discussionStore } from './store';
import { watchHooks } from './watch';

export type Attention = 'finished' | 'needs_you' | 'failed';
export type Level = 'sound' | 'banner' | 'off';
export type Levels = Record<Attention, Level>;

const level = z.enum(['sound', 'banner', 'off']);
const levelsSchema = z.object({ finished: level, needs_you: level, failed: level });

// Without stored levels, each is sound, or off when the older switch said "0".
export function readLevels(): Levels {
  const stored = levelsSchema.safeParse(readJson(storageKeys.notificationLevels));
  if (stored.success) return stored.data;
  const fallback: Level = readText(storageKeys.legacyNotifications) === '0' ? 'off' : 'sound';
  return { finished: fallback, needs_you: fallback, failed: fallback };
}

export const levelsStore = createStore<Levels>(readLevels());

export function setLevel(attention: Attention, value: Level): void {
  levelsStore.set({ [attention]: value });
  writeJson(storageKeys.notificationLevels, levelsStore.get());
}

// The older switch is read once into the levels, then removed.
export function retireLegacySwitch(): void {
  if (readText(storageKeys.legacyNotifications) === null) return;
  const levels = readLevels();
  writeJson(storageKeys.notificationLevels, levels);
  levelsStore.set(levels);
  removeKey(storageKeys.legacyNotifications);
}

// What a status change asks of the member: only a turn that was working can finish, need them or fail.
export function attentionOf(before: Status, after: Status): Attention | null {
  if (before !== 'working' || after === before) return null;
  if (after === 'done' || after === 'unread') return 'finished';
  if (after === 'needs_you' || after === 'failed') return after;
  return null;
}

export const backgroundAgentsRun = (d: Discussion): boolean =>
  (d.live?.host?.backgroundAgents ?? []).some((a) => a.state === 'running');

// Whether a change raises a notification: never while the window has the focus (or outside live mode), and a
// finish while background agents still run is not one yet.
export function raises(change: {
  attention: Attention | null;
  focused: boolean;
  live: boolean;
  backgroundAgents: boolean;
  levels: Levels;
}): { isSilent: boolean } | null {
  const { attention } = change;
  if (!attention || !change.live || change.focused) return null;
  if (attention === 'finished' && change.backgroundAgents) return null;
  const chosen = change.levels[attention];
  return chosen === 'off' ? null : { isSilent: chosen === 'banner' };
}

// The unseen counts of the badge's other sources (pull-request updates, for example), by source key.
export const unseenStore = createStore<{ sources: Record<string, { unseenCount: number; revision: number }> }>({
  sources: {},
});

export function setUnseen(source: string, unseenCount: number, revision: number): void {
  unseenStore.set((s) => ({ sources: { ...s.sources, [source]: { unseenCount, revision } } }));
}

const waiting: readonly Status[] = ['unread', 'needs_you', 'failed'];

export function badgeCount(chats: readonly Discussion[], live: boolean, unseen: readonly number[]): number {
  const own = live ? chats.filter((d) => waiting.includes(d.status)).length : 0;
  return own + unseen.reduce((n, c) => n + c, 0);
}

function notifyFailed(failure: unknown): void {
  showToast({ title: t.couldNotNotify, body: failureMessage(failure), tone: 'error' });
}

export type WorkstationNotice = { kind: 'update_waiting'; working: number } | { kind: 'out_of_memory'; title: string };

// Workstation notices go out only while the member wants to hear what needs them.
export function raiseWorkstationNotice(notice: WorkstationNotice): void {
  if (levelsStore.get().needs_you === 'off') return;
  callCore('notify_workstation', { notice }).catch(notifyFailed);
}

// A click on a discussion's notification: its chat in the workspace whose member workstation it is.
// The window attaches the current workspace's workstation, so that one is known first hand; "/v1/me" names the
// others (and may not yet know a workstation made since it was read).
export function openFromNotification(workstationId: string, discussionId: string): void {
  const app = appStore.get();
  const current = app.phase === 'signed_in' ? app.workspaceId : null;
  const workspaceId =
    discussionStore.get().workstationId === workstationId && current
      ? current
      : (app.me?.workspaces ?? []).find((w) => w.workstation_id === workstationId)?.id;
  if (!workspaceId) {
    showToast({ title: t.workspaceNotLoaded, tone: 'warn' });
    return;
  }
  tabs.switchWorkspace(workspaceId);
  tabs.openRoute({ kind: 'chat', workspaceId, chatId: discussionId });
  openedDiscussion(discussionId);
  void openDiscussion(discussionId);
}

// Watches the statuses for the life of the main window; answers its stop.
export function startNotifications(options: { live?: boolean } = {}): () => void {
  const live = options.live ?? true;
  retireLegacySwitch();
  let stopped = false;
  const stops: (() => void)[] = [];
  const keep = (stop: () => void) => (stopped ? stop() : stops.push(stop));
  let focused = typeof document === 'undefined' || document.hasFocus();
  onFocusChanged((f) => {
    focused = f;
  }).then(keep, (failure: unknown) =>
    showToast({ title: t.couldNotFollowFocus, body: failureMessage(failure), tone: 'error' }),
  );
  listenCore('notification-opened', (p) => openFromNotification(p.workstation_id, p.discussion_id)).then(
    keep,
    () => {},
  );

  let before = new Map(discussionStore.get().chats.map((d) => [d.id, d.status] as const));
  const watchStatuses = () => {
    const { chats } = discussionStore.get();
    for (const d of chats) {
      const was = before.get(d.id);
      if (was === undefined || was === d.status) continue;
      const raised = raises({
        attention: attentionOf(was, d.status),
        focused,
        live,
        backgroundAgents: backgroundAgentsRun(d),
        levels: levelsStore.get(),
      });
      if (!raised || !d.workstationId) continue;
      callCore('notify_discussion', {
        title: cleanTitle(d.title),
        attention: attentionOf(was, d.status)!,
        isSilent: raised.isSilent,
        discussionId: d.id,
        workstationId: d.workstationId,
      }).catch(notifyFailed);
    }
    before = new Map(chats.map((c) => [c.id, c.status] as const));
  };

  // The badge is written only when its count changes; nothing shows before the first count above 0.
  let written = 0;
  const writeBadge = () => {
    const unseen = Object.values(unseenStore.get().sources).map((s) => s.unseenCount);
    const count = badgeCount(discussionStore.get().chats, live, unseen);
    if (count === written) return;
    written = count;
    setBadgeCount(count).catch((failure: unknown) =>
      showToast({ title: t.couldNotBadge, body: failureMessage(failure), tone: 'error' }),
    );
  };
  writeBadge();
  stops.push(
    discussionStore.subscribe(() => {
      watchStatuses();
      writeBadge();
    }),
    unseenStore.subscribe(writeBadge),
  );

  const waitingBefore = watchHooks.updateWaiting;
  watchHooks.updateWaiting = (workstationId, working) => {
    setStaged(workstationId, true);
    raiseWorkstationNotice({ kind: 'update_waiting', working });
  };
  const outOfMemoryBefore = effects.outOfMemory;
  effects.outOfMemory = (d) => raiseWorkstationNotice({ kind: 'out_of_memory', title: cleanTitle(d.title) });
  stops.push(() => {
    watchHooks.updateWaiting = waitingBefore;
    effects.outOfMemory = outOfMemoryBefore;
  });
  return () => {
    stopped = true;
    stops.splice(0).forEach((s) => s());
  };
}
