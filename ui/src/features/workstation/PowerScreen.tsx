// The full-window power screen over the shell while the current workspace's workstation is stopped, stopping,
// starting, updating, failed or being reached after a start; and the stop confirmation.
import { useEffect, useMemo, useState } from 'react';

import { holdShortcuts } from '../../app/commands/dispatch';
import { openWorkspaceList, powerRequests, tabs } from '../../app/shell/state';
import { useWorkspaceEntries, type WorkspaceEntry } from '../../app/shell/useEntries';
import { appStore } from '../../app/session/stores';
import { useStore } from '../../base/store';
import { isMac } from '../../core/window-kind';
import { queries } from '../../api/queries';
import { queryClient } from '../../state/query-client';
import { Button } from '../../ui-kit/Button';
import { Dialog } from '../../ui-kit/Dialog';
import {
  arrivalStore,
  beginArrival,
  checkStop,
  confirmStore,
  endArrival,
  sendLayerUpdate,
  sendStop,
  settleStart,
  settleStop,
  startWorkstation,
} from './actions';
import { agentAnswers, attach, retryConnection } from '../../app/connection';
import { arrivalKind, passesPowerScreen, powerPhase, powerSteps, powerTexts as t, sessionHostAnswered, sessionHostLateMs } from './power';
import styles from './PowerScreen.module.css';
import { RepairNotice } from './UpdateNotice';
import { updateTexts } from './update';
import { runningStates, useAttach } from './WorkstationPage';

// The current workspace's entry, kept for the workstation commands that run outside React.
export const current: { entry: WorkspaceEntry | null } = { entry: null };

export function useCurrentEntry(): WorkspaceEntry | null {
  const entries = useWorkspaceEntries();
  const workspaceId = useStore(appStore, (s) => s.workspaceId);
  return entries.find((e) => e.workspace.id === workspaceId) ?? null;
}

// The connection record with the time the agent of its workstation last answered an attach.
function useConnection() {
  const record = useStore(appStore, (s) => s.connection);
  const reportedAt = useStore(agentAnswers, (s) => (record.workstationId ? (s.reportedAt[record.workstationId] ?? null) : null));
  return useMemo(() => ({ ...record, reportedAt }), [record, reportedAt]);
}

// Follows the workstation: attaches while it runs, and begins or ends an arrival.
function useArrival(entry: WorkspaceEntry | null): void {
  const w = entry?.workstation ?? null;
  const status = entry?.status ?? 'loading';
  const connection = useConnection();
  const arrival = useStore(arrivalStore, (s) => s.arrival);
  useAttach(w?.id ?? null, status);
  useEffect(() => {
    if (!w) return;
    settleStart(w.id, status);
    settleStop(w.id, status);
    const kind = arrivalKind(status, w.restartingForUpdate);
    if (kind) beginArrival(w.id, kind);
  }, [w, status]);
  useEffect(() => {
    if (!arrival || connection.workstationId !== arrival.workstationId || connection.state !== 'connected') return;
    if (arrival.kind === 'arriving') {
      endArrival();
      tabs.openRoute({ kind: 'new_chat', workspaceId: entry!.workspace.id });
      return;
    }
    if (sessionHostAnswered(arrival, connection.reportedAt, Date.now())) {
      endArrival();
      return;
    }
    // A late session host stops holding the screen at 60 s.
    const late = setTimeout(() => arrivalStore.set({ arrival: { ...arrival } }), arrival.startedAt + sessionHostLateMs - Date.now());
    return () => clearTimeout(late);
  }, [arrival, connection, entry]);
}

export function StopConfirmation() {
  const pending = useStore(confirmStore, (s) => s.pending);
  if (!pending) return null;
  const close = () => confirmStore.set({ pending: null });
  const update = pending.action === 'update';
  return (
    <Dialog
      title={update ? updateTexts.confirmTitle : t.confirmTitle}
      onClose={close}
      actions={
        <>
          <Button onClick={close}>{t.cancel}</Button>
          <Button
            tone="danger"
            onClick={() => {
              close();
              void (update ? sendLayerUpdate : sendStop)(pending.workstationId);
            }}
          >
            {update ? updateTexts.restartToUpdate : t.confirmButton}
          </Button>
        </>
      }
    >
      {pending.body}
    </Dialog>
  );
}

// "Check status again": the workstation is read again and, when it runs, the core is asked to dial at once
// (forgetting a refusal it remembers from while the workstation was down) and the window attaches again.
async function checkAndAttach(id: string): Promise<void> {
  const detail = await queryClient.fetchQuery({ ...queries.workstation(id), staleTime: 0 }).catch(() => null);
  if (detail && runningStates.includes(detail.state) && appStore.get().connection.state !== 'connecting') {
    if (appStore.get().connection.workstationId !== id) await attach(id);
    else await retryConnection(true);
  }
}

