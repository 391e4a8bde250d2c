// The member's workstation in the current workspace: what it is, and how the window's connection to it stands.
import { useQuery } from '@tanstack/react-query';
import { useEffect, useState, useSyncExternalStore, type ComponentType } from 'react';
import { z } from 'zod';

import { offlineNotice } from '../../api/offline';
import { queries } from '../../api/queries';
import { callRoute, routes, type WorkstationAnswer } from '../../api/routes';
import { contributions } from '../../app/contributions';
import { persistedStore, withNewest } from '../../state/persisted';
import { queryClient } from '../../state/query-client';
import { storageKeys } from '../../state/storage-keys';
import { cards, metricsEveryMs, metricsSchema, nearest, p95, samplesOf, segments, usageRanges, usageSchema, warnPercent, type Sample, type UsageRange } from './usage';
import { detailRefreshMs, useWorkspaceWorkstations } from '../../app/session/presence';
import { appStore } from '../../app/session/stores';
import { useStore } from '../../base/store';
import { failureMessage } from '../../core/failures';
import { Button } from '../../ui-kit/Button';
import { attach, attachesHere, followConnection, resetConnection, retryConnection } from '../../app/connection';
import { workstationTexts as t } from './texts';
import styles from './WorkstationPage.module.css';
import { WorkstationTools } from './WorkstationTools';
import { ConnectionStrip } from '../../app/discussions/ConnectionStrip';
import { ArchivedTable, useArchivedCount, useWorktreeCount, worktreeTexts, WorktreeTable } from '../../app/discussions/WorkstationTables';
import { CriticalRestart, RepairNotice } from './UpdateNotice';
import { attachStep } from './power';
import type { WorkspaceStatus } from '../../app/shell/entries';

function useOwnWorkstation() {
  const workspaceId = useStore(appStore, (s) => (s.phase === 'signed_in' ? s.workspaceId : null));
  const userId = useStore(appStore, (s) => s.me?.user.id ?? null);
  const list = useWorkspaceWorkstations(workspaceId);
  const id = list.data?.members.find((m) => m.user_id === userId)?.workstation?.id ?? null;
  const detail = useQuery({ ...queries.workstation(id), refetchInterval: (q) => detailRefreshMs(q.state.data) });
  return { list, id, detail, workspaceId };
}

// The states of the running group; RUNNING is only ever a desired state, never one a workstation reports.
export const runningStates: readonly string[] = ['READY', 'UPDATING'];

// Follows the connection of the current workspace's workstation, called once per window by the power screen, which
// is always mounted: attaches while it runs, and forgets it once it doesn't (attachStep).
export function useAttach(workstationId: string | null, status: WorkspaceStatus) {
  const following = useStore(appStore, (s) => s.connection.workstationId);
  const step = attachStep(status, workstationId, following);
  useEffect(() => {
    if (!attachesHere()) return;
    void followConnection();
    if (step === 'attach' && workstationId !== null) void attach(workstationId);
    else if (step === 'reset') resetConnection();
  }, [step, workstationId]);
}

// One banner at most: the service offline, else while the workstation runs its reconnect or failure.
function Banner() {
  const { state, error } = useStore(appStore, (s) => s.connection);
  const offline = useStore(offlineNotice, (s) => s.offline);
  if (offline)
    return (
      <div className={`${styles.banner} ${styles.error}`} role="alert">
        <span>{offline}</span>
        <Button onClick={() => void queryClient.refetchQueries()}>{t.retry}</Button>
      </div>
    );
  if (state === 'reconnecting')
    return (
      <div className={`${styles.banner} ${styles.warn}`} role="status">
        <span>{t.reconnecting}</span>
        <Button onClick={() => void retryConnection(false)}>{t.retryNow}</Button>
      </div>
    );
  if (state === 'failed')
    return (
      <div className={`${styles.banner} ${styles.error}`} role="alert">
        <span>{t.couldNotConnect(error)}</span>
        <Button onClick={() => void retryConnection(true)}>{t.retry}</Button>
      </div>
    );
  return null;
}

// The tab each workstation's page shows, kept in local storage; a stored tab the page doesn't offer is resources.
const pageTabs = persistedStore<{ selectedTabs: Record<string, string> }>({
  key: storageKeys.workstationPageTabs,
  schema: z.object({ selectedTabs: z.record(z.string()) }).partial(),
  defaults: { selectedTabs: {} },
  bounds: { selectedTabs: 200 },
});

type PageTab = { id: string; title: string; count: number | null; View: ComponentType<{ workstationId: string }> };

function TabCount(props: { hook?: (w: string) => number | null; workstationId: string; onCount: (n: number | null) => void }) {
  const n = props.hook ? props.hook(props.workstationId) : null;
  useEffect(() => props.onCount(n), [n]);
  return null;
}

