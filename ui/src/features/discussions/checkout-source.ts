// A discussion's checkout as the session panel and the explorer read it (app/contributions.ts): the checkout,
// its panel, and what changes whenever the agent may have changed its files.
import { useMemo } from 'react';

import type { DiscussionCheckout } from '../../app/contributions';
import { panelIdOf } from '../../app/windows/session-panels';
import { useStore } from '../../base/store';
import { discussionStore } from '../../app/discussions/store';

export function useDiscussionCheckout(chatId: string): DiscussionCheckout | null {
  const d = useStore(discussionStore, (s) => s.chats.find((c) => c.id === chatId));
  const fallback = useStore(discussionStore, (s) => s.workstationId);
  const blocks = useStore(discussionStore, (s) => s.blocksByChat[chatId]);
  const finishedTools = useMemo(() => (blocks ?? []).filter((b) => b.type === 'tool' && b.status !== 'running').length, [blocks]);
  return useMemo(() => {
    const workstationId = d?.workstationId ?? fallback;
    if (!d || !workstationId) return null;
    const c = d.checkout;
    const status = d.status === 'unread' ? 'done' : d.status;
    return {
      workstationId,
      discussionId: d.id,
      project: d.project || '~',
      worktree: d.worktree ?? null,
      branch: c?.branch ?? d.branch,
      base: c?.base ?? null,
      panelId: panelIdOf(workstationId, d),
      summary: JSON.stringify([c?.state, c?.ahead, c?.unpushed, c?.uncommitted, status, d.worktree]),
      finishedTools,
      delegate: d.parent?.relation === 'delegate',
      mainCheckout: !d.worktree,
      archived: d.archived === true,
    };
  }, [d, fallback, finishedTools]);
}
