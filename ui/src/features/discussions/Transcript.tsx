// A discussion's transcript as turns: the member's messages, the agent's steps and answers, failures with their
// recoveries, the live state with its elapsed time, the window of the latest turns, and following the end.
import { useQuery } from '@tanstack/react-query';
import { memo, startTransition, useEffect, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent, type ReactNode } from 'react';

import type { Block, FailureBlock, PermissionBlock, ToolBlock, UserBlock } from '../../app/discussions/blocks';
import { can } from '../../app/discussions/report';
import { Button } from '../../ui-kit/Button';
import type { Discussion } from '../../app/discussions/records';
import { openDiscussion, startFollowing } from '../../app/discussions/follow';
import { fork, rewindConfirmation, rewindRefusal, rewindTo, sendHooks } from '../../app/discussions/sending';
import { Menu } from '../../ui-kit/Menu';
import { isReview, reviewTargets, reviewTexts, sendReview } from './review';
import { discussionTexts } from '../../app/discussions/texts';
import { Dialog } from '../../ui-kit/Dialog';
import { cleanSentText } from '../../app/discussions/text';
import { showToast } from '../../app/session/toasts';
import { discussionStore, findChat } from '../../app/discussions/store';
import { createStore, useStore } from '../../base/store';
import { callCore } from '../../core/call';
import { queries } from '../../api/queries';
import { exhaustedWindows, resetText, usageStore, windowLabel, windowNow } from '../../app/discussions/watch';
import { classify, failureCard, failureTexts, otherAgent, type FailureContext, type Recovery } from './failures';
import { CodeBlock, Markdown, prepareTexts, type CodeContext } from './markdown';
import { recover } from './recoveries';
import {
  commandOpens,
  folded,
  markOf,
  markTexts,
  OUTPUT_FOLD_LINES,
  segmentsOf,
  standsAlone,
  stepLine,
  stepTexts,
  summaryOf,
  THINKING_FOLD_LINES,
  type StepItem,
} from './steps';
import { buildTurns, elapsed, liveState, responseOf, type Turn } from './turns';
import { atEnd, turnWindow, widened, windowTexts, WINDOW_TURNS } from './window';
import { HeaderLines } from './HeaderLines';
import { ANCHOR_SLACK_PX, currentTurn, findTurns, indexEntries, navigateTexts, type FindOptions, type IndexEntry } from './navigate';
import { discussionSearchKey, searchSettings, setSearchOptions } from '../../state/session-search';
import styles from './Transcript.module.css';

export const transcriptTexts = {
  copyResponse: 'Copy response',
  copiedShort: 'Copied',
  copied: 'Output copied',
  couldNotCopy: "Couldn't copy the response",
  forkToNewChat: 'Fork to new chat',
  rewind: 'Rewind',
  latestTurn: 'This is the latest turn',
  fast: 'Fast',
  stopped: 'Stopped',
  moreFiles: (n: number) => `+${n} more`,
  planCount: (done: number, total: number) => `${done} of ${total}`,
  planDone: 'Done',
  planInProgress: 'In progress',
  planNotStarted: 'Not started',
  waitingForApproval: 'Waiting for your approval',
  waitingForAnswer: 'Waiting for your answer',
  fromSession: (title: string) => `From ${title}`,
  delegateBrief: (title: string) => `Delegate brief from ${title}`,
  delegateUpdates: 'Delegate updates from QuarnOS',
  leadSession: 'Lead session',
  delegateEvents: {
    commit: 'Committed',
    step_done: 'Finished a step',
    command_failed: 'Command failed',
    check_failed: 'Check failed',
    question: 'Asks a question',
    approval: 'Needs your approval',
    plan_ready: 'Plan ready',
    out_of_scope: 'Changed files outside its paths',
    uncommitted: 'Has uncommitted files',
  } as Record<string, string>,
  plan: 'Plan',
  loading: 'Loading',
  couldNotReach: "Couldn't reach your workstation",
  retry: 'Retry',
  copy: 'Copy',
  edit: 'Edit',
  editFromHere: 'Edit from here',
};
const t = transcriptTexts;

// "Copied" for 1.5 seconds after a copy.
function useCopied(): [boolean, (v: boolean) => void] {
  const [copied, setCopied] = useState(false);
  useEffect(() => {
    if (!copied) return;
    const timer = setTimeout(() => setCopied(false), 1500);
    return () => clearTimeout(timer);
  }, [copied]);
  return [copied, setCopied];
}

// ---- rewinding ----------------------------------------------------------------------------------------------------

// The rewind waiting for the member's confirmation: through a sequence, keeping the message for editing or not.
const rewindAsk = createStore<{ ask: { id: string; through: number; editing: boolean } | null }>({ ask: null });

function askRewind(id: string, through: number, editing: boolean): void {
  const d = findChat(id);
  const refused = d ? rewindRefusal(d) : null;
  if (refused) showToast({ title: refused, tone: 'error' });
  else rewindAsk.set({ ask: { id, through, editing } });
}

function RewindDialog({ id }: { id: string }) {
  const ask = useStore(rewindAsk, (s) => (s.ask?.id === id ? s.ask : null));
  const d = useStore(discussionStore, (s) => s.chats.find((c) => c.id === id));
  if (!ask || !d) return null;
  const close = () => rewindAsk.set({ ask: null });
  const { body, confirm } = rewindConfirmation(d, ask.editing);
  return (
    <Dialog
      title={confirm}
      onClose={close}
      actions={
        <>
          <Button onClick={close}>{discussionTexts.sending.cancel}</Button>
          <Button
            tone="danger"
            onClick={() => {
              close();
              void rewindTo(id, ask.through, { editing: ask.editing });
            }}
          >
            {confirm}
          </Button>
        </>
      }
    >
      {body}
    </Dialog>
  );
}

