// The VM-layer update notice of the sidebar's workstation button (its popover and the member's choices), the
// critical restart on the workstation page, and "Repair" for a failed workstation.
import { useQuery } from '@tanstack/react-query';
import { useEffect, useRef } from 'react';

import { queries } from '../../api/queries';
import { tabs } from '../../app/shell/state';
import { useStore } from '../../base/store';
import { Button } from '../../ui-kit/Button';
import { repairing, repairWorkstation, requestLayerUpdate } from './actions';
import { choiceFor, offerOf, reminders, remindLater, repairOf, updateTexts as t, updateWhenIdle, type Offer } from './update';
import styles from './WorkstationPage.module.css';

// The offer of the workstation's detail (the shared query the shell already polls), with the member's choice.
export function useOffer(workstationId: string | null): { offer: Offer | null; choice: ReturnType<typeof choiceFor> } {
  const detail = useQuery({ ...queries.workstation(workstationId), enabled: workstationId !== null });
  const offer = workstationId ? offerOf(detail.data as Record<string, unknown> | undefined) : null;
  useStore(reminders, (s) => s.reminders);
  const choice = workstationId && offer ? choiceFor(workstationId, offer) : null;
  return { offer, choice };
}

export function UpdatePopover(props: { workstationId: string; name: string; workspaceId: string; offer: Offer; choice: ReturnType<typeof choiceFor>; onClose: () => void }) {
  const { workstationId, name, offer, choice, onClose } = props;
  const root = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const away = (e: PointerEvent) => {
      if (!root.current?.contains(e.target as Node) && !(e.target as Element).closest?.('[data-testid=update-button]')) onClose();
    };
    const escape = (e: KeyboardEvent) => e.key === 'Escape' && onClose();
    document.addEventListener('pointerdown', away, { capture: true });
    document.addEventListener('keydown', escape);
    root.current?.querySelector<HTMLButtonElement>('button')?.focus();
    return () => {
      document.removeEventListener('pointerdown', away, { capture: true });
      document.removeEventListener('keydown', escape);
    };
  }, [onClose]);
  const act = (run: () => void) => () => {
    onClose();
    run();
  };
  const waiting = choice?.choice === 'idle';
  return (
    <div className={styles.popover} ref={root} role="dialog" aria-label={t.title(name)} data-testid="update-popover">
      <strong>{t.title(name)}</strong>
      <p>{t.install(offer.version)}</p>
      {offer.critical && <p className={styles.critical}>{offer.critical}</p>}
      {waiting && <p className={styles.muted}>{t.waiting}</p>}
      {!offer.automatic && <p className={styles.muted}>{t.paused}</p>}
      <div className={styles.popoverActions}>
        <Button tone="primary" onClick={act(() => requestLayerUpdate(workstationId))}>
          {offer.critical ? t.restartNow : t.restartToUpdate}
        </Button>
        {offer.automatic && !waiting && <Button onClick={act(() => updateWhenIdle(workstationId, name, offer))}>{t.whenIdle}</Button>}
        {!offer.critical && <Button onClick={act(() => remindLater(workstationId, offer))}>{t.remind}</Button>}
        <Button tone="quiet" onClick={act(() => tabs.openRoute({ kind: 'workstation', workspaceId: props.workspaceId }))}>
          {t.details}
        </Button>
      </div>
    </div>
  );
}

// The page's critical restart: its message and "Restart now", while an update is on offer.
export function CriticalRestart(props: { workstationId: string }) {
  const { offer } = useOffer(props.workstationId);
  if (!offer?.critical) return null;
  return (
    <div className={`${styles.banner} ${styles.warn}`} role="alert" data-testid="critical-restart">
      <span>{offer.critical}</span>
      <Button tone="primary" onClick={() => requestLayerUpdate(props.workstationId)}>
        {t.restartNow}
      </Button>
    </div>
  );
}

// A failed workstation the service can repair: why it failed (`quiet` leaves out the status message the power
// screen already shows) and "Repair".
export function RepairNotice(props: { workstationId: string; quiet?: boolean }) {
  const detail = useQuery({ ...queries.workstation(props.workstationId) });
  const busy = useStore(repairing, (s) => s.ids.has(props.workstationId));
  const data = detail.data as Record<string, unknown> | undefined;
  const repair = repairOf(data);
  if (!repair) return null;
  const text = props.quiet && repair.text === data?.status_message ? null : repair.text;
  return (
    <div className={props.quiet ? styles.repairQuiet : `${styles.banner} ${styles.error}`} role="alert" data-testid="repair-notice">
      {text && <span>{text}</span>}
      <Button tone="primary" disabled={busy} onClick={() => void repairWorkstation(props.workstationId)}>
        {busy ? t.repairing : t.repair}
      </Button>
    </div>
  );
}

