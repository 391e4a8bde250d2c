// A discussion's tab: its title, the transcript, the cards of a waiting request, and the composer dock.
import { useEffect } from 'react';

import { commentsOf, lineComments, sendLineComments } from '../../app/discussions/line-comments';

import { useStore } from '../../base/store';
import { composerStore, flagsOf, setFlags } from '../../app/discussions/composer-store';
import { interrupt } from '../../app/discussions/sending';
import { hasContent } from '../../app/discussions/text';
import type { Route } from '../../app/shell/routes';
import { showToast } from '../../app/session/toasts';
import { pendingRequest, isQuestionRequest, answerTexts } from './answers';
import { RequestCard } from './Cards';
import { Composer } from './Composer';
import { composerUiTexts as t, isUploading, sendButton, sendNow, takeMessage, uploadedOf } from './composer';
import { restoreOnce } from './drafts';
import { openDiscussion } from '../../app/discussions/follow';
import styles from './ChatView.module.css';
import { statusLabel } from '../../app/discussions/records';
import { can } from '../../app/discussions/report';
import { answer, approvalStore, declineWithDraft, knownCount, loadApprovals } from './requests';
import { discussionStore, showDiscussion } from '../../app/discussions/store';
import type { Block, UserBlock } from '../../app/discussions/blocks';
import { createStore } from '../../base/store';
import { Transcript } from './Transcript';
import { UsagePopover } from '../../app/discussions/UsagePopover';
import { opened } from './opening';

const planFlags = createStore<{ on: Record<string, boolean> }>({ on: {} });
const noBlocks: Block[] = [];

export function ChatView({ route }: { route: Route }) {
  const id = route.kind === 'chat' ? route.chatId : '';
  const d = useStore(discussionStore, (s) => s.chats.find((c) => c.id === id));
  const blocks = useStore(discussionStore, (s) => s.blocksByChat[id] ?? noBlocks);
  const text = useStore(composerStore, (s) => s.drafts[id] ?? '');
  useStore(composerStore, (s) => s.entries[id]);
  const plan = useStore(planFlags, (s) => s.on[id] ?? false);
  const approvals = useStore(approvalStore, (s) => s.lists[id]);
  const comments = useStore(lineComments, (s) => s.byChat[id]?.length ?? 0);
  const flags = useStore(composerStore, (s) => s.flags[id]);
  const workstationId = d?.workstationId ?? null;
  const onHost = !!d?.live?.host;
  const loaded = !!d?.live?.loaded;

  useEffect(() => {
    showDiscussion(id);
    opened(id);
    void openDiscussion(id);
    return () => showDiscussion(null);
  }, [id]);
  useEffect(() => {
    if (loaded && onHost) restoreOnce(id);
    if (loaded && onHost && workstationId && can(workstationId, 'lists_approvals')) void loadApprovals(id);
  }, [id, loaded, onHost, workstationId]);

  const draftReady = (hasContent(text) || uploadedOf(id).length > 0) && !isUploading(id);
  // A new chat that starts itself (a recovery's) sends once, as soon as it can.
  useEffect(() => {
    if (!flags?.startsAutomatically || !draftReady || !workstationId || d?.creation !== 'draft') return;
    setFlags(id, { startsAutomatically: false });
    const message = takeMessage(id, { plan: planFlags.get().on[id] ?? false, preview: flagsOf(id).preview ?? false });
    const record = discussionStore.get().chats.find((c) => c.id === id);
    if (message && record) void sendNow(record, message.text, message.files);
  }, [flags?.startsAutomatically, draftReady, workstationId, d?.creation, id]);

  if (!d || !workstationId) return <div className={styles.empty}>{t.loadingFiles}</div>;
  const pending = pendingRequest(blocks);
  const approval = pending && !isQuestionRequest(pending) ? pending : null;
  const working = onHost && d.status === 'working';
  const draft = draftReady;
  const ownTexts = blocks.filter((b): b is UserBlock => b.type === 'user').map((b) => b.text).reverse();

  const send = (delivery: 'now' | 'queue') => {
    if (isUploading(id)) {
      showToast({ title: t.stillUploading, tone: 'warn' });
      return;
    }
    if (!draft) return;
    const message = takeMessage(id, { plan, preview: flags?.preview ?? false });
    if (!message) return;
    if (approval && message.text) {
      void declineWithDraft(id, approval, message.text);
      return;
    }
    void sendNow(d, message.text, message.files, delivery);
  };
  const stop = () => void interrupt(id);
  const button = sendButton({ working, onHost, draft, comments });
  const primary = () => {
    if (button.kind === 'stop') stop();
    else if (button.kind === 'comments') {
      if (commentsOf(id).length > 0)
        void sendLineComments(id).then((o) => o.kind === 'failed' && showToast({ title: t.couldNotSend, body: o.message, tone: 'error' }));
    } else send('now');
  };
  const count = approvals?.items.length ?? 0;

  return (
    <div className={styles.chat} data-testid="chat-view" data-discussion={id} data-status={d.status}>
      <header className={styles.header}>
        <h1>{d.title}</h1>
        <span className={styles.status}>{statusLabel(d).label}</span>
        {knownCount(approvals) !== null && (
          <span className={styles.status} data-testid="approval-count">
            {count === 0 ? answerTexts.noApprovals : answerTexts.approvalCount(count)}
          </span>
        )}
      </header>
      <Transcript d={d} blocks={blocks} />
      <div className={styles.dock}>
        {pending && (
          <RequestCard
            key={pending.requestId}
            discussionId={id}
            block={pending}
            blocks={blocks}
            answersQuestions={can(workstationId, 'answers_questions')}
          />
        )}
        <UsagePopover d={d} workspaceId={route.workspaceId} />
        <Composer
          discussionId={id}
          workstationId={workstationId}
          project={d.project}
          worktree={d.worktree ?? null}
          agent={d.agent ?? 'claude'}
          started={onHost}
          ownTexts={ownTexts}
          sendLabel={button.label}
          canSend={button.enabled}
          onSend={primary}
          working={working ? { queue: () => send('queue'), stop } : null}
          onAllowShortcut={approval ? () => void answer(id, approval, 'allow_once', '') : null}
          plan={plan}
          onTogglePlan={() => planFlags.set((s) => ({ on: { ...s.on, [id]: !plan } }))}
          autoFocus
          workspaceId={route.workspaceId}
          existing
        />
      </div>
    </div>
  );
}