function Tabs(props: { workstationId: string; workstation: WorkstationAnswer }) {
  const { workstationId } = props;
  const contributed = useSyncExternalStore(contributions.workstationTabs.subscribe, contributions.workstationTabs.list);
  const [counts, setCounts] = useState<Record<string, number | null>>({});
  const worktrees = useWorktreeCount(workstationId);
  const archived = useArchivedCount(workstationId);
  const list: PageTab[] = [
    { id: 'resources', title: t.resources, count: null, View: () => null },
    { id: 'worktrees', title: worktreeTexts.worktrees, count: worktrees, View: WorktreeTable },
    { id: 'archived', title: worktreeTexts.archived, count: archived, View: ArchivedTable },
    ...[...contributed].sort((a, b) => a.order - b.order).map((c) => ({ id: c.id, title: c.title, count: counts[c.id] ?? null, View: c.View })),
  ];
  const stored = useStore(pageTabs, (s) => s.selectedTabs[workstationId]);
  const selected = list.find((tab) => tab.id === stored) ?? list[0]!;
  function choose(id: string) {
    pageTabs.set((s) => ({ selectedTabs: withNewest(s.selectedTabs, workstationId, id, 200) }));
  }
  return (
    <>
      {contributed.map((c) => (
        <TabCount key={c.id} hook={c.useCount} workstationId={workstationId} onCount={(n) => setCounts((m) => (m[c.id] === n ? m : { ...m, [c.id]: n }))} />
      ))}
      <nav className={styles.tabs} role="tablist" data-testid="workstation-tabs">
        {list.map((tab) => (
          <button key={tab.id} type="button" role="tab" data-tab={tab.id} aria-selected={tab.id === selected.id} onClick={() => choose(tab.id)}>
            {tab.title}
            {tab.count !== null && <span className={styles.count}>{tab.count}</span>}
          </button>
        ))}
      </nav>
      <section role="tabpanel" data-testid={`workstation-tab-${selected.id}`}>
        {selected.id === 'resources' ? (
          <Resources workstation={props.workstation} onArchive={() => choose('worktrees')} />
        ) : (
          <selected.View workstationId={workstationId} />
        )}
      </section>
    </>
  );
}

function Chart(props: { samples: Sample[]; stepMs: number; from: number; to: number }) {
  const { samples, stepMs, from, to } = props;
  const [hover, setHover] = useState<Sample | null>(null);
  const w = 640;
  const h = 160;
  const x = (at: number) => ((at - from) / Math.max(1, to - from)) * w;
  const y = (p: number) => h - (Math.max(0, Math.min(100, p)) / 100) * h;
  const lines: [keyof Omit<Sample, 'at'>, string][] = [
    ['cpu', 'var(--color-accent, #3a7)'],
    ['memory', 'var(--color-warn, #c80)'],
    ['disk', 'var(--color-ink-2, #888)'],
  ];
  return (
    <svg
      className={styles.chart}
      viewBox={`0 0 ${w} ${h}`}
      role="img"
      aria-label={t.usage}
      data-testid="usage-chart"
      onMouseMove={(e) => {
        const box = e.currentTarget.getBoundingClientRect();
        setHover(nearest(samples, from + ((e.clientX - box.left) / box.width) * (to - from)));
      }}
      onMouseLeave={() => setHover(null)}
    >
      {[25, 50, 75, 100].map((g) => (
        <line key={g} x1={0} x2={w} y1={y(g)} y2={y(g)} className={styles.grid} />
      ))}
      <line x1={0} x2={w} y1={y(warnPercent)} y2={y(warnPercent)} className={styles.warnLine} strokeDasharray="6 4" data-testid="warn-line" />
      {lines.map(([key, colour]) =>
        segments(samples, stepMs).map((seg, i) => (
          <polyline key={`${key}-${i}`} fill="none" stroke={colour} strokeWidth={1.5} points={seg.map((s) => `${x(s.at)},${y(s[key])}`).join(' ')} data-segment={key} />
        )),
      )}
      {hover && (
        <g>
          <line x1={x(hover.at)} x2={x(hover.at)} y1={0} y2={h} className={styles.grid} />
          <text x={Math.min(w - 150, x(hover.at) + 6)} y={14} className={styles.hoverText}>
            {`CPU ${hover.cpu}% · Mem ${hover.memory}% · Disk ${hover.disk}%`}
          </text>
        </g>
      )}
    </svg>
  );
}

const rangeMs: Record<UsageRange, number> = { '1h': 3_600_000, '24h': 86_400_000, '7d': 604_800_000 };

