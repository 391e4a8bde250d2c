// The places the features contribute to, and the only way the shell learns of them: the shell renders what these
// registries hold and never imports a feature. Each feature's index.ts adds its entries once, when main.tsx loads it.
import type { ComponentType } from 'react';

import { createRegistry } from '../base/registry';

// A route kind: what its tab is called and the view the content area shows for it. With `nav`, the sidebar lists it
// (lowest order first).
export type RouteKind = {
  title: string;
  View: ComponentType;
  nav?: { order: number };
};

// A command of the palette (and of key bindings): shown while `available` says so.
export type PaletteCommand = {
  title: string;
  group: string;
  run: () => void;
  available?: () => boolean;
};

// A key combination ("Mod+K") that runs a palette command by its id.
export type KeyBinding = { keys: string; command: string };

export type SettingsSection = { title: string; order: number; View: ComponentType };

// A kind of tab of the session panel, with the view for one session.
export type PanelKind = { title: string; View: ComponentType<{ sessionId: string }> };

// A kind of desktop notification: what opening one does with its payload.
export type NotificationKind = { open: (payload: unknown) => void };

export const contributions = {
  routes: createRegistry<RouteKind>('routes'),
  commands: createRegistry<PaletteCommand>('palette commands'),
  keyBindings: createRegistry<KeyBinding>('key bindings'),
  settingsSections: createRegistry<SettingsSection>('settings sections'),
  panelKinds: createRegistry<PanelKind>('session panel kinds'),
  notificationKinds: createRegistry<NotificationKind>('notification kinds'),
};
