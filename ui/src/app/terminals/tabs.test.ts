import { beforeEach, describe, expect, it } from 'vitest';

import { fakeCore } from '../../test/fake-host';
import { installStorage } from '../../test/fake-storage';
import { panelOf, sessionPanels } from '../windows/session-panels';
import { layoutKey, saveLayout, defaultLayout, terminalLayouts } from './layouts';
import { openTerminalTab, stopPanelTerminals, tabLaunch, tabStartupInput, terminalGroup } from './tabs';

beforeEach(() => {
  fakeCore.reset();
  installStorage();
  sessionPanels.set({ panels: {}, views: {} });
  terminalLayouts.set({ byRoot: {} });
});

describe('terminal tabs for others', () => {
  it('names tabs with the smallest free number and keeps the launch and startup input on the tab', () => {
    openTerminalTab('w1:s', { chatId: 'd1' });
    const launch = { agent: 'codex' as const, mode: 'ask_first' as const, session: 'as_1' };
    const id = openTerminalTab('w1:s', { chatId: 'd1', launch, startupInput: 'continue' });
    openTerminalTab('w1:s', { chatId: 'd1' });
    const tabs = panelOf('w1:s')!.tabs;
    expect(tabs.map((t) => t.name)).toEqual(['Terminal 1', 'Codex 1', 'Terminal 2']);
    const codex = tabs.find((t) => t.id === id)!;
    expect([tabLaunch(codex), tabStartupInput(codex)]).toEqual([launch, 'continue']);
  });

  it('stops each terminal group of a panel, keeping a tab whose group could not be stopped', async () => {
    const a = openTerminalTab('w1:s', { chatId: 'd1' });
    const b = openTerminalTab('w1:s', { chatId: 'd1' });
    const groupOf = (id: string) => terminalGroup(panelOf('w1:s')!.tabs.find((t) => t.id === id)!)!;
    const [ga, gb] = [groupOf(a), groupOf(b)];
    saveLayout(layoutKey('w1', ga), defaultLayout(ga));
    fakeCore.answer = (command, args) =>
      command === 'terminal_kill' && (args as { name: string }).name === gb ? Promise.reject('The workstation is not connected.') : Promise.resolve(null);
    await stopPanelTerminals('w1:s', 'w1');
    expect(fakeCore.commands('terminal_kill').map((c) => c.args)).toEqual([
      { workstationId: 'w1', name: ga, group: true },
      { workstationId: 'w1', name: gb, group: true },
    ]);
    expect(panelOf('w1:s')!.tabs.map((t) => t.id)).toEqual([b]);
    expect(terminalLayouts.get().byRoot).toEqual({});
  });
});
