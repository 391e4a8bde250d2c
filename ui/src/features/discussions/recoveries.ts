// What a failure card's recoveries do.
import type { Discussion } from '../../app/discussions/records';
import { promptTitle } from '../../app/discussions/records';
import { compactChat, openDraftChat, sendMessage } from '../../app/discussions/sending';
import { openSignIn } from '../../app/discussions/sign-in';
import { setAttached, setDraft, setFlags } from '../../app/discussions/composer-store';
import { snapshotsFrom } from '../../app/discussions/snapshots';
import { blocksOf } from '../../app/discussions/store';
import { showToast } from '../../app/session/toasts';
import { cleanSentText } from '../../app/discussions/text';
import type { Recovery } from './failures';

export const recoveryTexts = {
  fixMessage: (raw: string) => `The worktree setup command failed:\n\n${raw}\n\nFind the cause, fix it and run the setup command again.`,
  continueFrom: 'Continue from the attached transcript.',
  couldNotSend: "Couldn't send the message",
};

// A new chat of the same project, the failed turn's message in its composer, with `agent` (the same by default).
export function newChatWith(d: Discussion, message: string, agent = d.agent ?? 'claude'): string {
  const text = cleanSentText(message);
  const record = openDraftChat(d, promptTitle(text), { agent });
  setDraft(record.id, text);
  return record.id;
}

// A new chat that picks up a failed one: its message, with the failed chat's transcript and plan attached (the
// failure card shows the transcript, so its blocks are loaded).
export function newChatFrom(d: Discussion, message: string, o: { agent?: Discussion['agent']; startsAutomatically?: boolean } = {}): string {
  const id = newChatWith(d, message, o.agent);
  setAttached(id, { snapshots: snapshotsFrom(d, blocksOf(d.id), ['transcript', 'plan']) });
  if (o.startsAutomatically) setFlags(id, { startsAutomatically: true });
  return id;
}

export function recover(id: Recovery, d: Discussion, o: { message: string; attachments: string[]; raw: string; other: 'claude' | 'codex' }): void {
  const failed = (outcome: { kind: string; message?: string }) => {
    if (outcome.kind === 'failed') showToast({ title: recoveryTexts.couldNotSend, body: outcome.message ?? '', tone: 'error' });
  };
  switch (id) {
    case 'retry':
      if (o.message) void sendMessage(d.id, { text: o.message, ...(o.attachments.length > 0 ? { attachments: o.attachments } : {}) }).then(failed);
      break;
    case 'retry_new_chat':
      newChatFrom(d, o.message);
      break;
    case 'continue_other':
      newChatFrom(d, o.message || recoveryTexts.continueFrom, { agent: o.other, startsAutomatically: true });
      break;
    case 'sign_in':
      if (d.workstationId) openSignIn(d.agent === 'codex' ? 'codex' : 'claude-code', d.workstationId);
      break;
    case 'compact':
      void compactChat(d.id).then((outcome) => {
        failed(outcome);
        if (outcome.kind !== 'failed' && o.message) setDraft(d.id, cleanSentText(o.message));
      });
      break;
    case 'ask_fix':
      void sendMessage(d.id, { text: recoveryTexts.fixMessage(o.raw) }).then(failed);
      break;
  }
}
