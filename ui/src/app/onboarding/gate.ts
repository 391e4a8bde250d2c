// The workspace gate before onboarding, setup and the shell: it holds the member back while the chosen workspace
// is gone, awaits signed legal documents, or shows a notice that must be accepted on this computer.
import type { z } from 'zod';

import { noticeSchema } from '../../api/routes';
import { readText, workspaceNoticeKey, writeText } from '../../state/storage-keys';
import type { Member, Workspace } from './member';

export { noticeSchema };
export type Notice = z.infer<typeof noticeSchema>;

export type NoticeView = { status: 'pending' } | { status: 'error' } | { status: 'success'; notice: Notice };

// The notice as the gate reads it from its query, given what it read before for the same workspace (`last`). A
// refetch of a notice that failed goes back to pending, and would take the window back to the start screen (the
// whole shell made again, every view's place lost) on every retry: only the first answer is awaited.
export function noticeView(q: { data: Notice | undefined; status: 'pending' | 'error' | 'success' }, last: NoticeView | null): NoticeView {
  if (q.status === 'success') return { status: 'success', notice: q.data! };
  if (q.status === 'error') return { status: 'error' };
  return last ?? { status: 'pending' };
}

export type Gate =
  | { kind: 'start' }
  | { kind: 'pass' }
  | { kind: 'gone'; first: Workspace | null }
  | { kind: 'hold'; workspace: Workspace; awaitingSignature: boolean; others: Workspace[] }
  | { kind: 'notice'; notice: Notice; workspace: Workspace }
  | { kind: 'banner'; notice: Notice; workspace: Workspace };

// Whether the gate reads the workspace's notice: only once every earlier step let the member through.
export function needsNotice(member: Member | null, workspaceId: string | null): Workspace | null {
  if (!member || workspaceId === null) return null;
  const workspace = member.workspaces.find((w) => w.id === workspaceId);
  return workspace && !workspace.document_hold ? workspace : null;
}

export function gateFor(input: {
  member: Member | null;
  workspaceId: string | null;
  notice: NoticeView;
  // The notice version accepted on this computer, or accepted for this session only.
  accepted: string | null;
}): Gate {
  const { member, workspaceId, notice, accepted } = input;
  if (!member) return { kind: 'start' };
  if (workspaceId === null) return member.workspaces.length === 0 ? { kind: 'pass' } : { kind: 'gone', first: member.workspaces[0]! };
  const workspace = member.workspaces.find((w) => w.id === workspaceId);
  if (!workspace) return { kind: 'gone', first: member.workspaces[0] ?? null };
  if (workspace.document_hold)
    return {
      kind: 'hold',
      workspace,
      awaitingSignature: workspace.document_hold.status === 'awaiting_signature',
      others: member.workspaces.filter((w) => w.id !== workspace.id),
    };
  if (notice.status === 'pending') return { kind: 'start' };
  // A notice that cannot be read, or that is another workspace's, lets the member through.
  if (notice.status === 'error') return { kind: 'pass' };
  const n = notice.notice;
  if (n.workspace_id !== workspace.id || n.organization_id !== member.organization?.id) return { kind: 'pass' };
  if (!n.enabled) return { kind: 'pass' };
  return accepted === n.version ? { kind: 'banner', notice: n, workspace } : { kind: 'notice', notice: n, workspace };
}

export function acceptedNotice(userId: string, organizationId: string, workspaceId: string): string | null {
  return readText(workspaceNoticeKey(userId, organizationId, workspaceId));
}

// False when this computer could not keep it.
export function acceptNotice(userId: string, organizationId: string, workspaceId: string, version: string): boolean {
  return writeText(workspaceNoticeKey(userId, organizationId, workspaceId), version);
}