// ---- the member's message ----------------------------------------------------------------------------------------

// Attachment previews, read once per session of the app.
const previews = createStore<{ urls: Record<string, string | null> }>({ urls: {} });
const asked = new Set<string>();
function useAttachmentPreview(workstationId: string | null, discussionId: string, name: string, snapshot?: string): string | null {
  const key = `${discussionId}/${name}/${snapshot ?? ''}`;
  const url = useStore(previews, (s) => s.urls[key] ?? null);
  const isImage = /\.(png|jpe?g|gif|webp|avif|bmp)$/i.test(name);
  useEffect(() => {
    if (!isImage || !workstationId || asked.has(key)) return;
    asked.add(key);
    callCore('discussion_attachment_image', { workstationId, discussionId, name, snapshot: snapshot ?? null })
      .then((answer) => {
        const a = answer as { kind?: string; mime_type?: string; mimeType?: string; data_base64?: string; dataBase64?: string };
        const mime = a.mime_type ?? a.mimeType;
        const data = a.data_base64 ?? a.dataBase64;
        if (a.kind === 'image' && mime && /^image\/(png|jpeg|gif|webp|avif|bmp)$/.test(mime) && data)
          previews.set((s) => ({ urls: { ...s.urls, [key]: `data:${mime};base64,${data}` } }));
      })
      .catch(() => asked.delete(key));
  }, [key, isImage, workstationId, discussionId, name, snapshot]);
  return url;
}

function Attachment({ name, snapshot, ctx }: { name: string; snapshot?: string; ctx: CodeContext }) {
  const url = useAttachmentPreview(ctx.workstationId, ctx.discussionId, name, snapshot);
  return (
    <span className={styles.attachment} data-testid="attachment">
      {url ? <img src={url} alt={name} /> : null}
      <span>{name}</span>
    </span>
  );
}

type SentFrom = { kind: 'quarnos'; delegates: unknown[] } | { kind: 'session'; discussion?: string; title?: string; isDelegateBrief: boolean };

function delegateLabel(x: unknown): string {
  if (!x || typeof x !== 'object') return '';
  const r = x as Record<string, unknown>;
  const title = typeof r.title === 'string' ? r.title : typeof r.delegate === 'string' ? r.delegate : '';
  // A delegate event names its kind in `kind`.
  const kind = typeof r.kind === 'string' ? r.kind : typeof r.event === 'string' ? r.event : '';
  const event = kind ? (t.delegateEvents[kind] ?? kind) : '';
  return [title, event].filter(Boolean).join(': ');
}

// The sequence a rewind goes back through to take this message out: the end of the turn before it.
function beforeTurn(turn: Turn, all: readonly Turn[]): number | null {
  const before = all[turn.number - 2];
  if (!before) return 0;
  return before.end ? (before.end.forkPoint ?? before.end.sequence) : null;
}

function UserMessage({ b, ctx, turn, before }: { b: UserBlock; ctx: CodeContext; turn: Turn; before: number | null }) {
  const from = b.sentFrom as SentFrom | undefined;
  const text = cleanSentText(b.text);
  const [copied, setCopied] = useCopied();
  const editFromHere = () => {
    if (before === null) showToast({ title: discussionTexts.sending.cantFork, tone: 'error' });
    else void fork(ctx.discussionId, turn.number - 2);
  };
  return (
    <div className={styles.user} data-testid="user-message">
      {b.requestedBy && <div className={styles.meta}>{b.requestedBy}</div>}
      {from?.kind === 'session' && (
        <div className={styles.meta}>
          {from.isDelegateBrief ? t.delegateBrief(from.title || t.leadSession) : t.fromSession(from.title || t.leadSession)}
        </div>
      )}
      {from?.kind === 'quarnos' && (
        <div className={styles.meta}>
          {t.delegateUpdates}
          {from.delegates.length > 0 && (
            <ul>
              {from.delegates.map((x, i) => (
                <li key={i}>{delegateLabel(x)}</li>
              ))}
            </ul>
          )}
        </div>
      )}
      <div className={styles.bubble}>
        {from?.kind === 'session' && from.isDelegateBrief ? <Markdown text={text} context={ctx} /> : <div className={styles.plain}>{text}</div>}
        {b.fast && <span className={styles.badge}>{t.fast}</span>}
      </div>
      {b.attachments && b.attachments.length > 0 && (
        <div className={styles.attachments}>
          {b.attachments
            .filter((a) => !b.text.includes(a.name))
            .map((a) => (
              <Attachment key={a.name} name={a.name} {...(a.snapshot ? { snapshot: a.snapshot } : {})} ctx={ctx} />
            ))}
        </div>
      )}
      <div className={styles.userActions}>
        <button type="button" onClick={() => void navigator.clipboard.writeText(text).then(() => setCopied(true))}>
          {copied ? t.copiedShort : t.copy}
        </button>
        <button
          type="button"
          onClick={() => (before === null ? showToast({ title: discussionTexts.sending.cantFork, tone: 'error' }) : askRewind(ctx.discussionId, before, true))}
        >
          {t.edit}
        </button>
        <button type="button" onClick={editFromHere}>
          {t.editFromHere}
        </button>
      </div>
    </div>
  );
}

// ---- steps ---------------------------------------------------------------------------------------------------------

function Folded({ text, limit, children }: { text: string; limit: number; children: (shown: string) => ReactNode }) {
  const [open, setOpen] = useState(false);
  const f = folded(text, limit);
  return (
    <>
      {children(open ? text : f.shown)}
      {f.isFolded && (
        <button type="button" className={styles.fold} data-fold={open ? 'less' : 'more'} onClick={() => setOpen(!open)}>
          {open ? stepTexts.showFewer : stepTexts.showAllLines(f.total)}
        </button>
      )}
    </>
  );
}

