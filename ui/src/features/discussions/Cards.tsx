// The cards above a discussion's composer while the agent waits for the member: an approval, a proposed plan, or
// questions.
import { useEffect, useState } from 'react';

import { draftOf } from '../../app/discussions/composer-store';
import type { Block, PermissionBlock } from '../../app/discussions/blocks';
import {
  allAnswered,
  answersOf,
  answerTexts as t,
  approvalQuestion,
  chooseOption,
  choiceOf,
  isAnswered,
  nextUnanswered,
  numberedLines,
  proposedPlan,
  setOther,
  type QuestionState,
} from './answers';
import { answer, declineWithDraft } from './requests';
import styles from './Cards.module.css';

const CLAMP_CHARS = 240;
const CLAMP_LINES = 3;

export function RequestCard(props: { discussionId: string; block: PermissionBlock; blocks: readonly Block[]; answersQuestions: boolean }) {
  const { block } = props;
  if (block.isQuestion && block.requestId) {
    if (props.answersQuestions && block.questions.length > 0) return <QuestionCard {...props} />;
    return <FreeAnswerCard {...props} />;
  }
  const plan = proposedPlan(props.blocks, block);
  if (plan !== null) return <PlanCard {...props} plan={plan} />;
  return <ApprovalCard {...props} />;
}

function ApprovalCard({ discussionId, block }: { discussionId: string; block: PermissionBlock }) {
  const [open, setOpen] = useState(false);
  const long = block.command.length > CLAMP_CHARS || block.command.split('\n').length > CLAMP_LINES;
  const shown = open || !long ? block.command : `${block.command.split('\n').slice(0, CLAMP_LINES).join('\n').slice(0, CLAMP_CHARS)}…`;
  const allowLabel = block.reason === 'fast mode for this delegate' ? t.allowDelegate : t.allowOnce;
  return (
    <section className={styles.card} data-testid="approval-card">
      <div className={styles.label}>{t.approval}</div>
      <h3>{approvalQuestion(block.reason)}</h3>
      {block.command && <pre className={styles.command}>{shown}</pre>}
      {long && (
        <button type="button" className={styles.link} onClick={() => setOpen(!open)}>
          {open ? t.showLess : t.showAll}
        </button>
      )}
      <div className={styles.actions}>
        <button type="button" onClick={() => void answer(discussionId, block, 'deny', '')}>
          {t.decline}
        </button>
        {block.rule && (
          <button type="button" title={block.rule} onClick={() => void answer(discussionId, block, 'allow_for_discussion', '')}>
            {t.allowForChat}
          </button>
        )}
        <button type="button" className={styles.primary} onClick={() => void answer(discussionId, block, 'allow_once', '')}>
          {allowLabel}
        </button>
      </div>
    </section>
  );
}

function PlanCard({ discussionId, block, plan }: { discussionId: string; block: PermissionBlock; plan: string }) {
  const [copied, setCopied] = useState(false);
  useEffect(() => {
    if (!copied) return;
    const timer = setTimeout(() => setCopied(false), 1_200);
    return () => clearTimeout(timer);
  }, [copied]);
  return (
    <section className={styles.card} data-testid="plan-card">
      <div className={styles.label}>
        {t.plan} · {t.steps(numberedLines(plan))}
      </div>
      <pre className={styles.plan}>{plan}</pre>
      <div className={styles.actions}>
        <button
          type="button"
          onClick={() => {
            void navigator.clipboard?.writeText(plan).then(() => setCopied(true), () => {});
          }}
        >
          {copied ? t.copied : t.copyPlan}
        </button>
        <button type="button" onClick={() => void declineWithDraft(discussionId, block, draftOf(discussionId).trim())}>
          {t.keepPlanning}
        </button>
        <button type="button" className={styles.primary} onClick={() => void answer(discussionId, block, 'allow_once', '')}>
          {t.approvePlan}
        </button>
      </div>
    </section>
  );
}

// Keys from anywhere in the window but other text fields (the composer only while it is empty); inside the card's
// own field only Enter and Escape.
function keysApply(e: KeyboardEvent, discussionId: string): 'all' | 'enter' | 'none' {
  const target = e.target as HTMLElement | null;
  if (!target || target === document.body) return 'all';
  if (target.closest('[data-testid=composer-editor]')) return draftOf(discussionId).trim() === '' ? 'all' : 'none';
  const field = target.tagName === 'INPUT' && ['text', 'password'].includes((target as HTMLInputElement).type);
  if (target.closest('[data-question-card]')) return field ? 'enter' : 'all';
  return field || target.tagName === 'TEXTAREA' || target.isContentEditable ? 'none' : 'all';
}

