// The "New terminal" dialog: a plain shell, or a coding agent started in the terminal, for the discussion on screen.
// The workspace's tools are asked again each time it opens, the workstation's agents once they matter; neither is
// retried on its own ("Check agents again" does).
import { useQuery } from '@tanstack/react-query';
import { z } from 'zod';

import { queries } from '../../api/queries';
import { useSignInStates } from '../../app/discussions/SignIn';
import { openSignIn } from '../../app/discussions/sign-in';
import { discussionStore, findChat } from '../../app/discussions/store';
import { appStore } from '../../app/session/stores';
import { openTerminalTab } from '../../app/terminals/tabs';
import type { TerminalLaunch } from '../../app/terminals/place';
import { panelIdOf } from '../../app/windows/session-panels';
import { createStore, useStore } from '../../base/store';
import { remoteCall } from '../../core/remote';
import { Button } from '../../ui-kit/Button';
import { Dialog } from '../../ui-kit/Dialog';
import { chooserNote, chooserRows, supportedTools, type ChooserRow } from './chooser';
import { terminalTexts } from './texts';
import styles from './Terminals.module.css';

const t = terminalTexts.chooser;

export const chooserRequest = createStore<{ chatId: string | null }>({ chatId: null });
export const openTerminalChooser = (chatId: string) => chooserRequest.set({ chatId });
const closeChooser = () => chooserRequest.set({ chatId: null });

const agentList = z.array(z.string());

function ChooserDialog({ chatId }: { chatId: string }) {
  const d = useStore(discussionStore, (s) => s.chats.find((c) => c.id === chatId));
  const fallback = useStore(discussionStore, (s) => s.workstationId);
  const workspaceId = useStore(appStore, (s) => s.workspaceId);
  const workstationId = d?.workstationId ?? fallback;
  const tools = useQuery({ ...queries.aiTools(workspaceId), retry: false, staleTime: 0, refetchOnMount: 'always' });
  const wanted = tools.data !== undefined && supportedTools(tools.data).length > 0 && workstationId !== null;
  const agents = useQuery({
    queryKey: ['terminal-agents', workstationId],
    queryFn: async () => agentList.parse(await remoteCall('terminal_agents', { workstationId: workstationId! })),
    enabled: wanted,
    retry: false,
  });
  const signIn = useSignInStates(workstationId);
  if (!d || !workstationId) return null;
  const panelId = panelIdOf(workstationId, d);
  const open = (launch?: TerminalLaunch) => {
    closeChooser();
    openTerminalTab(panelId, { chatId, ...(launch ? { launch } : {}) });
  };
  const note = chooserNote({
    tools: tools.isError ? 'failed' : (tools.data ?? 'pending'),
    agents: agents.isError ? 'failed' : agents.isPending ? (wanted ? 'pending' : 'idle') : agents.data,
  });
  const rows = note === null && tools.data && agents.data ? chooserRows(tools.data, agents.data, signIn) : [];
  const again = () => {
    void tools.refetch();
    if (wanted) void agents.refetch();
  };
  const row = (r: ChooserRow) => (
    <li key={r.agent} className={styles.chooserRow} data-agent={r.agent} data-state={r.state}>
      <strong>{r.name}</strong>
      {r.state === 'ready' ? (
        <Button tone="primary" onClick={() => open({ agent: r.agent, mode: d.mode ?? 'ask_first', ...(r.model ? { model: r.model } : {}) })}>
          {t.open}
        </Button>
      ) : (
        <>
          <span className={styles.chooserWhy}>{r.text}</span>
          {r.state === 'sign_in' && (
            <Button
              onClick={() => {
                closeChooser();
                openSignIn(r.tool, workstationId);
              }}
            >
              {t.signIn}
            </Button>
          )}
        </>
      )}
    </li>
  );
  return (
    <Dialog
      title={t.title}
      onClose={closeChooser}
      actions={
        <>
          <Button onClick={again}>{t.checkAgain}</Button>
          <Button onClick={closeChooser}>{t.close}</Button>
          <Button tone="primary" onClick={() => open()}>
            {t.plainShell}
          </Button>
        </>
      }
    >
      <div data-testid="terminal-chooser">
        {note && <p role="status">{note}</p>}
        {rows.length > 0 && <ul className={styles.chooserRows}>{rows.map(row)}</ul>}
      </div>
    </Dialog>
  );
}

export function TerminalChooser() {
  const chatId = useStore(chooserRequest, (s) => s.chatId);
  return chatId && findChat(chatId) ? <ChooserDialog chatId={chatId} /> : null;
}