function copy(text: string, done: string) {
  navigator.clipboard.writeText(text).then(
    () => showToast({ title: done }),
    (f: unknown) => showToast({ title: t.couldNotCopy, body: String(f instanceof Error ? f.message : f), tone: 'error' }),
  );
}

function ToolStep({ item, ended }: { item: Extract<StepItem, { kind: 'tool' }>; ended: boolean }) {
  const b = item.block;
  const [open, setOpen] = useState(false);
  const mark = markOf(b, ended);
  const { verb, target } = stepLine(b, mark);
  const command = b.tool === 'bash' && b.step.kind === 'command' ? b.title : null;
  const showsCommand = command !== null && commandOpens(command);
  const hasOutput = !!b.output && b.output.trim() !== '';
  const opens = showsCommand || (b.diff?.length ?? 0) > 0 || hasOutput;
  return (
    <li className={styles.step} data-testid="step" data-kind={b.step.kind} data-mark={mark}>
      <button type="button" className={styles.stepLine} aria-expanded={opens ? open : undefined} disabled={!opens} onClick={() => setOpen(!open)}>
        <span className={styles.mark} data-mark={mark} />
        <span className={styles.verb}>{verb}</span>
        {target && <span className={styles.stepText}>{target}</span>}
        {b.add !== undefined && b.add > 0 && <span className={styles.add}>+{b.add}</span>}
        {b.del !== undefined && b.del > 0 && <span className={styles.del}>−{b.del}</span>}
        <span className={styles.markText}>{markTexts[mark]}</span>
        {item.decision && <span className={styles.decision}>{stepTexts.decisions[item.decision]}</span>}
      </button>
      {open && showsCommand && <CodeBlock language="" code={command} />}
      {open && b.diff && b.diff.length > 0 && (
        <pre className={styles.diff} data-testid="diff">
          {b.diff.map((l, i) => (
            <div key={i} className={l.kind === 'add' ? styles.add : styles.del}>
              {(l.kind === 'add' ? '+' : '−') + l.text}
            </div>
          ))}
        </pre>
      )}
      {open && hasOutput && (
        <div className={styles.outputBox} data-failed={b.status === 'failed' || undefined}>
          <Folded text={b.output!} limit={OUTPUT_FOLD_LINES}>
            {(shown) => (
              <pre className={styles.output} data-testid="output">
                {shown}
              </pre>
            )}
          </Folded>
          <button type="button" className={styles.fold} onClick={() => copy(b.output!, t.copied)}>
            {stepTexts.copyOutput}
          </button>
        </div>
      )}
    </li>
  );
}

function Thinking({ text }: { text: string }) {
  const [open, setOpen] = useState(false);
  const first = text.trim().split('\n')[0] ?? '';
  return (
    <li className={styles.step} data-testid="thinking">
      <button type="button" className={styles.stepLine} aria-expanded={open} onClick={() => setOpen(!open)}>
        <span className={styles.thinkingLine}>{stepTexts.thinking(first)}</span>
      </button>
      {open && (
        <div className={styles.thinking}>
          <Folded text={text} limit={THINKING_FOLD_LINES}>
            {(shown) => <Markdown text={shown} plain />}
          </Folded>
        </div>
      )}
    </li>
  );
}

function PermissionStep({ b }: { b: PermissionBlock }) {
  const fate = b.resolved ?? 'dropped';
  if (b.isQuestion)
    return (
      <li className={styles.step} data-testid="question-step">
        {b.answered && b.answered.length > 0 && fate === 'allowed'
          ? b.answered.map((a, i) => <div key={i}>{stepTexts.answered(a.label, a.answer)}</div>)
          : stepTexts.questions[fate]}
      </li>
    );
  return (
    <li className={styles.step} data-testid="approval-step">
      <span className={styles.verb}>{stepTexts.approvals[fate]}</span>{' '}
      <span className={styles.stepText}>{b.reason === 'ExitPlanMode' ? stepTexts.planCommand : b.command}</span>
      {b.answer && <span className={styles.decision}> {b.answer}</span>}
    </li>
  );
}

function StepList({ items, ended }: { items: StepItem[]; ended: boolean }) {
  return (
    <ul className={styles.steps}>
      {items.map((s, i) => {
        if (s.kind === 'tool') return <ToolStep key={s.block.toolUseId || i} item={s} ended={ended} />;
        if (s.kind === 'thinking') return <Thinking key={i} text={s.block.text} />;
        if (s.kind === 'permission') return <PermissionStep key={i} b={s.block} />;
        return (
          <li key={i} className={styles.step} data-testid="compacted">
            {stepTexts.compacted}
          </li>
        );
      })}
    </ul>
  );
}

// Steps as the transcript shows them, every run open: a subagent's page in the Agents tab.
export function StepsView({ steps, ended }: { steps: readonly Block[]; ended: boolean }) {
  const segments = useMemo(() => segmentsOf(steps), [steps]);
  return (
    <div className={styles.turn} data-testid="subagent-steps">
      {segments.map((s, i) =>
        s.kind === 'steps' ? (
          <StepList key={i} items={s.items} ended={ended} />
        ) : s.kind === 'text' ? (
          <div key={i} className={styles.progress}>
            <Markdown text={s.block.text} />
          </div>
        ) : (
          <StepList key={i} items={[{ kind: 'tool', block: s.block }]} ended={ended} />
        ),
      )}
    </div>
  );
}