function Resources(props: { workstation: WorkstationAnswer; onArchive: () => void }) {
  const w = props.workstation;
  const ready = w.state === 'READY';
  const metrics = useQuery({
    queryKey: ['workstation-metrics', w.id],
    queryFn: async () => metricsSchema.parse(await callRoute(routes.workstationMetrics, [w.id])),
    enabled: ready,
    refetchInterval: ready ? metricsEveryMs : false,
  });
  const [range, setRange] = useState<UsageRange>('24h');
  const usage = useQuery({
    queryKey: ['workstation-usage', w.id, range],
    queryFn: async () => usageSchema.parse(await callRoute(routes.workstationUsageHistory, [w.id], { query: { range } })),
  });
  const c = cards(ready ? metrics.data : undefined, w.cpu, w.memory_gib, w.disk_gib);
  const versions = (w as Record<string, unknown>).versions as Record<string, unknown> | undefined;
  const version = (key: string) => (typeof versions?.[key] === 'string' ? (versions[key] as string) : t.notReported);
  const samples = usage.data ? samplesOf(usage.data) : [];
  const to = Date.now();
  const stat = (label: string, value: number, unit = '%') => (
    <div className={styles.stat} data-high={value > warnPercent}>
      <span className={styles.muted}>{label}</span> <strong>{`${value}${unit}`}</strong>
    </div>
  );
  const last = samples.at(-1);
  return (
    <div className={styles.resources} data-testid="resources">
      <dl className={styles.facts}>
        {[
          [t.agent, version('agent')],
          [t.vmLayer, version('vm_layer')],
          [t.environmentImage, version('environment_image')],
        ].map(([name, value]) => (
          <div key={name} className={styles.fact}>
            <dt>{name}</dt>
            <dd>{value}</dd>
          </div>
        ))}
      </dl>
      <dl className={styles.facts}>
        {[
          [t.cpu, c.cpu],
          [t.memory, c.memory],
          [t.disk, c.disk],
        ]
          .filter((r): r is [string, string] => r[1] !== null)
          .map(([name, value]) => (
            <div key={name} className={styles.fact} data-card={name}>
              <dt>{name}</dt>
              <dd>{value}</dd>
            </div>
          ))}
      </dl>
      <section>
        <header className={styles.usageHeader}>
          <h2>{t.usage}</h2>
          {usageRanges.map((r) => (
            <button key={r} type="button" className={styles.range} aria-pressed={r === range} onClick={() => setRange(r)}>
              {r}
            </button>
          ))}
        </header>
        {usage.status === 'error' ? (
          <p role="alert">{failureMessage(usage.error)}</p>
        ) : samples.length === 0 ? (
          <p className={styles.muted}>{usage.status === 'pending' ? t.loading : t.noUsage}</p>
        ) : (
          <>
            <Chart samples={samples} stepMs={usage.data!.step_seconds * 1000} from={to - rangeMs[range]} to={to} />
            <div className={styles.stats}>
              {stat(`CPU ${t.now}`, last!.cpu)}
              {stat(`CPU ${t.p95}`, p95(samples.map((s) => s.cpu)))}
              {stat(`${t.memory} ${t.now}`, last!.memory)}
              {stat(`${t.memory} ${t.peak}`, Math.max(...samples.map((s) => s.memory)))}
              {ready && metrics.data && stat(`${t.disk} ${t.used}`, Math.round((metrics.data.disk_total_gib - metrics.data.disk_free_gib) * 10) / 10, ' GiB')}
              {ready && metrics.data && stat(`${t.disk} ${t.free}`, Math.round(metrics.data.disk_free_gib * 10) / 10, ' GiB')}
            </div>
          </>
        )}
        {c.diskPercent !== null && c.diskPercent > warnPercent && (
          <footer className={styles.diskNote}>
            <span>{t.diskFull}</span>
            <Button onClick={props.onArchive}>{t.archiveWorktrees}</Button>
          </footer>
        )}
      </section>
    </div>
  );
}

export function WorkstationPage() {
  const { list, id, detail, workspaceId } = useOwnWorkstation();
  const record = useStore(appStore, (s) => s.connection);
  const state = record.workstationId === id ? record.state : 'idle';
  let body;
  if (list.status === 'error') body = <p role="alert">{failureMessage(list.error)}</p>;
  else if (list.status === 'pending') body = <p className={styles.muted}>{t.loading}</p>;
  else if (id === null) body = <p className={styles.muted}>{t.noWorkstation}</p>;
  else if (detail.status === 'error') body = <p role="alert">{failureMessage(detail.error)}</p>;
  else if (detail.status === 'pending') body = <p className={styles.muted}>{t.loading}</p>;
  else body = <Tabs workstationId={detail.data.id} workstation={detail.data} />;
  return (
    <section className={styles.page} data-testid="workstation-page" data-connection={state}>
      <header className={styles.header}>
        <h1>{detail.data?.name ?? t.title}</h1>
        {detail.data && (
          <span className={styles.muted} data-testid="workstation-status">
            {[typeof detail.data.region === 'string' ? detail.data.region : null, detail.data.state].filter(Boolean).join(' · ')}
          </span>
        )}
        {id !== null && (
          <span className={styles.state} data-state={state} data-testid="connection-state">
            <span className={styles.dot} aria-hidden="true" />
            {t.states[state]}
          </span>
        )}
      </header>
      {record.workstationId === id && <Banner />}
      {id !== null && <ConnectionStrip workstationId={id} />}
      {id !== null && <CriticalRestart workstationId={id} />}
      {id !== null && <RepairNotice workstationId={id} />}
      {body}
      {id !== null && state === 'connected' && workspaceId !== null && (
        <WorkstationTools workspaceId={workspaceId} workstationId={id} />
      )}
    </section>
  );
}
