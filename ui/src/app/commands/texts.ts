// The command palette's and the shortcut rebinding's texts.
export const paletteTexts = {
  title: 'Search everything',
  search: 'Search',
  all: 'All',
  sessions: 'Sessions',
  commands: 'Commands',
  recent: 'Recent',
  move: 'Move',
  open: 'Open',
  noResults: (search: string) => `No results for “${search}”`,
  untitled: 'Session',
};

export const shortcutTexts = {
  heading: 'Shortcuts',
  search: 'Search',
  reserved: 'Reserved',
  usedBy: (title: string) => `Used by ${title}`,
  reset: 'Reset shortcut',
  listening: 'Press keys…',
  none: 'None',
};