function StepRun({ items, ended, live, workedFor }: { items: StepItem[]; ended: boolean; live: boolean; workedFor: number | null }) {
  const [open, setOpen] = useState<boolean | null>(null);
  if (standsAlone(items)) return <StepList items={items} ended={ended} />;
  const isOpen = open ?? live;
  return (
    <div className={styles.run} data-testid="step-run">
      <button type="button" className={styles.summary} aria-expanded={isOpen} title={stepTexts.steps} onClick={() => setOpen(!isOpen)}>
        {summaryOf(items, workedFor, elapsed)}
      </button>
      {isOpen && <StepList items={items} ended={ended} />}
    </div>
  );
}

const delegateOf = (b: ToolBlock) => b.delegateCall!;

function DelegateCard({ b, ctx }: { b: ToolBlock; ctx: CodeContext }) {
  const call = delegateOf(b);
  const verb = stepTexts.delegateVerbs[call.verb] ?? call.verb;
  const mark = markOf(b, true);
  return (
    <div className={styles.card} data-testid="delegate-card">
      <div className={styles.stepLine}>
        <span className={styles.mark} data-mark={mark} />
        <span className={styles.verb}>{verb}</span>
        <span>{call.title ?? call.delegate ?? ''}</span>
        {mark !== 'done' && <span className={styles.markText}>{markTexts[mark]}</span>}
      </div>
      {call.message && <Markdown text={call.message} context={ctx} />}
    </div>
  );
}

function SubagentCard({ b, ended, ctx }: { b: ToolBlock; ended: boolean; ctx: CodeContext }) {
  const mark = markOf(b, ended);
  return (
    <div className={styles.card} data-testid="subagent-card" data-tool-call={b.toolUseId || undefined}>
      <div className={styles.stepLine}>
        <span className={styles.mark} data-mark={mark} />
        <span className={styles.badge}>{stepTexts.subagent}</span>
        <span className={styles.verb}>{b.step.target ?? b.name}</span>
        {b.step.detail && <span className={styles.meta}>{b.step.detail}</span>}
        <span className={styles.markText}>{markTexts[mark]}</span>
      </div>
      {b.brief && (
        <Folded text={b.brief} limit={THINKING_FOLD_LINES}>
          {(shown) => <Markdown text={shown} context={ctx} />}
        </Folded>
      )}
    </div>
  );
}

// The latest plan of the turn: its steps numbered, each with its state (the active one, else the first not done,
// in progress).
function PlanCard({ plan }: { plan: NonNullable<ToolBlock['plan']> }) {
  const done = plan.filter((p) => p.isDone).length;
  const active = plan.findIndex((p) => p.isActive);
  const current = active >= 0 ? active : plan.findIndex((p) => !p.isDone);
  return (
    <div className={styles.card} data-testid="plan-card">
      <div className={styles.stepLine}>
        <span className={styles.verb}>{t.plan}</span>
        <span className={styles.meta}>{t.planCount(done, plan.length)}</span>
      </div>
      <progress className={styles.planBar} max={Math.max(1, plan.length)} value={done} />
      <ol className={styles.plan}>
        {plan.map((p, i) => (
          <li key={i} data-done={p.isDone || undefined} data-active={i === current || undefined}>
            {p.title}, {p.isDone ? t.planDone : i === current ? t.planInProgress : t.planNotStarted}
          </li>
        ))}
      </ol>
    </div>
  );
}

// ---- failures ------------------------------------------------------------------------------------------------------

const toolOfAgent: Record<string, 'claude-code' | 'codex' | undefined> = { claude: 'claude-code', codex: 'codex' };

// What the card of a failure needs to know of the agent's account: its used-up windows (for a usage limit) and
// whether the member signs it in (the workspace's tools; unknown while they load).
function useFailureContext(b: FailureBlock, agent: string, workstationId: string | null): FailureContext {
  const tool = toolOfAgent[agent];
  const needsWindows = b.failure.cause === 'agent_error' && classify(b.failure.raw ?? '') === 'usage_limit';
  const windows = useStore(usageStore, (s) => (needsWindows && workstationId && tool ? s.windows[workstationId]?.[tool] : undefined));
  const workspaceId = useStore(discussionStore, (s) => s.workspaceId);
  // Each card asks the cache; the tools change rarely, so a card that mounts reads them again only after 5 minutes.
  const tools = useQuery({ ...queries.aiTools(workspaceId), staleTime: 5 * 60_000 }).data;
  return useMemo(() => {
    const now = Date.now();
    const exhausted = exhaustedWindows(windows ?? [], now).map((w) => ({ label: windowLabel(w), resets: resetText(windowNow(w, now).resetsAt!, now) }));
    const entry = tools?.find((x) => x.id === (tool ?? agent));
    const subscription = tools === undefined ? null : entry?.access === 'subscription';
    return { exhausted, subscription };
  }, [windows, tools, tool, agent]);
}

function FailureView({ b, agent, ctx, user }: { b: FailureBlock; agent: string; ctx: CodeContext; user: UserBlock | null }) {
  const card = failureCard(b, agent, useFailureContext(b, agent, ctx.workstationId));
  const run = (id: Recovery) => {
    const d = findChat(ctx.discussionId);
    if (d)
      recover(id, d, {
        message: user?.text ?? '',
        attachments: (user?.attachments ?? []).map((a) => a.name),
        raw: b.failure.raw ?? '',
        other: otherAgent(agent),
      });
  };
  return (
    <div className={styles.failure} data-testid="failure-card" data-cause={card.cause} role="status">
      <div className={styles.failureTitle}>{card.title}</div>
      <div className={styles.fact}>{card.fact}</div>
      {card.note && <div className={styles.fact}>{card.note}</div>}
      {card.code && <div className={styles.meta}>{failureTexts.code(card.code)}</div>}
      {card.raw && (
        <Folded text={card.raw} limit={THINKING_FOLD_LINES}>
          {(shown) => <pre className={styles.raw}>{shown}</pre>}
        </Folded>
      )}
      {card.recoveries.length > 0 && (
        <div className={styles.actions}>
          {card.recoveries.map((r, i) => (
            <Button key={r.id} tone={i === 0 ? 'primary' : 'ordinary'} onClick={() => run(r.id)}>
              {r.label}
            </Button>
          ))}
        </div>
      )}
    </div>
  );
}

