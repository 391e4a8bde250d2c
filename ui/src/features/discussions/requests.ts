// Answers and saved approvals against the workstation, for the cards above a discussion's composer.
import { failureMessage, hasCode } from '../../core/failures';
import { remoteCall } from '../../core/remote';
import { showToast } from '../../app/session/toasts';
import { draftOf, putBack } from '../../app/discussions/composer-store';
import type { PermissionBlock } from '../../app/discussions/blocks';
import { answerRequest, answerTexts, pendingRequest, readApprovals, validRequestId, type Decision, type SavedApproval, type SentAnswer } from './answers';
import { refreshReport } from '../../app/discussions/report';
import { blocksOf, findChat, setBlocks } from '../../app/discussions/store';
import { createStore } from '../../base/store';

function patchRequest(discussionId: string, requestId: string, fn: (b: PermissionBlock) => PermissionBlock): void {
  const blocks = blocksOf(discussionId);
  const i = blocks.findIndex((b) => b.type === 'permission' && b.requestId === requestId);
  if (i < 0) return;
  const next = blocks.slice();
  next[i] = fn(blocks[i] as PermissionBlock);
  setBlocks(discussionId, next);
}

export async function answer(
  discussionId: string,
  block: PermissionBlock,
  decision: Decision,
  note: string,
  answers?: SentAnswer[],
): Promise<void> {
  const d = findChat(discussionId);
  const workstationId = d?.workstationId;
  if (!workstationId || !d.live?.host || !validRequestId(block.requestId)) return;
  const requestId = block.requestId;
  await answerRequest(requestId, decision, note, answers, {
    patch: (fn) => patchRequest(discussionId, requestId, fn),
    send: () =>
      remoteCall('host_answer', {
        workstationId,
        discussionId,
        requestId,
        decision,
        note,
        ...(answers ? { answers } : {}),
      }),
    transcript: async () => (await remoteCall('host_transcript', { workstationId, discussionId })) as string[],
    failed: (title, failure) => showToast({ title, body: failureMessage(failure), tone: 'error' }),
    outdated: () => void refreshReport(workstationId),
  });
}

// A draft sent while an approval waits declines it, with the draft as the note; the draft comes back when the
// request still waits afterwards and the composer is empty.
export async function declineWithDraft(discussionId: string, block: PermissionBlock, text: string): Promise<void> {
  await answer(discussionId, block, 'deny', text);
  const still = pendingRequest(blocksOf(discussionId));
  if (still?.requestId === block.requestId && !draftOf(discussionId).trim()) putBack(discussionId, text);
}

export const approvalStore = createStore<{ lists: Record<string, { state: 'loading' | 'failed' | 'ready'; items: SavedApproval[]; error?: string }> }>({
  lists: {},
});

// The count to show: known once a read answered, and kept while the list is read again.
export function knownCount(list: { state: 'loading' | 'failed' | 'ready'; items: SavedApproval[] } | undefined): number | null {
  if (!list || list.state === 'failed' || (list.state === 'loading' && list.items.length === 0)) return null;
  return list.items.length;
}

export async function loadApprovals(discussionId: string): Promise<void> {
  const d = findChat(discussionId);
  if (!d?.workstationId || !d.live?.host) return;
  const workstationId = d.workstationId;
  approvalStore.set((s) => ({ lists: { ...s.lists, [discussionId]: { state: 'loading', items: s.lists[discussionId]?.items ?? [] } } }));
  try {
    const items = readApprovals(await remoteCall('host_approvals', { workstationId, discussionId }));
    approvalStore.set((s) => ({ lists: { ...s.lists, [discussionId]: { state: 'ready', items } } }));
  } catch (failure: unknown) {
    if (hasCode(failure, 'host_outdated')) void refreshReport(workstationId);
    approvalStore.set((s) => ({ lists: { ...s.lists, [discussionId]: { state: 'failed', items: [], error: failureMessage(failure) } } }));
  }
}

export async function revoke(discussionId: string, approvalId: string, stopsTurn: boolean): Promise<void> {
  const d = findChat(discussionId);
  if (!d?.workstationId) return;
  try {
    await remoteCall('host_revoke', { workstationId: d.workstationId, discussionId, approvalId, stopsTurn });
  } catch (failure: unknown) {
    showToast({ title: answerTexts.couldNotRevoke, body: failureMessage(failure), tone: 'error' });
  }
  await loadApprovals(discussionId);
}
