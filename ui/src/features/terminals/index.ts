// The terminals feature's contributions to the shell: the session panel's terminal tabs, the split commands (which
// act on the terminal that has the focus), and the count of open terminals a workstation restart would stop.
import { contributions } from '../../app/contributions';
import { sessionPanels } from '../../app/windows/session-panels';
import { focusedTerminal, TerminalLabel, TerminalTab } from './TerminalTab';
import { terminalTexts as t } from './texts';

contributions.panelKinds.add('terminal', { title: t.title, View: TerminalTab, Label: TerminalLabel });

const splitCommand = (direction: 'right' | 'down', title: string) => ({
  title,
  group: t.title,
  available: () => focusedTerminal.current?.canSplit() ?? false,
  run: () => focusedTerminal.current?.split(direction),
});
contributions.commands.add('terminal.splitRight', splitCommand('right', t.splitRightCommand));
contributions.commands.add('terminal.splitDown', splitCommand('down', t.splitDownCommand));
// Focus-scoped: the terminal's own key handler runs them only while one of its panes has the focus.
contributions.keyBindings.add('terminal.splitRight', { keys: 'Ctrl+Alt+D', command: 'terminal.splitRight' });
contributions.keyBindings.add('terminal.splitDown', { keys: 'Ctrl+Shift+Alt+D', command: 'terminal.splitDown' });

// A workstation's open terminals: the terminal tabs of its session panels.
contributions.workloads.add('terminals', {
  count: (workstationId) => ({
    runningChats: 0,
    terminals: Object.entries(sessionPanels.get().panels)
      .filter(([panelId]) => panelId.startsWith(`${workstationId}:`))
      .reduce((n, [, panel]) => n + panel.tabs.filter((tab) => tab.kind === 'terminal').length, 0),
  }),
});