function QuestionCard({ discussionId, block }: { discussionId: string; block: PermissionBlock }) {
  const qs = block.questions;
  const [state, setState] = useState<QuestionState>({ step: 0, choices: {} });
  const [later, setLater] = useState(false);
  const q = qs[Math.min(state.step, qs.length - 1)]!;
  const c = choiceOf(state, q);
  const done = allAnswered(qs, state);
  const primary = () => {
    if (done) void answer(discussionId, block, 'allow_once', '', answersOf(qs, state));
    else setState((s) => ({ ...s, step: nextUnanswered(qs, s) }));
  };
  const skip = () => void answer(discussionId, block, 'deny', '');

  useEffect(() => {
    if (later) return;
    const onKey = (e: KeyboardEvent) => {
      const where = keysApply(e, discussionId);
      if (e.defaultPrevented || where === 'none') return;
      if (e.key === 'Escape') {
        e.preventDefault();
        skip();
      } else if (e.key === 'Enter' && !e.shiftKey) {
        e.preventDefault();
        primary();
      } else if (where === 'all' && /^[1-9]$/.test(e.key) && !e.ctrlKey && !e.metaKey && !e.altKey) {
        const option = q.options[Number(e.key) - 1];
        if (!option) return;
        e.preventDefault();
        setState((s) => chooseOption(qs, s, qs.indexOf(q), option.label));
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  });

  if (later) return null;
  return (
    <section className={styles.card} data-testid="question-card" data-question-card>
      <div className={styles.label}>{t.question}</div>
      {qs.length > 1 && (
        <ol className={styles.steps}>
          {qs.map((x, i) => (
            <li key={x.id} data-current={i === state.step || undefined}>
              <button type="button" onClick={() => setState((s) => ({ ...s, step: i }))}>
                {isAnswered(choiceOf(state, x)) ? '✓ ' : ''}
                {x.header ?? `${i + 1}/${qs.length}`}
              </button>
            </li>
          ))}
        </ol>
      )}
      {q.header && <div className={styles.header}>{q.header}</div>}
      <h3>{q.question}</h3>
      <div className={styles.options} role={q.multi_select ? 'group' : 'radiogroup'}>
        {q.options.map((o, i) => (
          <label key={o.label} className={styles.option}>
            <input
              type={q.multi_select ? 'checkbox' : 'radio'}
              name={`${block.requestId}-${q.id}`}
              checked={c.selected.includes(o.label)}
              onChange={() => setState((s) => chooseOption(qs, s, qs.indexOf(q), o.label))}
            />
            <span>
              {i < 9 ? `${i + 1}. ` : ''}
              {o.label}
            </span>
            {o.description && <span className={styles.hint}>{o.description}</span>}
          </label>
        ))}
        {q.allows_free_text && (
          <label className={styles.option}>
            {q.options.length > 0 && <span>{t.other}</span>}
            <input
              type={q.is_secret ? 'password' : 'text'}
              autoComplete="off"
              aria-label={q.options.length > 0 ? t.other : t.answer}
              placeholder={q.options.length > 0 ? t.other : t.answer}
              value={c.isOtherChosen ? c.otherText : ''}
              onChange={(e) => setState((s) => setOther(qs, s, qs.indexOf(q), e.target.value))}
            />
          </label>
        )}
      </div>
      <div className={styles.actions}>
        <button type="button" className={styles.link} onClick={() => setLater(true)}>
          {t.answerLater}
        </button>
        <button type="button" onClick={skip}>
          {t.skip}
        </button>
        <button type="button" className={styles.primary} onClick={primary}>
          {done ? t.answer : t.next}
        </button>
      </div>
    </section>
  );
}

function FreeAnswerCard({ discussionId, block }: { discussionId: string; block: PermissionBlock }) {
  const [text, setText] = useState('');
  return (
    <section className={styles.card} data-testid="question-card">
      <div className={styles.label}>{t.question}</div>
      {block.command && <h3>{block.command}</h3>}
      <input type="text" aria-label={t.answer} value={text} onChange={(e) => setText(e.target.value)} />
      <div className={styles.actions}>
        <button type="button" onClick={() => void answer(discussionId, block, 'deny', '')}>
          {t.skip}
        </button>
        <button type="button" className={styles.primary} onClick={() => void answer(discussionId, block, 'allow_once', text.trim())}>
          {t.answer}
        </button>
      </div>
    </section>
  );
}
