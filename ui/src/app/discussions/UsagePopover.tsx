// The usage popover beside a discussion's composer: the context's share, the usage the service recorded for its
// run (read every 15 s), the account's usage windows of its agent and, for an agent on the member's subscription,
// the account it is signed in with.
import { useQuery } from '@tanstack/react-query';
import { useEffect, useId, useRef, useState } from 'react';

import { queries } from '../../api/queries';
import { useStore } from '../../base/store';
import type { Discussion } from './records';
import { reportStore } from './report';
import { subscriptionToolsOf, useSignIn } from './SignIn';
import { accountRows } from './sign-in';
import { discussionTexts as t } from './texts';
import { contextShare, fetchRecorded, recordedKey, runPollMs, triggerOf, windowRows, type Recorded } from './usage';
import styles from './UsagePopover.module.css';
import { usageStore } from './watch';

const toolOf = (agent: string | undefined) => (agent === 'codex' ? 'codex' : agent === 'claude' || !agent ? 'claude-code' : null);

function Bar(props: { percent: number }) {
  const width = Math.max(0, Math.min(100, props.percent));
  return (
    <span className={styles.bar} aria-hidden="true">
      <span className={width >= 90 ? `${styles.fill} ${styles.high}` : styles.fill} style={{ width: `${width}%` }} />
    </span>
  );
}

function recordedText(recorded: { data?: Recorded; isError: boolean }): string {
  if (recorded.isError) return t.couldNotLoadUsage;
  const r = recorded.data;
  if (!r) return t.loading;
  if (r.kind === 'not_recorded') return t.notRecorded;
  if (r.kind === 'none_yet') return t.noUsageYet;
  return t.recordedTokens(r.inputTokens, r.outputTokens);
}

export function UsagePopover(props: { d: Discussion; workspaceId: string }) {
  const { d, workspaceId } = props;
  const workstationId = d.workstationId ?? null;
  const tool = toolOf(d.agent);
  const reportsRuns = useStore(reportStore, (s) => (workstationId ? s.reports[workstationId]?.capabilities.reports_runs === true : false));
  const windows = useStore(usageStore, (s) => (workstationId && tool ? s.windows[workstationId]?.[tool] : undefined));
  const recorded = useQuery({
    queryKey: recordedKey(workspaceId, d.id),
    queryFn: () => fetchRecorded(workspaceId, d.id),
    enabled: reportsRuns,
    refetchInterval: runPollMs,
    retry: false,
  });
  const tools = useQuery(queries.aiTools(workspaceId));
  const onSubscription = tool !== null && subscriptionToolsOf(tools.data).includes(tool);
  const signIn = useSignIn(onSubscription ? workstationId : null);
  const [open, setOpen] = useState(false);
  const root = useRef<HTMLDivElement>(null);
  const id = useId();
  useEffect(() => {
    if (!open) return;
    const away = (e: PointerEvent) => {
      if (!root.current?.contains(e.target as Node)) setOpen(false);
    };
    const escape = (e: KeyboardEvent) => {
      if (e.key === 'Escape') setOpen(false);
    };
    document.addEventListener('pointerdown', away, { capture: true });
    document.addEventListener('keydown', escape);
    return () => {
      document.removeEventListener('pointerdown', away, { capture: true });
      document.removeEventListener('keydown', escape);
    };
  }, [open]);

  const now = Date.now();
  const context = contextShare(d.live?.host?.contextUsage);
  const rows = windowRows(windows, now);
  const hasRun = reportsRuns && recorded.data !== undefined && recorded.data.kind !== 'not_recorded';
  if (!context && !hasRun && rows.length === 0) return null;
  const trigger = triggerOf(context, rows);
  const account = onSubscription && tool ? accountRows(tool, signIn.stateOf(tool), signIn.reportOf(tool)) : null;

  return (
    <div className={styles.root} ref={root} data-testid="usage-popover">
      <button
        type="button"
        className={styles.trigger}
        title={trigger.tooltip}
        aria-label={trigger.tooltip}
        aria-haspopup="dialog"
        aria-expanded={open}
        aria-controls={open ? id : undefined}
        onClick={() => setOpen(!open)}
        data-testid="usage-trigger"
      >
        {trigger.percent === null ? t.accountUsage : `${trigger.percent}%`}
      </button>
      {open && (
        <div className={styles.panel} role="dialog" aria-label={t.accountUsage} id={id} data-testid="usage-panel">
          {context && (
            <section data-testid="usage-context">
              <h4>{t.context}</h4>
              <p>{t.tokens(context.usedTokens, context.windowTokens)}</p>
              <Bar percent={context.percent} />
              <p className={styles.row}>
                <span>{t.windowUsed}</span>
                <span>{context.percent.toFixed(1)}%</span>
              </p>
            </section>
          )}
          {reportsRuns && (
            <section data-testid="usage-recorded" data-state={recorded.isError ? 'error' : (recorded.data?.kind ?? 'loading')}>
              <h4>{t.recordedUsage}</h4>
              <p>{recordedText(recorded)}</p>
            </section>
          )}
          {rows.length > 0 && (
            <section data-testid="usage-windows">
              <h4>{tool === 'codex' ? t.codexUsage : t.claudeUsage}</h4>
              {rows.map((w) => (
                <div key={w.label} className={styles.window}>
                  <p className={styles.row}>
                    <span>{w.label}</span>
                    <span>{Math.round(w.used)}%</span>
                  </p>
                  <Bar percent={w.used} />
                  {w.resets && <p className={styles.muted}>{t.resets(w.resets)}</p>}
                </div>
              ))}
            </section>
          )}
          {account && (
            <section data-testid="usage-account">
              <h4>{t.account}</h4>
              {account.map(([label, value]) => (
                <p key={label} className={styles.row}>
                  <span className={styles.muted}>{label}</span>
                  <span>{value}</span>
                </p>
              ))}
            </section>
          )}
        </div>
      )}
    </div>
  );
}
