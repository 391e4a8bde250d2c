// Terminal notifications: a long command's end, and a status report entering blocked, error or done. None while the
// member looks at the pane (its window has the focus and the pane is the focused one), none within 10 s of the
// pane's last, and none for a kind whose level is off.
import { callCore, failureMessage, isDesktop } from '../../core';
import { onFocusChanged } from '../../core/framework';
import { levelsStore, type Attention, type Level } from '../discussions/notifications';
import { showToast } from '../session/toasts';

export const notifyRules = { minCommandMs: 3000, gapMs: 10_000 };

export const notifyTexts = {
  title: 'Terminal',
  toast: { needs_you: 'Terminal needs input', failed: 'Terminal command failed', finished: 'Terminal command finished' } as Record<Attention, string>,
  failed: "Couldn't show a terminal notification",
};

export function commandAttention(command: { durationMs: number; exitCode?: number }): Attention | null {
  if (command.durationMs < notifyRules.minCommandMs) return null;
  return command.exitCode !== undefined && command.exitCode !== 0 ? 'failed' : 'finished';
}

const reportKinds: Record<string, Attention> = { blocked: 'needs_you', error: 'failed', done: 'finished' };
export function reportAttention(state: string): Attention | null {
  return reportKinds[state] ?? null;
}

// Whether to raise, and how: null for nothing.
export function noticeOf(a: { attention: Attention | null; watched: boolean; sinceLastMs: number; level: Level }): { isSilent: boolean } | null {
  if (!a.attention || a.watched || a.sinceLastMs < notifyRules.gapMs || a.level === 'off') return null;
  return { isSilent: a.level === 'banner' };
}

// Whether the window has the focus, as the window system tells the core (the page's own `hasFocus` doesn't always
// hear of it); followed from the first notifier on.
let windowFocus: boolean | null = null;
export function isWindowFocused(): boolean {
  if (windowFocus === null) {
    windowFocus = typeof document === 'undefined' || document.hasFocus();
    onFocusChanged((focused) => {
      windowFocus = focused;
    }).catch(() => {});
  }
  return windowFocus;
}

// One pane's notifier; `watched` tells whether the member looks at the pane now.
export function paneNotifier(where: { workstationId: string; discussionId: string }, watched: () => boolean) {
  let last = -Infinity;
  return (attention: Attention | null, body: string) => {
    const now = Date.now();
    const raised = noticeOf({ attention, watched: watched(), sinceLastMs: now - last, level: attention ? levelsStore.get()[attention] : 'off' });
    if (!raised || !attention) return;
    last = now;
    showToast({ title: notifyTexts.toast[attention], ...(body ? { body } : {}) });
    if (!isDesktop) return;
    callCore('notify_discussion', {
      title: notifyTexts.title,
      attention,
      isSilent: raised.isSilent,
      discussionId: where.discussionId,
      workstationId: where.workstationId,
    }).catch((failure: unknown) => showToast({ title: notifyTexts.failed, body: failureMessage(failure), tone: 'error' }));
  };
}
