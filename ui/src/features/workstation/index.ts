// The workstation feature's contributions: the workstation route, the power screen over the shell with its stop
// confirmation, the sidebar's workstation button, and the commands workstation.start and workstation.stop.
import { fixedCommand } from '../../app/commands/table';
import { contributions } from '../../app/contributions';
import { requestStop, startWorkstation } from './actions';
import { current, PowerScreen, StopConfirmation } from './PowerScreen';
import { WorkstationButton } from './WorkstationButton';
import { WorkstationPage } from './WorkstationPage';

contributions.routes.add('workstation', { View: WorkstationPage });
contributions.overlays.add('power-screen', { order: 10, View: PowerScreen });
contributions.overlays.add('stop-confirmation', { order: 11, View: StopConfirmation });
contributions.sidebarFooter.add('workstation-button', { order: 50, View: WorkstationButton });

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