export function PowerScreen() {
  const entry = useCurrentEntry();
  current.entry = entry;
  useArrival(entry);
  const requests = useStore(powerRequests, (s) => s);
  const arrival = useStore(arrivalStore, (s) => s.arrival);
  const connection = useConnection();
  const [now, setNow] = useState(Date.now());
  useEffect(() => setNow(Date.now()), [arrival, connection]);
  const w = entry?.workstation ?? null;
  const id = w?.id ?? null;
  const stop = id ? (requests.stops[id] ?? null) : null;
  const start = id ? requests.starts[id] : undefined;
  const phase = entry
    ? powerPhase({
        status: entry.status,
        workstationId: id,
        stop,
        updatesBeforeStop: w?.updatesBeforeStop ?? false,
        restarting: w?.restartingForUpdate ?? false,
        arrival,
        connection,
        now,
      })
    : null;
  useEffect(() => {
    if (!phase) return;
    // Keys never reach the application's shortcuts; modifier combinations other than Mod+Q and Mod+W do nothing.
    const onKey = (e: KeyboardEvent) => {
      const verdict = passesPowerScreen(e, isMac);
      if (verdict === 'pass') return;
      e.stopImmediatePropagation();
      if (verdict === 'suppress') e.preventDefault();
    };
    window.addEventListener('keydown', onKey, { capture: true });
    const release = holdShortcuts();
    return () => {
      window.removeEventListener('keydown', onKey, { capture: true });
      release();
    };
  }, [phase]);
  if (!phase || !entry) return null;
  const canStart = w?.allowed_actions.includes('start') ?? false;
  const failure = phase === 'failed' || phase === 'disconnected' || phase === 'workstation_failed';
  const error =
    phase === 'failed'
      ? stop?.kind === 'uncertain'
        ? stop.message
        : null
      : phase === 'disconnected'
        ? connection.error
        : phase === 'workstation_failed'
          ? w?.statusMessage
          : null;
  const steps = powerSteps(phase, arrival, w?.updatesBeforeStop ?? false);
  const startError = phase === 'stopped' && start?.kind === 'failed' ? start.error : null;
  const startButton = (
    <Button
      tone="primary"
      className="start"
      disabled={!canStart}
      title={canStart ? undefined : t.startUnavailable}
      onClick={() => id && void startWorkstation(id)}
    >
      {t.startWorkstation}
    </Button>
  );
  const checkAgain = (
    <Button
      onClick={() => {
        if (!id) return;
        if (stop?.kind === 'uncertain') void checkStop(id);
        else void checkAndAttach(id);
      }}
    >
      {t.checkAgain}
    </Button>
  );
  const switchButton = <Button onClick={openWorkspaceList}>{t.switchWorkspace}</Button>;
  // Not while an update restarts it: it comes back by itself.
  const showsClose = phase === 'stopped' || (entry.status === 'stopping' && !stop && !w?.restartingForUpdate);
  return (
    <div className={styles.screen} role="dialog" aria-modal="true" aria-label={t.phases[phase]} data-testid="power-screen" data-phase={phase}>
      <div className="drag-strip" />
      <div className={styles.middle}>
        {!failure && phase !== 'stopped' && <span className="spinner" aria-hidden="true" />}
        <h1 className={styles.title}>{t.phases[phase]}</h1>
        <p className={styles.sub}>{failure ? error || t.checkConnection : (w?.name ?? entry.workspace.name)}</p>
        {startError && (
          <p className={styles.error} role="alert">
            {startError}
          </p>
        )}
        {steps.length > 0 && (
          <ol className={styles.steps}>
            {steps.map((s, i) => (
              <li key={s.label} data-state={s.done ? 'done' : i === steps.findIndex((x) => !x.done) ? 'current' : 'next'}>
                {s.label}
              </li>
            ))}
          </ol>
        )}
        <div className={styles.actions}>
          {phase === 'stopped' && (canStart && !stop ? startButton : <p className={styles.sub}>{t.startUnavailable}</p>)}
          {phase === 'workstation_failed' && canStart && startButton}
          {phase === 'workstation_failed' && id && <RepairNotice workstationId={id} quiet />}
          {failure && checkAgain}
          {(failure || (phase === 'stopped' && !canStart)) && switchButton}
        </div>
      </div>
      <footer className={styles.footer}>
        <span>{t.product}</span>
        {showsClose && <span>{t.canClose}</span>}
      </footer>
    </div>
  );
}
