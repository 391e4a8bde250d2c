// A discussion's session actions on its tab: rename (F2), copy the resume command, compact the chat, move it,
// continue it in a new session, archive or restore it; and the dialog a rename opens.
import { useEffect, useState } from 'react';

import { copyText } from '../../base/clipboard';
import { createStore, useStore } from '../../base/store';
import type { Route } from '../../app/shell/routes';
import type { TabMenuEntry } from '../../app/contributions';
import { showToast } from '../../app/session/toasts';
import { Button } from '../../ui-kit/Button';
import { Dialog } from '../../ui-kit/Dialog';
import { isOpen, type ChosenStatus, type Discussion } from '../../app/discussions/records';
import { reportOf } from '../../app/discussions/report';
import {
  agentLabels,
  archive,
  archivePending,
  canCompact,
  compactChat,
  continueInNew,
  fetchAgentLabel,
  rename,
  renameRefusal,
  restore,
  resumeCommand,
} from '../../app/discussions/sending';
import { moveSession } from '../../app/discussions/sessions';
import { discussionStore } from '../../app/discussions/store';
import { resumeInTerminal } from '../../app/terminals/resume';
import { isDesktop } from '../../core';
import { discussionTexts as t } from '../../app/discussions/texts';

const m = t.sending.menu;

export const renaming = createStore<{ id: string | null }>({ id: null });

export function startRename(id: string): void {
  const d = discussionStore.get().chats.find((c) => c.id === id);
  if (!d) return;
  const refused = renameRefusal(d);
  if (refused) showToast({ title: refused, tone: 'error' });
  else renaming.set({ id });
}

function chatOf(route: Route): Discussion | undefined {
  if (route.kind !== 'chat') return undefined;
  return discussionStore.get().chats.find((c) => c.id === route.chatId);
}

export function useSessionLabel(route: Route): string | null {
  const chatId = route.kind === 'chat' ? route.chatId : null;
  const title = useStore(discussionStore, (s) => (chatId ? (s.chats.find((c) => c.id === chatId)?.title ?? null) : null));
  return title;
}

// The label of the discussion's agent, asked for once its tab shows.
function useAgentLabel(route: Route): string | null {
  const chatId = route.kind === 'chat' ? route.chatId : null;
  const label = useStore(agentLabels, (s) => (chatId ? (s.labels[chatId] ?? null) : null));
  useEffect(() => {
    if (chatId) void fetchAgentLabel(route.workspaceId, chatId);
  }, [chatId, route.workspaceId]);
  return label;
}

export function useSessionMenu(route: Route): readonly TabMenuEntry[] {
  const chatId = route.kind === 'chat' ? route.chatId : null;
  const d = useStore(discussionStore, (s) => (chatId ? s.chats.find((c) => c.id === chatId) : undefined));
  const ready = useStore(discussionStore, (s) => s.workstationId !== null);
  useAgentLabel(route);
  if (!d) return [];
  const workstationReady = ready && reportOf(d.workstationId ?? '')?.turnPath === 'session_host';
  const entries: TabMenuEntry[] = [{ id: 'rename', label: `${m.rename} (F2)`, run: () => startRename(d.id) }];
  // The agent's own session goes on in a terminal of the checkout's panel.
  if (isDesktop && !d.archived && d.live?.agentSession) entries.push({ id: 'resume-terminal', label: m.resumeInTerminal, run: () => void resumeInTerminal(d.id) });
  entries.push({
    id: 'copy-resume',
    label: m.copyResume,
    run: () => {
      const command = resumeCommand({ agent: d.agent, project: d.project, worktree: d.worktree, agentSession: d.live?.agentSession });
      copyText(command).then(
        () => showToast({ title: t.sending.copied, body: command }),
        (failure: unknown) => showToast({ title: t.sending.couldNotCopy, body: String(failure instanceof Error ? failure.message : failure), tone: 'error' }),
      );
    },
  });
  if (canCompact(d, workstationReady))
    entries.push({
      id: 'compact',
      label: m.compact,
      run: () =>
        void compactChat(d.id).then((outcome) => {
          if (outcome.kind === 'failed') showToast({ title: t.sending.couldNotCompact, body: outcome.message, tone: 'error' });
        }),
    });
  if (!d.archived)
    for (const chosen of ['review', 'done', 'unread'] as ChosenStatus[])
      entries.push({
        id: `move-${chosen}`,
        label: chosen === 'unread' ? t.moves.unread : `${m.moveTo} ${t.moves[chosen]}`,
        disabled: d.chosenStatus === chosen,
        run: () => void moveSession(d.id, chosen),
      });
  if (!d.archived && d.pr && d.pr.state !== 'merged' && d.pr.state !== 'closed')
    entries.push({ id: 'continue', label: m.continueInNew, run: () => void continueInNew(d.id, isOpen(d.status)) });
  const busy = archivePending(d.id);
  if (d.archived) entries.push({ id: 'restore', label: busy === 'restoring' ? m.restoring : m.restore, disabled: busy !== null, run: () => void restore(d.id) });
  else entries.push({ id: 'archive', label: busy === 'archiving' ? m.archiving : m.archive, disabled: busy !== null, run: () => void archive(d.id, { stopsTurn: isOpen(d.status) }) });
  return entries;
}

export function chatOfRoute(route: Route): string | null {
  return chatOf(route)?.id ?? null;
}

export function RenameDialog() {
  const id = useStore(renaming, (s) => s.id);
  const d = useStore(discussionStore, (s) => (id ? s.chats.find((c) => c.id === id) : undefined));
  const [title, setTitle] = useState('');
  useEffect(() => setTitle(d?.title ?? ''), [id]); // eslint-disable-line react-hooks/exhaustive-deps
  if (!id || !d) return null;
  const close = () => renaming.set({ id: null });
  const save = () => {
    close();
    void rename(id, title);
  };
  return (
    <Dialog
      title={t.sending.renameTitle}
      onClose={close}
      actions={
        <>
          <Button onClick={close}>{t.sending.cancel}</Button>
          <Button tone="primary" onClick={save} data-testid="rename-save">
            {t.sending.save}
          </Button>
        </>
      }
    >
      <input
        data-testid="rename-input"
        value={title}
        onChange={(e) => setTitle(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === 'Enter') {
            e.preventDefault();
            save();
          }
        }}
      />
    </Dialog>
  );
}
