// The commands with fixed identifiers: their titles, groups, default keys and search words, declared once. A view
// that offers one of them registers it by identifier with `fixedCommand` and gives only what it does.
import type { Command } from './registry';

type Fixed = { title: string; group: string; keys?: string; keywords?: string };

export const fixedCommands = {
  'agent.fast-mode': { title: 'Toggle fast mode', group: 'Agent', keys: 'mod+shift+e' },
  'app.settings': { title: 'Open settings', group: 'View', keys: 'mod+,' },
  'editor.add-selection': { title: 'Add selection to session', group: 'Agent', keys: 'mod+l', keywords: 'ask agent line comment' },
  'editor.save': { title: 'Save file', group: 'Editor', keys: 'mod+s' },
  'files.open': { title: 'Go to file', group: 'Go', keys: 'mod+p' },
  'find.open': { title: 'Find', group: 'Search', keys: 'mod+f' },
  'find.in-files': { title: 'Find in files', group: 'Search', keys: 'mod+shift+f', keywords: 'search grep text' },
  'find.match-case': { title: 'Toggle match case', group: 'Search', keys: 'alt+mod+c' },
  'find.regex': { title: 'Toggle regular expression', group: 'Search', keys: 'alt+mod+r' },
  'find.replace-in-files': { title: 'Replace in files', group: 'Search', keys: 'mod+shift+h' },
  'find.symbol': { title: 'Go to symbol in workspace', group: 'Go', keywords: 'symbol definition function type' },
  'find.whole-word': { title: 'Toggle whole word', group: 'Search', keys: 'alt+mod+w' },
  'history.back': { title: 'Go back', group: 'Go', keys: 'mod+[' },
  'history.forward': { title: 'Go forward', group: 'Go', keys: 'mod+]' },
  'home.open': { title: 'Open overview', group: 'Go', keys: 'mod+0' },
  'palette.open': { title: 'Search everything', group: 'Go', keys: 'mod+k' },
  'panel.files': { title: 'Toggle files in panel', group: 'View', keys: 'mod+e' },
  'panel.terminal': { title: 'Toggle terminal in panel', group: 'Terminal', keys: 'mod+j' },
  'section.sessions': { title: 'Show sessions', group: 'Go' },
  'section.workstation': { title: 'Show workstation', group: 'Go' },
  'section.previews': { title: 'Show previews', group: 'Go' },
  'section.tasks': { title: 'Show tasks', group: 'Go' },
  'session.new': { title: 'New session', group: 'Session', keys: 'mod+n' },
  'session.rename': { title: 'Rename session', group: 'Session', keys: 'f2' },
  'tab.close': { title: 'Close tab', group: 'View', keys: 'mod+w' },
  'tab.new': { title: 'New tab', group: 'View', keys: 'mod+t' },
  'tab.reopen-closed': { title: 'Reopen closed tab', group: 'View', keys: 'mod+shift+t' },
  'terminal.new-tab': { title: 'New terminal tab', group: 'Terminal', keys: 'alt+mod+t' },
  'terminal.split-down': { title: 'Split terminal down', group: 'Terminal' },
  'terminal.split-right': { title: 'Split terminal right', group: 'Terminal' },
  'turn.next': { title: 'Next turn', group: 'Session', keys: 'alt+arrowdown' },
  'turn.previous': { title: 'Previous turn', group: 'Session', keys: 'alt+arrowup' },
  'view.panel': { title: 'Toggle panel', group: 'View', keys: 'mod+i' },
  'view.sidebar': { title: 'Toggle sidebar', group: 'View', keys: 'mod+b' },
  'workspace.notice': { title: 'View workspace notice', group: 'View', keywords: 'managed organization policy' },
  'workspace.switch': { title: 'Switch workspace', group: 'Go', keys: 'mod+shift+o' },
  'workstation.copy-ssh': { title: 'Copy SSH command', group: 'Workstation' },
  'workstation.start': { title: 'Start workstation', group: 'Workstation' },
  'workstation.stop': { title: 'Stop workstation', group: 'Workstation' },
} as const satisfies Record<string, Fixed>;

export type FixedCommandId = keyof typeof fixedCommands;

// A fixed command with what it does; `available` keeps it out of the list and the keys while it says no.
export function fixedCommand(id: FixedCommandId, run: () => void, available?: () => boolean): Command {
  const f: Fixed = fixedCommands[id];
  return { id, title: f.title, group: f.group, keys: f.keys, keywords: f.keywords, run, available };
}
