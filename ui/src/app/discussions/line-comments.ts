// Comments for the agent on lines of a discussion's files or diffs, kept in memory until the composer sends them as
// one agent action. The views that show the lines add them here.
import { createStore } from '../../base/store';
import { actionMessage, discussionValues, workspaceActions, type ActionDiscussion, type WorkspaceActions } from './actions';
import { sendMessage, type Outcome } from './sending';
import { discussionStore, findChat } from './store';

export type LineComment = { id: string; path: string; line: string; anchor: string; mode: 'file' | 'diff'; text: string };

export const lineComments = createStore<{ byChat: Record<string, LineComment[]> }>({ byChat: {} });

// How a comment names the lines it is on: a line's trimmed text (at most 60 characters, then "…") in backquotes,
// inner backquotes made "'" so the quote holds, or "empty line"; several lines as "{first} to {last}".
function oneAnchor(line: string): string {
  const text = line.trim();
  if (!text) return 'empty line';
  const cut = text.length > 60 ? `${text.slice(0, 60)}…` : text;
  return `\`${cut.replace(/`/g, "'")}\``;
}
export function lineAnchor(lines: readonly string[]): string {
  if (lines.length <= 1) return oneAnchor(lines[0] ?? '');
  return `${oneAnchor(lines[0]!)} to ${oneAnchor(lines[lines.length - 1]!)}`;
}

const noComments: LineComment[] = [];
export const commentsOf = (id: string): LineComment[] => lineComments.get().byChat[id] ?? noComments;

// Kept sorted by path, then in the order they were written.
export function addLineComment(id: string, c: LineComment): void {
  const list = [...commentsOf(id).filter((x) => x.id !== c.id), c];
  list.sort((a, b) => (a.path < b.path ? -1 : a.path > b.path ? 1 : 0));
  lineComments.set((s) => ({ byChat: { ...s.byChat, [id]: list } }));
}

export function removeLineComment(id: string, commentId: string): void {
  lineComments.set((s) => ({ byChat: { ...s.byChat, [id]: commentsOf(id).filter((c) => c.id !== commentId) } }));
}

export function lineCommentsMessage(comments: readonly LineComment[], workspace: WorkspaceActions | null, d: ActionDiscussion | null): string {
  return actionMessage(['address_line_comments'], workspace, discussionValues(d), comments.map((c) => `- ${c.path}:${c.line}: ${c.text}`));
}

// Sends the pending comments; they are cleared once the message is out, and kept when it was refused.
export async function sendLineComments(id: string): Promise<Outcome> {
  const comments = commentsOf(id);
  const workspaceId = discussionStore.get().workspaceId;
  const workspace = workspaceId ? await workspaceActions(workspaceId) : null;
  const outcome = await sendMessage(id, { text: lineCommentsMessage(comments, workspace, findChat(id) ?? null) });
  if (outcome.kind !== 'failed') {
    const sent = new Set(comments.map((c) => c.id));
    lineComments.set((s) => ({ byChat: { ...s.byChat, [id]: commentsOf(id).filter((c) => !sent.has(c.id)) } }));
  }
  return outcome;
}
