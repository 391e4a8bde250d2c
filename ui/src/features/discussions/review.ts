// "Send review": a review discussion hands a turn's answer to the discussion it reviews (first), another of the same
// checkout, or a new chat, as the address-line-comments instruction followed by the answer.
import { discussionValues, fill, instructionsOf } from '../../app/discussions/actions';
import type { Discussion } from '../../app/discussions/records';
import { sendMessage } from '../../app/discussions/sending';
import { showToast } from '../../app/session/toasts';
import { newChatWith } from './recoveries';

export const reviewTexts = {
  sendReview: 'Send review',
  sentTo: 'Review sent to',
  newChat: 'New chat',
  couldNotSend: "Couldn't send the review",
};

export const isReview = (d: Discussion | undefined): boolean => d?.parent?.relation === 'review';

// Where a review can go: the reviewed discussion first, then the others of the same checkout.
export function reviewTargets(d: Discussion, chats: readonly Discussion[]): Discussion[] {
  const same = (c: Discussion) => c.project === d.project && (c.worktree ?? null) === (d.worktree ?? null);
  const reviewed = chats.find((c) => c.id === d.parent?.id);
  const others = chats.filter((c) => c.id !== d.id && c.id !== reviewed?.id && !c.archived && same(c) && c.live?.host);
  return [...(reviewed && !reviewed.archived ? [reviewed] : []), ...others];
}

export function reviewText(target: Discussion | null, answer: string): string {
  return `${fill(instructionsOf('address_line_comments', null), discussionValues(target))}\n\n${answer}`;
}

// Sends the answer of the turn ending at `turn` (a sequence) to `target`, queued while the target works; null: a new chat.
export async function sendReview(from: Discussion, turn: number, answer: string, target: Discussion | null): Promise<void> {
  if (!target) {
    newChatWith(from, reviewText(null, answer));
    return;
  }
  const outcome = await sendMessage(target.id, {
    text: reviewText(target, answer),
    delivery: target.status === 'working' ? 'queue' : 'now',
    forward: { from: from.id, turn, title: from.title },
  });
  if (outcome.kind === 'failed') showToast({ title: reviewTexts.couldNotSend, body: outcome.message, tone: 'error' });
}
