// Every text of the panel windows.
export const windowTexts = {
  moveBack: 'Move back',
  openInAnotherWindow: 'This panel is open in another window',
  focusWindow: 'Focus window',
  moveToNewWindow: 'Move to new window',
  noTabs: 'Nothing of this panel is shown here any more.',
} as const;

export const tabKindLabels: Record<string, string> = {
  files: 'Files',
  search: 'Search',
  terminal: 'Terminal',
  changes: 'Changes',
  checks: 'Checks',
  previews: 'Previews',
  processes: 'Processes',
  database: 'Databases',
  agents: 'Agents',
  task: 'Task',
};
