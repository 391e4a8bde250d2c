// The settings screen's texts.
export const settingsTexts = {
  back: 'Back to app',
  search: 'Search',
  groups: ['Workstation', 'Personal'],
  shortcuts: 'Keyboard shortcuts',
  personal: 'Personal',
};