// ---- a turn ----------------------------------------------------------------------------------------------------

function changedFiles(turn: Turn): { path: string; add: number; del: number }[] {
  const files: { path: string; add: number; del: number }[] = [];
  for (const b of turn.steps) {
    if (b.type !== 'tool' || b.tool !== 'edit' || !b.path) continue;
    const f = files.find((x) => x.path === b.path);
    if (f) {
      f.add += b.add ?? 0;
      f.del += b.del ?? 0;
    } else files.push({ path: b.path, add: b.add ?? 0, del: b.del ?? 0 });
  }
  return files;
}

function SendReview({ turn, id }: { turn: Turn; id: string }) {
  const d = useStore(discussionStore, (s) => s.chats.find((c) => c.id === id));
  const chats = useStore(discussionStore, (s) => s.chats);
  if (!d || !isReview(d)) return null;
  // A forward names the turn by its end's sequence.
  const sequence = turn.end ? (turn.end.forkPoint ?? turn.end.sequence) : 0;
  const sent = (d.forwards ?? []).find((f) => f.turn === sequence);
  if (sent)
    return (
      <button type="button" data-testid="review-sent" onClick={() => sendHooks.openChat(sent.chatId)}>
        {reviewTexts.sentTo} {sent.title}
      </button>
    );
  const answer = responseOf(turn);
  const items = [
    ...reviewTargets(d, chats).map((c) => ({ id: c.id, label: c.title, run: () => void sendReview(d, sequence, answer, c) })),
    { id: 'new', label: reviewTexts.newChat, run: () => void sendReview(d, sequence, answer, null) },
  ];
  return <Menu label={reviewTexts.sendReview} items={items} above />;
}

// One formatter each for every footer: making one per call costs more than the rest of a footer.
let clock: Intl.DateTimeFormat | null = null;
let calendar: Intl.DateTimeFormat | null = null;
const timeOfDay = (at: number) => (clock ??= new Intl.DateTimeFormat(undefined, { hour: '2-digit', minute: '2-digit' })).format(at);
// The full date and time, as toLocaleString() writes it.
const fullDate = (at: number) =>
  (calendar ??= new Intl.DateTimeFormat(undefined, { year: 'numeric', month: 'numeric', day: 'numeric', hour: 'numeric', minute: '2-digit', second: '2-digit' })).format(at);

function TurnFooter({ turn, ctx, isLatest, answered }: { turn: Turn; ctx: CodeContext; isLatest: boolean; answered: boolean }) {
  const end = turn.end!;
  const files = changedFiles(turn);
  const [copied, setCopied] = useCopied();
  const onHost = !!findChat(ctx.discussionId)?.live?.host;
  const forks = end.forkPoint !== undefined && onHost && ctx.workstationId !== null && can(ctx.workstationId, 'forks_discussions');
  const rewind = () => {
    if (isLatest) showToast({ title: t.latestTurn, tone: 'warn' });
    else askRewind(ctx.discussionId, end.forkPoint ?? end.sequence, false);
  };
  const parts = [end.isStopped ? t.stopped : null, turn.steps.length === 0 ? elapsed(end.durationMs) : null, timeOfDay(end.at)].filter(Boolean);
  return (
    <div className={styles.footer} data-testid="turn-footer">
      <span className={styles.meta} title={fullDate(end.at)}>
        {parts.join(' · ')}
      </span>
      {answered && (
        <button
          type="button"
          onClick={() =>
            navigator.clipboard.writeText(responseOf(turn)).then(
              () => setCopied(true),
              (f: unknown) => showToast({ title: t.couldNotCopy, body: String(f instanceof Error ? f.message : f), tone: 'error' }),
            )
          }
        >
          {copied ? t.copiedShort : t.copyResponse}
        </button>
      )}
      {forks && (
        <>
          <button type="button" onClick={() => void fork(ctx.discussionId, turn.number - 1)}>
            {t.forkToNewChat}
          </button>
          <button type="button" onClick={rewind}>
            {t.rewind}
          </button>
        </>
      )}
      {answered && <SendReview turn={turn} id={ctx.discussionId} />}
      {files.length > 0 && (
        <span className={styles.files} data-testid="changed-files">
          {files.slice(0, 3).map((f) => (
            <span key={f.path}>
              {f.path.split('/').pop()} <span className={styles.add}>+{f.add}</span> <span className={styles.del}>−{f.del}</span>
            </span>
          ))}
          {files.length > 3 && <span>{t.moreFiles(files.length - 3)}</span>}
        </span>
      )}
    </div>
  );
}

