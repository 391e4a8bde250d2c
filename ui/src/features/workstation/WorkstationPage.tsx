// The member's workstation in the current workspace: what it is, and how the window's connection to it stands.
import { useQuery } from '@tanstack/react-query';
import { useEffect } from 'react';

import { queries } from '../../api/queries';
import type { WorkstationAnswer } from '../../api/routes';
import { detailRefreshMs, useWorkspaceWorkstations } from '../../app/session/presence';
import { appStore } from '../../app/session/stores';
import { useStore } from '../../base/store';
import { failureMessage } from '../../core/failures';
import { Button } from '../../ui-kit/Button';
import { attach, attachesHere, connectionStore, followConnection, resetConnection, retryConnection } from './connection';
import { workstationTexts as t } from './texts';
import styles from './WorkstationPage.module.css';

function useOwnWorkstation() {
  const workspaceId = useStore(appStore, (s) => (s.phase === 'signed_in' ? s.workspaceId : null));
  const userId = useStore(appStore, (s) => s.me?.user.id ?? null);
  const list = useWorkspaceWorkstations(workspaceId);
  const id = list.data?.members.find((m) => m.user_id === userId)?.workstation?.id ?? null;
  const detail = useQuery({ ...queries.workstation(id), refetchInterval: (q) => detailRefreshMs(q.state.data) });
  return { list, id, detail };
}

// The states of the running group; RUNNING is only ever a desired state, never one a workstation reports.
const runningStates: readonly string[] = ['READY', 'UPDATING'];

// Attaches while the workstation runs and the record follows another one; forgets it once it stops running.
function useAttach(workstation: WorkstationAnswer | undefined) {
  const following = useStore(connectionStore, (s) => s.workstationId);
  const running = runningStates.includes(workstation?.state ?? '');
  const id = workstation?.id ?? null;
  useEffect(() => {
    if (!attachesHere) return;
    void followConnection();
    if (id !== null && running && following !== id) void attach(id);
    else if (id !== null && !running && following === id) resetConnection();
  }, [id, running, following]);
}

function Banner() {
  const { state, error } = useStore(connectionStore, (s) => s);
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

function Facts(props: { workstation: WorkstationAnswer }) {
  const w = props.workstation;
  const rows: [string, string | null][] = [
    [t.state, w.state],
    [t.cpu, w.cpu === null ? null : t.cores(w.cpu)],
    [t.memory, w.memory_gib === null ? null : t.gib(w.memory_gib)],
    [t.disk, w.disk_gib === null ? null : t.gib(w.disk_gib)],
    [t.image, w.image],
  ];
  return (
    <dl className={styles.facts}>
      {rows
        .filter((r): r is [string, string] => r[1] !== null)
        .map(([name, value]) => (
          <div key={name} className={styles.fact}>
            <dt>{name}</dt>
            <dd>{value}</dd>
          </div>
        ))}
    </dl>
  );
}

export function WorkstationPage() {
  const { list, id, detail } = useOwnWorkstation();
  useAttach(detail.data);
  const record = useStore(connectionStore, (s) => s);
  const state = record.workstationId === id ? record.state : 'idle';
  let body;
  if (list.status === 'error') body = <p role="alert">{failureMessage(list.error)}</p>;
  else if (list.status === 'pending') body = <p className={styles.muted}>{t.loading}</p>;
  else if (id === null) body = <p className={styles.muted}>{t.noWorkstation}</p>;
  else if (detail.status === 'error') body = <p role="alert">{failureMessage(detail.error)}</p>;
  else if (detail.status === 'pending') body = <p className={styles.muted}>{t.loading}</p>;
  else body = <Facts workstation={detail.data} />;
  return (
    <section className={styles.page} data-testid="workstation-page" data-connection={state}>
      <header className={styles.header}>
        <h1>{detail.data?.name ?? t.title}</h1>
        {id !== null && (
          <span className={styles.state} data-state={state} data-testid="connection-state">
            <span className={styles.dot} aria-hidden="true" />
            {t.states[state]}
          </span>
        )}
      </header>
      {record.workstationId === id && <Banner />}
      {body}
    </section>
  );
}
