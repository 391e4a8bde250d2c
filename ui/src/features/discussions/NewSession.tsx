// The new-session tab: its composer on the home grid of cards (activity, recent sessions, pull requests, the
// workstation, the AI budget, this week).
import { useQuery } from '@tanstack/react-query';
import { useEffect, useState, type ReactNode } from 'react';

import { queries } from '../../api/queries';
import { useStore } from '../../base/store';
import { createStore } from '../../base/store';
import { runCommand } from '../../app/contributions';
import { composerStore } from '../../app/discussions/composer-store';
import { AgentSignInEntry } from '../../app/discussions/SignIn';
import { hasContent } from '../../app/discussions/text';
import { appStore } from '../../app/session/stores';
import { useWorkspaceWorkstations } from '../../app/session/presence';
import type { Route } from '../../app/shell/routes';
import { tabs } from '../../app/shell/state';
import { Composer } from './Composer';
import { composerUiTexts as t, isUploading, startSession, terminalTexts as tt, uploadedOf, type NewSession as State, type TerminalProgram } from './composer';
import { budgetLine, change, homeQueries, homeTexts as h, meterLevel, metricsPercents, week } from './home';
import styles from './NewSession.module.css';
import { byNewestSettled, newDiscussionId, statusLabel } from '../../app/discussions/records';
import { discussionStore, showDiscussion } from '../../app/discussions/store';

// Each new-session tab's composer state, by "new:" and its tab.
const newComposers = createStore<{ byKey: Record<string, State> }>({ byKey: {} });

function useNewState(key: string): [State, (patch: Partial<State>) => void] {
  const state = useStore(newComposers, (s) => s.byKey[key]);
  const [fresh] = useState<State>(() => ({ chatId: newDiscussionId(), agent: 'claude', project: '', plan: false }));
  const made = state ?? fresh;
  useEffect(() => {
    if (!state) newComposers.set((s) => ({ byKey: { ...s.byKey, [key]: made } }));
  });
  const patch = (p: Partial<State>) => newComposers.set((s) => ({ byKey: { ...s.byKey, [key]: { ...(s.byKey[key] ?? made), ...p } } }));
  return [made, patch];
}

function Card(props: { title: string; state: 'loading' | 'failed' | 'ready'; children?: ReactNode; testid: string }) {
  return (
    <section className={styles.card} data-testid={props.testid} data-state={props.state}>
      <h2>{props.title}</h2>
      {props.state === 'loading' && <p className={styles.muted}>{h.loading}</p>}
      {props.state === 'failed' && <p className={styles.muted}>{h.failed}</p>}
      {props.state === 'ready' && props.children}
    </section>
  );
}

const stateOf = (q: { isPending: boolean; isError: boolean }) => (q.isPending ? 'loading' : q.isError ? 'failed' : 'ready');

function ActivityCard({ workspaceId }: { workspaceId: string }) {
  const q = useQuery(homeQueries.activity(workspaceId));
  const days = q.data?.days ?? [];
  const total = days.reduce((n, d) => n + d.sessions, 0);
  const most = Math.max(1, ...days.map((d) => d.sessions));
  return (
    <Card title={h.activity} state={stateOf(q)} testid="home-activity">
      <p className={styles.big}>{h.sessions(total)}</p>
      <div className={styles.bars}>
        {days.map((d) => (
          <span key={d.date} title={`${d.date}: ${d.sessions}`} style={{ height: `${(d.sessions / most) * 100}%` }} />
        ))}
      </div>
      {days.length > 0 && (
        <p className={styles.muted}>
          {days[0]!.date} – {days[days.length - 1]!.date}
        </p>
      )}
    </Card>
  );
}

function RecentCard({ workspaceId }: { workspaceId: string }) {
  const chats = useStore(discussionStore, (s) => s.chats);
  const listed = chats.filter((c) => !c.archived && !c.creation).sort(byNewestSettled);
  return (
    <Card title={h.recentSessions} state="ready" testid="home-recent">
      {listed.length === 0 && <p className={styles.muted}>{h.noSessions}</p>}
      <ul className={styles.list}>
        {listed.slice(0, 3).map((d) => (
          <li key={d.id}>
            <button type="button" data-discussion={d.id} onClick={() => tabs.openRoute({ kind: 'chat', workspaceId, chatId: d.id })}>
              {d.title}
            </button>
            <span className={styles.muted}>
              {d.agent ?? ''} · {statusLabel(d).label}
              {d.branch ? ` · ${d.branch}` : ''}
            </span>
          </li>
        ))}
      </ul>
      {listed.length > 3 && <p className={styles.muted}>{h.more(listed.length - 3)}</p>}
    </Card>
  );
}