const TurnView = memo(function TurnView({
  turn,
  agent,
  isLatest,
  live,
  ctx,
  before,
  drawn,
}: {
  turn: Turn;
  agent: string;
  isLatest: boolean;
  live: boolean;
  ctx: CodeContext;
  before: number | null;
  drawn: boolean;
}) {
  const segments = useMemo(() => (drawn ? segmentsOf(turn.steps) : []), [turn, drawn]);
  // Out of sight on opening: drawn right after the first paint (see Transcript).
  if (!drawn) return <section className={styles.turn} data-testid="turn" data-turn={turn.number} id={`turn-${turn.number}`} data-waiting />;
  const ended = turn.end !== null || !live;
  const lastRun = segments.map((s) => s.kind).lastIndexOf('steps');
  let plan: ToolBlock['plan'] | null = null;
  for (const b of turn.steps) if (b.type === 'tool' && b.plan) plan = b.plan;
  return (
    <section className={styles.turn} data-testid="turn" data-turn={turn.number} id={`turn-${turn.number}`}>
      {turn.user && <UserMessage b={turn.user} ctx={ctx} turn={turn} before={before} />}
      {segments.map((s, i) => {
        switch (s.kind) {
          case 'text':
            return (
              <div key={i} className={styles.progress} data-testid="progress-text">
                <Markdown text={s.block.text} context={ctx} />
              </div>
            );
          case 'delegate':
            return <DelegateCard key={i} b={s.block} ctx={ctx} />;
          case 'subagent':
            return <SubagentCard key={i} b={s.block} ended={ended} ctx={ctx} />;
          case 'proposed_plan':
            return (
              <div key={i} className={styles.answer} data-testid="proposed-plan">
                <Markdown text={s.block.proposedPlan!} context={ctx} />
              </div>
            );
          case 'steps':
            return (
              <StepRun
                key={i}
                items={s.items}
                ended={ended}
                live={!ended && i === lastRun}
                workedFor={turn.end && i === lastRun ? turn.end.durationMs : null}
              />
            );
        }
      })}
      {turn.answer.map((b, i) => (
        <div key={`a${i}`} className={styles.answer} data-testid="answer">
          <Markdown text={b.text} context={ctx} />
        </div>
      ))}
      {plan && plan.length > 0 && <PlanCard plan={plan} />}
      {turn.notices.map((b, i) => (
        <div key={`n${i}`} className={styles.meta} data-testid="notice">
          <Markdown text={b.text} plain />
        </div>
      ))}
      {turn.failures.map((b, i) => (
        <FailureView key={`f${i}`} b={b} agent={agent} ctx={ctx} user={turn.user} />
      ))}
      {turn.pending && (
        <div className={styles.meta} data-testid="pending">
          {turn.pending.isQuestion ? t.waitingForAnswer : t.waitingForApproval}
        </div>
      )}
      {turn.end && <TurnFooter turn={turn} ctx={ctx} isLatest={isLatest} answered={turn.answer.length > 0} />}
    </section>
  );
});

// ---- the live state ----------------------------------------------------------------------------------------------

function LiveFooter({ label, since }: { label: string; since: number | null }) {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), 100);
    return () => clearInterval(timer);
  }, []);
  return (
    <div className={styles.live} data-testid="live-state" aria-live="polite">
      <span className={styles.pulse} />
      <span>{label}</span>
      {since !== null && <span className={styles.meta}>{elapsed(now - since)}</span>}
    </div>
  );
}

// ---- the turn index and find ----------------------------------------------------------------------------------------

// Requests of the palette's commands to the transcript on screen: move to the previous or next turn, open find.
// A request may also ask to show the tool call that started a subagent ('tool', from the Agents tab).
type TranscriptRequest = { count: number; discussionId: string | null; kind: 'previous' | 'next' | 'find' | 'tool' | null; toolCall?: string };
export const transcriptRequests = createStore<TranscriptRequest>({ count: 0, discussionId: null, kind: null });
export function requestTranscript(discussionId: string, kind: 'previous' | 'next' | 'find'): void {
  transcriptRequests.set((s) => ({ count: s.count + 1, discussionId, kind }));
}
export function showToolCall(discussionId: string, toolCall: string): void {
  transcriptRequests.set((s) => ({ count: s.count + 1, discussionId, kind: 'tool', toolCall }));
}
const HIGHLIGHT_MS = 2000;
// The height a turn out of sight stands at (its height in the stylesheet).
const WAITING_TURN_PX = 320;
// The latest turns the first paint draws first: as many as a view the height of the window holds at that height;
// more when they don't fill the view.
const firstDrawn = () => Math.max(1, Math.ceil(window.innerHeight / WAITING_TURN_PX));

function TurnIndex({ entries, current, onGo }: { entries: IndexEntry[]; current: number | null; onGo: (n: number) => void }) {
  const [open, setOpen] = useState(false);
  const [at, setAt] = useState(0);
  const rows = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (open) (rows.current?.querySelectorAll<HTMLElement>('[role=menuitem]')[at])?.focus();
  }, [open, at]);
  const onKey = (e: KeyboardEvent) => {
    const last = entries.length - 1;
    const next = e.key === 'ArrowDown' ? Math.min(last, at + 1) : e.key === 'ArrowUp' ? Math.max(0, at - 1) : e.key === 'Home' ? 0 : e.key === 'End' ? last : null;
    if (e.key === 'Escape') setOpen(false);
    if (next === null) return;
    e.preventDefault();
    setAt(next);
  };
  return (
    <nav className={styles.index} data-testid="turn-index" aria-label={navigateTexts.turns}>
      {entries.map((e, i) => (
        <button
          key={e.number}
          type="button"
          className={styles.dash}
          title={e.label}
          aria-label={e.label}
          data-turn={e.number}
          data-mark={e.mark ?? undefined}
          aria-current={current !== null && current >= e.number && current <= e.last ? 'true' : undefined}
          onClick={() => {
            setAt(i);
            setOpen(!open);
          }}
        />
      ))}
      {open && (
        <div className={styles.indexMenu} role="menu" aria-label={navigateTexts.turns} ref={rows} onKeyDown={onKey} data-testid="turn-menu">
          <div className={styles.meta}>{navigateTexts.turns}</div>
          {entries.map((e) => (
            <button
              key={e.number}
              type="button"
              role="menuitem"
              tabIndex={-1}
              onClick={() => {
                setOpen(false);
                onGo(e.number);
              }}
            >
              {e.label}
            </button>
          ))}
        </div>
      )}
    </nav>
  );
}

