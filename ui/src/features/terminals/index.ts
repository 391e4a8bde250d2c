// The terminals feature's contributions to the shell: the session panel's terminal tabs (also shown in the main
// area by the terminal route), and the count of open terminals a workstation restart would stop.
import { contributions } from '../../app/contributions';
import { runsLanguage } from '../../app/terminals/runs';
import { sessionPanels } from '../../app/windows/session-panels';
import { ShellBlockRun } from './ShellBlockRun';
import { TerminalLabel, TerminalTab } from './TerminalTab';
import { TerminalRoute } from './TerminalRoute';
import { terminalTexts as t } from './texts';

contributions.panelKinds.add('terminal', { title: t.title, View: TerminalTab, Label: TerminalLabel });
contributions.routes.add('terminal', { View: TerminalRoute });
// Run under the shell blocks (and the blocks without a language) of an agent's answer.
contributions.shellBlockActions.add('run', {
  order: 0,
  offers: runsLanguage,
  View: ShellBlockRun,
});

// A workstation's open terminals: the terminal tabs of its session panels.
contributions.workloads.add('terminals', {
  count: (workstationId) => ({
    runningChats: 0,
    terminals: Object.entries(sessionPanels.get().panels)
      .filter(([panelId]) => panelId.startsWith(`${workstationId}:`))
      .reduce((n, [, panel]) => n + panel.tabs.filter((tab) => tab.kind === 'terminal').length, 0),
  }),
});
