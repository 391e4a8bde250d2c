// The settings feature's contributions: the settings screen over the shell while a section is open, and its
// agents and keyboard shortcuts sections.
import { contributions } from '../../app/contributions';
import { SettingsScreen } from './SettingsScreen';
import { AgentsSection } from './Agents';
import { ShortcutsSection } from './Shortcuts';
import { settingsTexts as t } from './texts';

contributions.overlays.add('settings-screen', { order: 5, View: SettingsScreen });
contributions.settingsSections.add('shortcuts', { title: t.shortcuts, order: 70, group: t.personal, View: ShortcutsSection });
contributions.settingsSections.add('agents', { title: t.agents, order: 10, group: t.workstation, View: AgentsSection });