// The find's switches are kept per discussion with the other searches' (the query is not).
function FindBar({ id, turns, onGo, onClose }: { id: string; turns: readonly Turn[]; onGo: (n: number) => void; onClose: () => void }) {
  const [query, setQuery] = useState('');
  const kept = useStore(searchSettings, (s) => s.bySession[discussionSearchKey(id)]);
  const o = useMemo<FindOptions>(
    () => ({ matchCase: kept?.matchCase ?? false, wholeWord: kept?.wholeWord ?? false, isRegex: kept?.isRegex ?? false }),
    [kept],
  );
  const setO = (next: FindOptions) => setSearchOptions(discussionSearchKey(id), next);
  const [at, setAt] = useState(0);
  const [fresh, setFresh] = useState(true);
  const found = useMemo(() => findTurns(turns, query, o), [turns, query, o]);
  const go = (i: number) => {
    if (found.length === 0) return;
    const k = (i + found.length) % found.length;
    setAt(k);
    onGo(found[k]!);
  };
  const toggle = (k: keyof FindOptions, label: string) => (
    <label className={styles.findOption}>
      <input type="checkbox" checked={o[k]} onChange={() => setO({ ...o, [k]: !o[k] })} /> {label}
    </label>
  );
  return (
    <div className={styles.find} data-testid="transcript-find">
      <input
        autoFocus
        aria-label={navigateTexts.find}
        placeholder={navigateTexts.find}
        value={query}
        onChange={(e) => {
          setQuery(e.target.value);
          setAt(0);
          setFresh(true);
        }}
        onKeyDown={(e) => {
          if (e.key === 'Enter') {
            go(e.shiftKey ? at - 1 : fresh ? 0 : at + 1);
            setFresh(false);
          }
          if (e.key === 'Escape') onClose();
        }}
      />
      <span className={styles.meta} data-testid="find-count">
        {query ? navigateTexts.matches(found.length === 0 ? 0 : at + 1, found.length) : ''}
      </span>
      <button type="button" onClick={() => go(at - 1)} aria-label={navigateTexts.previous}>
        ↑
      </button>
      <button type="button" onClick={() => go(at + 1)} aria-label={navigateTexts.next}>
        ↓
      </button>
      {toggle('matchCase', navigateTexts.matchCase)}
      {toggle('wholeWord', navigateTexts.wholeWord)}
      {toggle('isRegex', navigateTexts.regex)}
      <button type="button" onClick={onClose} aria-label={navigateTexts.close}>
        ×
      </button>
    </div>
  );
}

// The transcript's load and its follow: loading, a first load that failed, or the follow's error, with a retry.
function LoadingStrip({ d }: { d: Discussion }) {
  const live = d.live;
  if (live?.transcriptLoading)
    return (
      <div className={styles.strip} data-testid="loading-strip">
        {t.loading}
      </div>
    );
  const failed = live?.failed && !live.loaded;
  const error = live?.host?.error;
  if (!failed && !error) return null;
  return (
    <div className={styles.strip} data-testid="loading-strip" data-state={failed ? 'failed' : 'error'}>
      <span>{failed ? t.couldNotReach : error}</span>
      <Button tone="quiet" onClick={() => void (failed ? openDiscussion(d.id) : startFollowing(d.id))}>
        {t.retry}
      </Button>
    </div>
  );
}

// ---- the transcript ------------------------------------------------------------------------------------------------