function PullRequestsCard({ workspaceId }: { workspaceId: string }) {
  const q = useQuery(homeQueries.pullRequests(workspaceId));
  const open = (q.data?.pull_requests ?? []).filter((p) => p.state === undefined || p.state === 'open');
  return (
    <Card title={h.pullRequests} state={stateOf(q)} testid="home-pull-requests">
      {open.length === 0 && <p className={styles.muted}>{h.noPullRequests}</p>}
      <ul className={styles.list}>
        {open.slice(0, 3).map((p) => (
          <li key={`${String(p.repository)}#${String(p.number)}`}>
            <span>
              {String(p.repository)}#{String(p.number)}
            </span>
            <span className={styles.muted}>{String(p.title ?? '')}</span>
          </li>
        ))}
      </ul>
    </Card>
  );
}

function Meter({ label, percent }: { label: string; percent: number | null }) {
  if (percent === null) return null;
  return (
    <div className={styles.meter} data-level={meterLevel(percent)}>
      <span>{label}</span>
      <span className={styles.track}>
        <span style={{ width: `${percent}%` }} />
      </span>
      <span>{percent}%</span>
    </div>
  );
}

function WorkstationCard({ workspaceId }: { workspaceId: string }) {
  const userId = useStore(appStore, (s) => s.me?.user.id ?? null);
  const list = useWorkspaceWorkstations(workspaceId);
  const id = list.data?.members.find((m) => m.user_id === userId)?.workstation?.id ?? null;
  const detail = useQuery(queries.workstation(id));
  const running = detail.data?.state === 'READY';
  const metrics = useQuery({ ...homeQueries.metrics(id ?? ''), enabled: id !== null && running });
  const p = metricsPercents(metrics.data);
  const d = detail.data;
  return (
    <Card title={h.myWorkstation} state={id === null && list.isPending ? 'loading' : detail.isError ? 'failed' : d ? 'ready' : 'loading'} testid="home-workstation">
      <p>
        {d?.state} {d?.cpu ? `· ${d.cpu} CPU` : ''} {d?.memory_gib ? `· ${d.memory_gib} GiB` : ''}
      </p>
      <Meter label={h.cpu} percent={p.cpu} />
      <Meter label={h.memory} percent={p.memory} />
      <Meter label={h.disk} percent={p.disk} />
      <div className={styles.actions}>
        <button type="button" onClick={() => tabs.openRoute({ kind: 'workstation', workspaceId })}>
          {h.openWorkstation}
        </button>
        {d?.state === 'STOPPED' && (
          <button type="button" onClick={() => runCommand('workstation.start')}>
            {h.startWorkstation}
          </button>
        )}
      </div>
    </Card>
  );
}

function BudgetCard({ workspaceId }: { workspaceId: string }) {
  const budget = useQuery(homeQueries.budget(workspaceId));
  const usage = useQuery(homeQueries.usage(workspaceId));
  const spent = usage.data?.spent_usd ?? 0;
  const monthly = budget.data?.monthly_budget_usd ?? null;
  const through = usage.data?.recorded_through ?? budget.data?.recorded_through ?? null;
  const state = budget.isPending || usage.isPending ? 'loading' : budget.isError || usage.isError ? 'failed' : 'ready';
  return (
    <Card title={h.aiBudget} state={state} testid="home-budget">
      <p className={styles.big}>{budgetLine(spent, monthly)}</p>
      {monthly !== null && (
        <div className={styles.meter} data-level={meterLevel(monthly ? (spent / monthly) * 100 : 0)}>
          <span className={styles.track}>
            <span style={{ width: `${Math.min(100, monthly ? (spent / monthly) * 100 : 0)}%` }} />
          </span>
        </div>
      )}
      {through && <p className={styles.muted}>{h.recordedThrough(through)}</p>}
    </Card>
  );
}

function WeekCard({ workspaceId }: { workspaceId: string }) {
  const q = useQuery(homeQueries.activity(workspaceId));
  const w = q.data ? week(q.data, Date.now()) : null;
  return (
    <Card title={h.thisWeek} state={stateOf(q)} testid="home-week">
      {w && (
        <ul className={styles.list}>
          <li>
            <span>{h.sessionsWeek}</span>
            <span>
              {w.sessions[0]} ({change(...w.sessions)})
            </span>
          </li>
          <li>
            <span>{h.mergedWeek}</span>
            <span>
              {w.merged[0]} ({change(...w.merged)})
            </span>
          </li>
        </ul>
      )}
    </Card>
  );
}

