// Opening a discussion: an unread status becomes done and an unread placement clears; Ctrl or Meta with Enter
// anywhere in its tab allows the approval that waits (a palette command with its key binding).
import { contributions, runCommand } from '../../app/contributions';
import { openedDiscussion } from '../../app/discussions/sessions';
import { blocksOf, findChat, setStatus } from '../../app/discussions/store';
import { tabs } from '../../app/shell/state';
import { answer } from './requests';
import { isQuestionRequest, pendingRequest } from './answers';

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
  available: () => waitingApproval() !== null,
  run: () => {
    const w = waitingApproval();
    if (w) void answer(w.id, w.block, 'allow_once', '');
  },
});
contributions.keyBindings.add('discussion.allowPending', { keys: 'Mod+Enter', command: 'discussion.allowPending' });
// Until the shell dispatches key bindings itself, the tab runs this one (a key another handler took is left alone).
contributions.services.add('discussion-allow-key', {
  start: () => {
    const onKey = (e: KeyboardEvent) => {
      if (e.defaultPrevented || e.key !== 'Enter' || !(e.ctrlKey || e.metaKey) || e.shiftKey || e.altKey) return;
      if (runCommand('discussion.allowPending')) e.preventDefault();
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  },
});
