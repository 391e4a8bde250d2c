// Opening a discussion: an unread status becomes done and an unread placement clears; Ctrl or Meta with Enter
// anywhere in its tab allows the approval that waits; find and the previous and next turn. Each is a palette
// command with its key binding.
import { contributions, runCommand } from '../../app/contributions';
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
  available: () => waitingApproval() !== null,
  run: () => {
    const w = waitingApproval();
    if (w) void answer(w.id, w.block, 'allow_once', '');
  },
});
contributions.keyBindings.add('discussion.allowPending', { keys: 'Mod+Enter', command: 'discussion.allowPending' });
// Find in the transcript on screen, and moving to the previous or next turn.
const moves = [
  ['discussion.findInTranscript', 'Find in transcript', 'Mod+F', 'find'],
  ['discussion.previousTurn', 'Go to the previous turn', 'Mod+Alt+ArrowUp', 'previous'],
  ['discussion.nextTurn', 'Go to the next turn', 'Mod+Alt+ArrowDown', 'next'],
] as const;
for (const [id, title, keys, kind] of moves) {
  contributions.commands.add(id, {
    title,
    group: 'Session',
    available: () => chatOnScreen() !== null,
    run: () => {
      const chat = chatOnScreen();
      if (chat) requestTranscript(chat, kind);
    },
  });
  contributions.keyBindings.add(id, { keys, command: id });
}

// A key event as a binding's keys: "Mod+Alt+ArrowUp".
function keysOf(e: KeyboardEvent): string {
  const mod = navigator.platform.startsWith('Mac') ? e.metaKey : e.ctrlKey;
  const key = e.key.length === 1 ? e.key.toUpperCase() : e.key;
  return [mod && 'Mod', e.altKey && 'Alt', e.shiftKey && 'Shift', key].filter(Boolean).join('+');
}
const ownBindings = ['discussion.allowPending', ...moves.map(([id]) => id)];

// Until the shell dispatches key bindings itself, the tab runs its own (a key another handler took is left alone).
contributions.services.add('discussion-transcript-keys', {
  start: () => {
    const onKey = (e: KeyboardEvent) => {
      if (e.defaultPrevented) return;
      const keys = keysOf(e);
      const binding = ownBindings.map((id) => contributions.keyBindings.get(id)).find((b) => b?.keys === keys);
      if (binding && runCommand(binding.command)) e.preventDefault();
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  },
});
