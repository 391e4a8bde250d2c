// Opening a discussion: an unread status becomes done and an unread placement clears; Ctrl or Meta with Enter
// anywhere in its tab allows the approval that waits; find and the previous and next turn. Each is a command of
// the window's registry, with its keys.
import { fixedCommand } from '../../app/commands/table';
import { contributions } from '../../app/contributions';
import { openedDiscussion } from '../../app/discussions/sessions';
import { blocksOf, findChat, setStatus } from '../../app/discussions/store';
import { tabs } from '../../app/shell/state';
import { answer } from './requests';
import { isQuestionRequest, pendingRequest } from './answers';
import { requestTranscript } from './Transcript';

export function opened(id: string): void {
  if (findChat(id)?.status === 'unread') setStatus(id, 'done');
  openedDiscussion(id);
}

const chatOnScreen = (): string | null => {
  const route = tabs.store.get().isOverviewOpen ? null : tabs.activeTab()?.route;
  return route?.kind === 'chat' ? route.chatId : null;
};

function waitingApproval(): { id: string; block: NonNullable<ReturnType<typeof pendingRequest>> } | null {
  const id = chatOnScreen();
  if (!id) return null;
  const block = pendingRequest(blocksOf(id));
  return block && !isQuestionRequest(block) ? { id, block } : null;
}

contributions.commands.add('discussion.allowPending', {
  title: 'Allow the waiting approval',
  group: 'Session',
  keys: 'mod+enter',
  available: () => waitingApproval() !== null,
  run: () => {
    const w = waitingApproval();
    if (w) void answer(w.id, w.block, 'allow_once', '');
  },
});

// Find in the transcript on screen, and moving to the previous or next turn.
const onChat = (kind: 'find' | 'previous' | 'next') => () => {
  const chat = chatOnScreen();
  if (chat) requestTranscript(chat, kind);
};
const chatShown = () => chatOnScreen() !== null;
contributions.commands.register('transcript', [
  fixedCommand('find.open', onChat('find'), chatShown),
  fixedCommand('turn.previous', onChat('previous'), chatShown),
  fixedCommand('turn.next', onChat('next'), chatShown),
]);