export function NewSessionView({ route }: { route: Route }) {
  const workspaceId = route.workspaceId;
  const workstationId = useStore(discussionStore, (s) => s.workstationId);
  const projects = useStore(discussionStore, (s) => s.projects) ?? [];
  const tabId = useStore(tabs.store, () => tabs.activeTab()?.id ?? 'home');
  const preferred = projects.find((p) => p !== '~') ?? '~';
  const [chosen, patch] = useNewState(`new:${tabId}`);
  // The workstation's first real project until the member picks one.
  const state = { ...chosen, project: chosen.project || preferred };
  const text = useStore(composerStore, (s) => s.drafts[state.chatId] ?? '');
  useStore(composerStore, (s) => s.entries[state.chatId]);
  const [starting, setStarting] = useState(false);
  useEffect(() => showDiscussion(null), []);
  const ready = !starting && workstationId !== null && !isUploading(state.chatId) && (hasContent(text) || uploadedOf(state.chatId).length > 0);
  // A composer state that starts itself does so once, as soon as it can send.
  useEffect(() => {
    if (!state.startsAutomatically || !ready) return;
    patch({ startsAutomatically: false });
    void start();
  }, [state.startsAutomatically, ready]); // eslint-disable-line react-hooks/exhaustive-deps
  const start = async () => {
    if (!workstationId || starting) return;
    setStarting(true);
    const ok = await startSession(workstationId, workspaceId, state);
    setStarting(false);
    if (ok) newComposers.set((s) => ({ byKey: Object.fromEntries(Object.entries(s.byKey).filter(([k]) => k !== `new:${tabId}`)) }));
  };
  return (
    <div className={styles.home} data-testid="new-session">
      <div className={styles.compose}>
        <h1>{t.startASession}</h1>
        <div className={styles.choices}>
          <label>
            <span>{tt.kind}</span>
            <select value={state.kind ?? 'agent'} onChange={(e) => patch({ kind: e.target.value as 'agent' | 'terminal' })} data-testid="new-session-kind">
              <option value="agent">{tt.agentKind}</option>
              <option value="terminal">{tt.terminalKind}</option>
            </select>
          </label>
          {state.kind === 'terminal' && (
            <label>
              <span>{tt.program}</span>
              <select
                value={state.terminalProgram ?? 'shell'}
                onChange={(e) => patch({ terminalProgram: e.target.value as TerminalProgram })}
                data-testid="new-session-program"
              >
                <option value="shell">{tt.shellProgram}</option>
                <option value="claude">Claude Code</option>
                <option value="codex">Codex</option>
              </select>
            </label>
          )}
          <label>
            <span>Agent</span>
            <select value={state.agent} onChange={(e) => patch({ agent: e.target.value as State['agent'] })} data-testid="new-session-agent">
              <option value="claude">Claude Code</option>
              <option value="codex">Codex</option>
            </select>
            <AgentSignInEntry workspaceId={workspaceId} workstationId={workstationId} agent={state.agent} />
          </label>
          <label>
            <span>Project</span>
            <select value={state.project} onChange={(e) => patch({ project: e.target.value })} data-testid="new-session-project">
              {(projects.length ? projects : ['~']).map((p) => (
                <option key={p} value={p}>
                  {p}
                </option>
              ))}
            </select>
          </label>
        </div>
        {workstationId ? (
          <Composer
            discussionId={state.chatId}
            workstationId={workstationId}
            project={state.project}
            worktree={null}
            agent={state.agent}
            started={false}
            ownTexts={[]}
            sendLabel={t.startSession}
            canSend={ready}
            onSend={() => void start()}
            plan={state.plan}
            onTogglePlan={() => patch({ plan: !state.plan })}
            autoFocus
            workspaceId={workspaceId}
            existing={false}
          />
        ) : (
          <p className={styles.muted}>{h.loading}</p>
        )}
      </div>
      <div className={styles.grid} data-testid="home-grid">
        <ActivityCard workspaceId={workspaceId} />
        <RecentCard workspaceId={workspaceId} />
        <PullRequestsCard workspaceId={workspaceId} />
        <WorkstationCard workspaceId={workspaceId} />
        <BudgetCard workspaceId={workspaceId} />
        <WeekCard workspaceId={workspaceId} />
      </div>
    </div>
  );
}
