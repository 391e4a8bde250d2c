// What the rest of the interface asks of terminal tabs: open one (named "Terminal N", or the agent's name and N,
// optionally launching an agent or typing a startup input), stop one's terminals, and stop every terminal of a
// panel when its last session is archived.
import { z } from 'zod';

import { failureMessage, isDesktop, remoteCall } from '../../core';
import { showToast } from '../session/toasts';
import { tabs } from '../shell/state';
import { closeTab, openTab, panelOf, patchTab, type PanelTab } from '../windows/session-panels';
import { forgetLayout, layoutKey } from './layouts';
import { groupName, nextTabName, type TerminalAgent } from './names';
import type { TerminalLaunch } from './place';

export const terminalTabTexts = { couldntStop: "Couldn't stop the terminal" };

const launchSchema = z.object({
  agent: z.enum(['claude', 'codex', 'opencode']),
  session: z.string().optional(),
  model: z.string().optional(),
  mode: z.enum(['skip_permissions', 'ask_first', 'supervised']),
  prompt: z.string().optional(),
});

// A terminal tab's extras as the panel keeps them.
export function tabLaunch(tab: PanelTab): TerminalLaunch | undefined {
  const read = launchSchema.safeParse((tab as { launch?: unknown }).launch);
  return read.success ? (read.data as TerminalLaunch) : undefined;
}
export function tabStartupInput(tab: PanelTab): string | undefined {
  const text = (tab as { startupInput?: unknown }).startupInput;
  return typeof text === 'string' && text ? text : undefined;
}
export function clearStartupInput(panelId: string, tabId: string): void {
  patchTab(panelId, tabId, { startupInput: undefined } as Partial<PanelTab>);
}

export function terminalGroup(tab: PanelTab): string | null {
  return tab.target ? groupName(tab.id, tab.target) : null;
}

// The name of a new tab: the smallest N no other terminal tab of the panel uses in its name or target.
export function newTabName(panelId: string, agent?: TerminalAgent, except?: string): string {
  const taken = (panelOf(panelId)?.tabs ?? [])
    .filter((t) => t.kind === 'terminal' && t.id !== except)
    .flatMap((t) => [t.name, t.target])
    .filter((n): n is string => n !== undefined);
  return nextTabName(taken, agent);
}

export function openTerminalTab(panelId: string, options: { chatId: string; launch?: TerminalLaunch; startupInput?: string }): string {
  const name = newTabName(panelId, options.launch?.agent);
  const id = openTab(panelId, 'terminal', { chatId: options.chatId, name, target: name });
  const extras: Record<string, unknown> = {};
  if (options.launch) extras.launch = options.launch;
  if (options.startupInput) extras.startupInput = options.startupInput;
  if (Object.keys(extras).length) patchTab(panelId, id, extras as Partial<PanelTab>);
  return id;
}

// Stops a remote terminal (with its whole group); outside the desktop app there is none to stop.
export async function killTerminal(workstationId: string, name: string, group: boolean): Promise<boolean> {
  if (!isDesktop) return true;
  try {
    await remoteCall('terminal_kill', { workstationId, name, group });
    return true;
  } catch (failure) {
    showToast({ title: terminalTabTexts.couldntStop, body: failureMessage(failure), tone: 'error' });
    return false;
  }
}

// The last unarchived session of a checkout went: each terminal tab with a target stops its group and closes,
// with any main-area tab that shows it.
export async function stopPanelTerminals(panelId: string, workstationId: string): Promise<void> {
  for (const tab of panelOf(panelId)?.tabs ?? []) {
    const group = terminalGroup(tab);
    if (tab.kind !== 'terminal' || !group) continue;
    if (!(await killTerminal(workstationId, group, true))) continue;
    forgetLayout(layoutKey(workstationId, group));
    await closeTab(panelId, tab.id);
    for (const shown of tabs.store.get().tabs)
      if (shown.route.kind === 'terminal' && shown.route.tabId === tab.id) tabs.closeTab(shown.id);
  }
}
