// The workstation feature's contributions: the workstation route, the power screen over the shell with its stop
// confirmation, the sidebar's workstation button, and the commands workstation.start and workstation.stop.
import { queries } from '../../api/queries';
import { fixedCommand } from '../../app/commands/table';
import { contributions } from '../../app/contributions';
import { isDesktop, windowKind } from '../../core/window-kind';
import { queryClient } from '../../state/query-client';
import { requestStop, startWorkstation } from './actions';
import { current, PowerScreen, StopConfirmation } from './PowerScreen';
import { WorkstationButton } from './WorkstationButton';
import { WorkstationPage } from './WorkstationPage';
import { followReminders } from './update';

contributions.routes.add('workstation', { View: WorkstationPage });
contributions.overlays.add('power-screen', { order: 10, View: PowerScreen });
contributions.overlays.add('stop-confirmation', { order: 11, View: StopConfirmation });
contributions.sidebarFooter.add('workstation-button', { order: 50, View: WorkstationButton });
// The update reminders come due in the main window only, so each shows once.
const nameOf = (id: string) => queryClient.getQueryData(queries.workstation(id).queryKey)?.name ?? 'your workstation';
if (isDesktop && windowKind === 'main') contributions.services.add('workstation-update-reminders', { start: () => followReminders(nameOf) });

const allowed = (action: string) => current.entry?.workstation?.allowed_actions.includes(action) ?? false;

contributions.commands.register('workstation', [
  fixedCommand(
    'workstation.start',
    () => {
      const id = current.entry?.workstation?.id;
      if (id) void startWorkstation(id);
    },
    () => allowed('start') && current.entry?.status === 'stopped',
  ),
  fixedCommand(
    'workstation.stop',
    () => {
      const id = current.entry?.workstation?.id;
      if (id) requestStop(id);
    },
    () => allowed('stop') && current.entry?.status === 'running',
  ),
]);
