// The sidebar's workstation button: its state at a glance, and a menu to open its page or stop it.
import { statusLabels } from '../../app/shell/entries';
import { tabs } from '../../app/shell/state';
import { Menu } from '../../ui-kit/Menu';
import { requestStop } from './actions';
import { powerTexts as t } from './power';
import { useCurrentEntry } from './PowerScreen';

export function WorkstationButton() {
  const entry = useCurrentEntry();
  const w = entry?.workstation ?? null;
  if (!entry) return null;
  const label = statusLabels[entry.status];
  const canStop = w?.allowed_actions.includes('stop') ?? false;
  return (
    <span data-testid="workstation-button" data-status={entry.status}>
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
    </span>
  );
}
