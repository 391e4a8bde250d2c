import { beforeEach, describe, expect, it, vi } from 'vitest';

import { fakeCore } from '../../test/fake-host';
import { installStorage } from '../../test/fake-storage';
import { panelOf, sessionPanels } from '../windows/session-panels';
import { layoutKey, saveLayout, defaultLayout, terminalLayouts } from './layouts';
import { openTerminalTab, stopPanelTerminals, tabLaunch, tabStartupInput, terminalGroup } from './tabs';
import { archive } from '../discussions/sending';
import type { Discussion } from '../discussions/records';
import { discussionStore, patchSession, setChats } from '../discussions/store';
import { toasts } from '../session/toasts';
import { resumeInTerminal, resumeTexts } from './resume';

const record = (id: string, more: Partial<Discussion> = {}): Discussion => ({
  id,
  workstationId: 'w1',
  title: id,
  project: 'demo',
  worktree: 'fix',
  branch: 'fix',
  status: 'done',
  updatedAt: 1,
  settledAt: 1,
  changes: [],
  ...more,
});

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

describe('terminals of a discussion', () => {
  beforeEach(() => {
    toasts.set({ items: [] });
    discussionStore.set((st) => ({ ...st, workstationId: 'w1' }));
  });

  it('archiving the last unarchived session of a checkout stops its terminals, not before', async () => {
    setChats([record('d1'), record('d2')]);
    openTerminalTab('w1:demo/fix', { chatId: 'd1' });
    await archive('d1');
    expect(fakeCore.commands('terminal_kill')).toEqual([]);
    await archive('d2');
    await vi.waitFor(() => expect(panelOf('w1:demo/fix')!.tabs).toEqual([]));
    expect(fakeCore.commands('terminal_kill')).toHaveLength(1);
  });

  it('resumes in a terminal once the turn has ended, with the agent session, model and mode', async () => {
    setChats([record('d1', { status: 'working', agent: 'codex', model: 'gpt-5', mode: 'supervised', live: { allowed: [], loaded: true, agentSession: 'as_9' } })]);
    const opening = resumeInTerminal('d1', 60_000);
    await Promise.resolve();
    expect(panelOf('w1:demo/fix')).toBeUndefined();
    patchSession('d1', (r) => ({ ...r, status: 'done' }));
    const id = await opening;
    const tab = panelOf('w1:demo/fix')!.tabs.find((t) => t.id === id)!;
    expect([tab.name, tabLaunch(tab)]).toEqual(['Codex 1', { agent: 'codex', mode: 'supervised', session: 'as_9', model: 'gpt-5' }]);
  });

  it("gives up when the agent doesn't stop in time", async () => {
    vi.useFakeTimers();
    try {
      setChats([record('d1', { status: 'needs_you' })]);
      const opening = resumeInTerminal('d1', 15_000);
      await vi.advanceTimersByTimeAsync(15_000);
      expect(await opening).toBeNull();
      expect(toasts.get().items.map((x) => [x.title, x.body])).toEqual([[resumeTexts.couldntResume, resumeTexts.didntStop]]);
      expect(panelOf('w1:demo/fix')).toBeUndefined();
    } finally {
      vi.useRealTimers();
    }
  });
});
