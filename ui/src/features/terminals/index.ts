// The terminals feature's contributions to the shell: the session panel's terminal tabs, and the split commands,
// which act on the terminal that has the focus.
import { contributions } from '../../app/contributions';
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
