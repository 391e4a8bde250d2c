// The terminals feature's contributions to the shell: the session panel's terminal tabs (also shown in the main
// area by the terminal route), and the count of open terminals a workstation restart would stop.
import { fixedCommand } from '../../app/commands/table';
import { contributions } from '../../app/contributions';
import { findChat } from '../../app/discussions/store';
import { tabs } from '../../app/shell/state';
import { runsLanguage } from '../../app/terminals/runs';
import { sessionPanels } from '../../app/windows/session-panels';
import { openTerminalChooser, TerminalChooser } from './Chooser';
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

// "New terminal tab" (Alt+Mod+T) asks what the new terminal runs, for the discussion on screen.
const shownChat = (): string | null => {
  if (tabs.store.get().isOverviewOpen) return null;
  const route = tabs.activeTab()?.route;
  const chatId = route?.kind === 'chat' || route?.kind === 'terminal' ? route.chatId : null;
  return chatId && findChat(chatId) ? chatId : null;
};
contributions.commands.register('terminals', [
  fixedCommand(
    'terminal.new-tab',
    () => {
      const chatId = shownChat();
      if (chatId) openTerminalChooser(chatId);
    },
    () => shownChat() !== null,
  ),
]);
contributions.overlays.add('terminal-chooser', { order: 50, View: TerminalChooser });
