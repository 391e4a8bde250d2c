// The settings screen's texts.
export const settingsTexts = {
  back: 'Back to app',
  search: 'Search',
  groups: ['Workstation', 'Personal'],
  shortcuts: 'Keyboard shortcuts',
  personal: 'Personal',
  workstation: 'Workstation',
  agents: 'Agents',
  agentAccounts: 'Agent accounts',
  notifications: 'Notifications',
  levels: { sound: 'Sound and banner', banner: 'Banner only', on: 'On', off: 'Off' },
};