export function Transcript({ d, blocks }: { d: Discussion; blocks: readonly Block[] }) {
  const previous = useRef<Turn[]>([]);
  const turns = useMemo(() => (previous.current = buildTurns(blocks, previous.current)), [blocks]);
  const [shown, setShown] = useState(WINDOW_TURNS);
  const { first, hidden } = turnWindow(turns.length, shown);
  // Opening, the first paint draws only the latest turns, as many as fill the view: the others of the window are
  // out of sight above them, and are drawn right after it (settled). Until then they stand as empty turns.
  const [settled, setSettled] = useState(false);
  const [latestDrawn, setLatestDrawn] = useState(firstDrawn);
  const drawnFrom = settled ? first : Math.max(first, turns.length - latestDrawn);
  // The drawn turns' answers and prose sanitised together before they render them.
  useMemo(() => {
    const texts: string[] = [];
    for (const t of turns.slice(drawnFrom)) {
      for (const b of t.answer) texts.push(b.text);
      for (const b of t.steps) if (b.type === 'text' && !b.isStreaming) texts.push(b.text);
    }
    prepareTexts(texts);
  }, [turns, drawnFrom]);
  const scroller = useRef<HTMLDivElement>(null);
  const content = useRef<HTMLDivElement>(null);
  const following = useRef(true);
  const keepFromEnd = useRef<number | null>(null);
  const goal = useRef<number | null>(null);
  const highlight = useRef<string | null>(null);
  const [goals, setGoals] = useState(0);
  const [current, setCurrent] = useState<number | null>(null);
  const [finding, setFinding] = useState(false);
  // From the first paint with turns (a first load brings them after the view opened).
  const hasTurns = turns.length > 0;
  useEffect(() => {
    if (!hasTurns) return;
    // The next frame, or a moment later where frames are held back (a window out of sight); as a transition, so
    // that drawing the rest of the window gives way to the member's input.
    const settle = () => startTransition(() => setSettled(true));
    const frame = requestAnimationFrame(settle);
    const timer = setTimeout(settle, 100);
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(timer);
    };
  }, [hasTurns]);
  const firstUser = useMemo(() => blocks.find((b): b is UserBlock => b.type === 'user') ?? null, [blocks]);
  const label = liveState(d, blocks);
  const since = d.live?.host?.workingSince ?? null;
  const ctx = useMemo<CodeContext>(() => ({ discussionId: d.id, workstationId: d.workstationId ?? null }), [d.id, d.workstationId]);

  const toEnd = () => {
    const el = scroller.current;
    if (el) el.scrollTop = el.scrollHeight;
  };
  // After each render: follow the end, or keep the place when turns came in at the top.
  useLayoutEffect(() => {
    const el = scroller.current;
    if (!el) return;
    if (keepFromEnd.current !== null) {
      el.scrollTop = el.scrollHeight - keepFromEnd.current;
      keepFromEnd.current = null;
    } else if (following.current) toEnd();
  });
  // Before the first paint: while an empty turn would show above the drawn ones, draw more. A view that doesn't
  // follow its end, isn't laid out or doesn't scroll (all of it in sight) draws them all.
  useLayoutEffect(() => {
    if (drawnFrom <= first) return;
    const el = scroller.current;
    const top = el?.querySelector<HTMLElement>(`[data-turn="${turns[drawnFrom]!.number}"]`);
    if (!el || !top || !following.current || el.clientHeight === 0 || el.scrollHeight <= el.clientHeight) setSettled(true);
    else {
      // What the drawn turns leave uncovered at the top, and as many more as their mean height says fill it.
      const at = top.offsetTop - el.offsetTop;
      const gap = at - el.scrollTop;
      if (gap > 0) setLatestDrawn((n) => n + Math.ceil(gap / Math.max(1, (el.scrollHeight - at) / n)));
    }
  });
  // Late layout (an image, a font) moves the end too.
  useEffect(() => {
    const el = content.current;
    if (!el || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(() => {
      if (following.current) toEnd();
    });
    observer.observe(el);
    return () => observer.disconnect();
  }, []);

  const more = (to: number) => {
    const el = scroller.current;
    if (el) keepFromEnd.current = el.scrollHeight - el.scrollTop;
    setSettled(true);
    setShown(to);
  };
  const onScroll = () => {
    const el = scroller.current;
    if (!el) return;
    following.current = atEnd(el);
    const tops = [...el.querySelectorAll<HTMLElement>('[data-testid=turn]')].map((t) => ({ number: Number(t.dataset.turn), top: t.offsetTop - el.offsetTop }));
    const now = currentTurn(tops, el.scrollTop, following.current);
    if (now !== current) setCurrent(now);
    if (el.scrollTop <= 0 && hidden > 0 && el.scrollHeight > el.clientHeight) more(widened(turns.length, shown));
  };

  // Going to a turn: one above the window renders them all; the view then reads from that turn.
  const goTo = (n: number) => {
    if (n - 1 < first) setShown(turns.length);
    setSettled(true);
    following.current = false;
    goal.current = n;
    setCurrent(n);
    setGoals((g) => g + 1);
  };
  useLayoutEffect(() => {
    const el = scroller.current;
    const n = goal.current;
    if (!el || n === null) return;
    goal.current = null;
    const target = el.querySelector<HTMLElement>(`[data-turn="${n}"]`);
    if (target) el.scrollTop = target.offsetTop - el.offsetTop;
    const call = highlight.current;
    highlight.current = null;
    const card = call ? el.querySelector<HTMLElement>(`[data-tool-call="${CSS.escape(call)}"]`) : null;
    if (!card) return;
    el.scrollTop += card.getBoundingClientRect().top - el.getBoundingClientRect().top - ANCHOR_SLACK_PX;
    card.dataset.highlight = 'true';
    setTimeout(() => delete card.dataset.highlight, HIGHLIGHT_MS);
  }, [goals]);
  const request = useStore(transcriptRequests, (s) => (s.discussionId === d.id ? s : null));
  useEffect(() => {
    if (!request?.kind) return;
    if (request.kind === 'find') setFinding(true);
    else if (request.kind === 'tool') {
      const call = request.toolCall;
      const turn = turns.find((t) => t.source.some((b) => b.type === 'tool' && b.toolUseId === call));
      if (!turn || !call) return;
      highlight.current = call;
      goTo(turn.number);
    } else {
      const numbers = turns.map((t) => t.number);
      const at = current ?? numbers[numbers.length - 1] ?? 1;
      const next = request.kind === 'previous' ? numbers.filter((n) => n < at).pop() : numbers.find((n) => n > at);
      if (next !== undefined) goTo(next);
    }
    // Only a new request moves the view.
  }, [request?.count]);
  const entries = useMemo(() => indexEntries(turns, current ?? turns.length, label !== null), [turns, current, label]);

  return (
    <div className={styles.frame}>
      {finding && <FindBar id={d.id} turns={turns} onGo={goTo} onClose={() => setFinding(false)} />}
      <div className={styles.body}>
    <div className={styles.scroller} ref={scroller} onScroll={onScroll} data-testid="transcript" data-turns={turns.length}>
      <div className={styles.content} ref={content} data-settled={settled || undefined}>
        <HeaderLines d={d} first={firstUser} />
        {hidden > 0 && (
          <div className={styles.window} data-testid="turn-window">
            <span>{windowTexts.notShown(hidden)}</span>
            <button type="button" onClick={() => more(turns.length)}>
              {windowTexts.fullHistory}
            </button>
          </div>
        )}
        <LoadingStrip d={d} />
        {turns.slice(first).map((turn, i) => (
          <TurnView
            key={turn.key}
            turn={turn}
            before={beforeTurn(turn, turns)}
            agent={d.agent ?? 'claude'}
            isLatest={first + i === turns.length - 1}
            live={label !== null}
            ctx={ctx}
            drawn={first + i >= drawnFrom}
          />
        ))}
        {label && <LiveFooter label={label} since={since} />}
      </div>
    </div>
      {entries.length >= 2 && <TurnIndex entries={entries} current={current} onGo={goTo} />}
      </div>
      <RewindDialog id={d.id} />
    </div>
  );
}
