// The sidebar's workstation button: its state at a glance, and a menu to open its page or stop it; while a
// VM-layer update is on offer, a dot beside it opens the update's popover.
import { useCallback, useState } from 'react';

import { statusLabels } from '../../app/shell/entries';
import { tabs } from '../../app/shell/state';
import { Menu } from '../../ui-kit/Menu';
import { requestStop } from './actions';
import { powerTexts as t } from './power';
import { useCurrentEntry } from './PowerScreen';
import { UpdatePopover, useOffer } from './UpdateNotice';
import { updateTexts } from './update';
import styles from './WorkstationPage.module.css';

export function WorkstationButton() {
  const entry = useCurrentEntry();
  const w = entry?.workstation ?? null;
  const { offer, choice } = useOffer(w?.id ?? null);
  const [open, setOpen] = useState(false);
  const close = useCallback(() => setOpen(false), []);
  if (!entry) return null;
  const label = statusLabels[entry.status];
  const canStop = w?.allowed_actions.includes('stop') ?? false;
  return (
    <span className={styles.buttonHost} data-testid="workstation-button" data-status={entry.status} data-update={offer?.offer}>
      <Menu
        label={<span title={label.label}>▣</span>}
        title={`${w?.name ?? t.open} · ${label.label}`}
        above
        items={[
          { id: 'open', label: t.open, run: () => tabs.openRoute({ kind: 'workstation', workspaceId: entry.workspace.id }) },
          {
            id: 'stop',
            label: canStop ? t.stop : t.stopUnavailable,
            disabled: !canStop || entry.status !== 'running',
            run: () => w && requestStop(w.id),
          },
        ]}
      />
      {w && offer && (
        <button
          type="button"
          className={styles.updateDot}
          title={updateTexts.updateAvailable}
          aria-label={updateTexts.updateAvailable}
          aria-haspopup="dialog"
          aria-expanded={open}
          data-testid="update-button"
          onClick={() => setOpen((o) => !o)}
        />
      )}
      {w && offer && open && (
        <UpdatePopover workstationId={w.id} name={w.name ?? t.open} workspaceId={entry.workspace.id} offer={offer} choice={choice} onClose={close} />
      )}
    </span>
  );
}
