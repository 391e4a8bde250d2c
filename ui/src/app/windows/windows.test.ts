import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { fakeCore } from '../../test/fake-host';
import { installStorage } from '../../test/fake-storage';
import { texts } from '../session/texts';
import { acknowledgedEvent, acknowledgeWaitMs, announceChange, changedEvent } from './organization-switch';
import {
  clearStaleDetached,
  closeAllPanelWindows,
  closeIfUnused,
  moveBack,
  openPanelWindow,
  panelAddress,
  windowEnv,
} from './panel-windows';
import { sessionPanels, type PanelTab } from './session-panels';

// The windows the fake framework has open, and the events pages sent.
let open: string[];
let emitted: { event: string; payload: any }[];
let onEmit: (event: string, payload: any) => void;
let createFails: boolean;

const tab = (id: string, detachedTo?: string, extra: Partial<PanelTab> = {}): PanelTab => ({
  id,
  kind: 'terminal',
  ...(detachedTo ? { detachedTo } : {}),
  ...extra,
});

function panels(layout: Record<string, PanelTab[]>) {
  sessionPanels.set({
    panels: Object.fromEntries(Object.entries(layout).map(([id, tabs]) => [id, { tabs, activeId: null, visited: [] }])),
  });
}

const detached = () =>
  Object.fromEntries(
    Object.entries(sessionPanels.get().panels).map(([id, p]) => [id, p.tabs.map((t) => t.detachedTo ?? null)]),
  );

beforeEach(() => {
  fakeCore.reset();
  installStorage();
  sessionPanels.reload();
  Object.assign(windowEnv, { desktop: true, kind: 'main', label: 'main', onWindows: false });
  open = ['main'];
  emitted = [];
  onEmit = () => {};
  createFails = false;
  fakeCore.answer = async (command, args: any) => {
    switch (command) {
      case 'window.get_all_windows':
        return [...open];
      case 'window.destroy':
        open = open.filter((l) => l !== (args.label ?? windowEnv.label));
        return null;
      case 'window.create':
        if (createFails) throw 'The window could not be made.';
        open.push(args.label);
        return null;
      case 'event.emit':
        emitted.push({ event: args.event, payload: args.payload });
        onEmit(args.event, args.payload);
        return null;
      default:
        return null;
    }
  };
});

afterEach(() => vi.useRealTimers());

const ack = (label: string, generation: number, isConfirmed: boolean) =>
  fakeCore.emit(acknowledgedEvent, { generation, label, isConfirmed });
const destroyed = () => fakeCore.commands('window.destroy').map((c) => (c.args as { label?: string }).label);

describe('announceChange', () => {
  it('does not wait when no panel window is open', async () => {
    vi.useFakeTimers();
    open = ['main', 'web-1700000000000'];
    await expect(announceChange(3, 'org-b')).resolves.toBe(0);
    expect(emitted).toEqual([]);
  });

  // Each case: the panel windows open, how each answers once the change is announced ([label, generation,
  // confirmed]), windows the member closes meanwhile, and what is left after the wait.
  it.each([
    {
      name: 'all confirm: nothing is closed, and the wait ends at once',
      windows: ['popout-a', 'popout-b'],
      answers: [['popout-a', 7, true], ['popout-b', 7, true]] as const,
      closedByMember: [] as string[],
      closed: [] as string[],
      waited: false,
    },
    {
      name: 'one refuses: it is closed as soon as all have answered',
      windows: ['popout-a', 'popout-b'],
      answers: [['popout-a', 7, true], ['popout-b', 7, false]] as const,
      closedByMember: [] as string[],
      closed: ['popout-b'],
      waited: false,
    },
    {
      name: 'a late answer of an older switch does not count: that window is closed after 5 s',
      windows: ['popout-a', 'popout-b'],
      answers: [['popout-a', 7, true], ['popout-b', 6, true]] as const,
      closedByMember: [] as string[],
      closed: ['popout-b'],
      waited: true,
    },
    {
      name: 'silent windows are closed after 5 s',
      windows: ['popout-a', 'popout-b'],
      answers: [] as const,
      closedByMember: [] as string[],
      closed: ['popout-a', 'popout-b'],
      waited: true,
    },
    {
      name: 'a window the member closed during the wait is not counted',
      windows: ['popout-a', 'popout-b'],
      answers: [['popout-a', 7, true]] as const,
      closedByMember: ['popout-b'],
      closed: [] as string[],
      waited: true,
    },
  ])('$name', async ({ windows, answers, closedByMember, closed, waited }) => {
    vi.useFakeTimers();
    open = ['main', ...windows];
    panels({ p1: windows.map((w, i) => tab(`t${i}`, w)) });
    onEmit = (event) => {
      if (event !== changedEvent) return;
      for (const [label, generation, confirmed] of answers) ack(label, generation, confirmed);
      open = open.filter((l) => !closedByMember.includes(l));
    };
    let count: number | undefined;
    const done = announceChange(7, 'org-b').then((n) => (count = n));
    await vi.advanceTimersByTimeAsync(acknowledgeWaitMs - 1);
    expect(count === undefined).toBe(waited);
    await vi.advanceTimersByTimeAsync(1);
    await done;
    expect(count).toBe(closed.length);
    expect(destroyed()).toEqual(closed);
    expect(emitted).toEqual([{ event: changedEvent, payload: { generation: 7, organizationId: 'org-b' } }]);
    // Tabs of a closed window are back in their panel; tabs of the others stay where they are.
    expect(detached()).toEqual({ p1: windows.map((w) => (closed.includes(w) ? null : w)) });
    // Nothing listens for answers any more.
    expect(fakeCore.listeners.get(acknowledgedEvent)?.size ?? 0).toBe(0);
  });
});

describe('the closed-windows warning', () => {
  it.each([
    [1, 'Acme', 'QuarnOS closed 1 separate window that could not switch to Acme. You can reopen it from the main window.'],
    [2, 'Acme', 'QuarnOS closed 2 separate windows that could not switch to Acme. You can reopen them from the main window.'],
    [3, null, 'QuarnOS closed 3 separate windows that could not switch to the new organization. You can reopen them from the main window.'],
  ])('%i windows, %s', (count, name, sentence) => expect(texts.closedWindows(count, name)).toBe(sentence));
});

describe('panel windows', () => {
  it('opens a tab in a new hidden window at the panel address, marking it first', async () => {
    panels({ 'ws:s1': [tab('t1'), tab('t2')] });
    let markedWhenCreated: unknown;
    const answer = fakeCore.answer;
    fakeCore.answer = (command, args) => {
      if (command === 'window.create') markedWhenCreated = detached();
      return answer(command, args);
    };
    const label = await openPanelWindow('ws:s1', 'chat-1', 't2');
    expect(label).toMatch(/^popout-[0-9a-f-]{36}$/);
    const [created] = fakeCore.commands('window.create');
    expect(created!.args).toMatchObject({
      label,
      url: 'index.html?view=panel&chat=chat-1&tab=t2&session=ws%3As1',
      width: 1000,
      height: 720,
      minWidth: 620,
      minHeight: 420,
      center: true,
      decorations: true,
      visible: false,
    });
    expect(markedWhenCreated).toEqual({ 'ws:s1': [null, label] });
    expect(detached()).toEqual({ 'ws:s1': [null, label] });
  });

  it('leaves the tab in the main window when the window cannot be made', async () => {
    createFails = true;
    panels({ p: [tab('t1')] });
    await expect(openPanelWindow('p', 'c', 't1')).resolves.toBeNull();
    expect(detached()).toEqual({ p: [null] });
  });

  it.each([
    ['a tab shown in the main area', () => panels({ p: [tab('t1', undefined, { location: 'main' })] })],
    ['a panel window', () => (panels({ p: [tab('t1')] }), (windowEnv.kind = 'popout'))],
  ])('opens no window for %s', async (_name, arrange) => {
    arrange();
    await expect(openPanelWindow('p', 'c', 't1')).resolves.toBeNull();
    expect(fakeCore.commands('window.create')).toEqual([]);
  });

  it('navigates a plain browser page to the panel address instead', async () => {
    windowEnv.desktop = false;
    const went: string[] = [];
    windowEnv.navigate = (url) => went.push(url);
    panels({ p: [tab('t1')] });
    const label = await openPanelWindow('p', 'c', 't1');
    expect(went).toEqual([`index.html?view=panel&chat=c&tab=t1&session=p&window=${label}`]);
    expect(fakeCore.calls).toEqual([]);
  });

  it('"Move back" returns every tab the window showed, then closes it', async () => {
    Object.assign(windowEnv, { kind: 'popout', label: 'popout-a' });
    open = ['main', 'popout-a', 'popout-b'];
    panels({ p1: [tab('t1', 'popout-a'), tab('t2', 'popout-a'), tab('t3', 'popout-b')], p2: [tab('t4', 'popout-a')] });
    await moveBack();
    expect(detached()).toEqual({ p1: [null, null, 'popout-b'], p2: [null] });
    expect(open).toEqual(['main', 'popout-b']);
  });

  it('closes a window only once no tab is shown in it', async () => {
    open = ['main', 'popout-a'];
    panels({ p: [tab('t1', 'popout-a')] });
    await closeIfUnused('popout-a');
    expect(open).toEqual(['main', 'popout-a']);
    panels({ p: [tab('t1')] });
    await closeIfUnused('popout-a');
    expect(open).toEqual(['main']);
  });

  it('closes all panel windows and answers how many there were', async () => {
    open = ['main', 'popout-a', 'popout-b', 'web-1'];
    panels({ p: [tab('t1', 'popout-a'), tab('t2', 'popout-b')] });
    await expect(closeAllPanelWindows()).resolves.toBe(2);
    expect(open).toEqual(['main', 'web-1']);
    expect(detached()).toEqual({ p: [null, null] });
  });

  it('at the main window\'s start, clears marks of windows that are gone', async () => {
    open = ['main', 'popout-alive'];
    panels({ p: [tab('t1', 'popout-alive'), tab('t2', 'popout-crashed')] });
    await clearStaleDetached();
    expect(detached()).toEqual({ p: ['popout-alive', null] });
  });

  it('keeps the query and adds what the panel reads', () =>
    expect(panelAddress('?x=1&view=main', 'c', 't', 's')).toBe('index.html?x=1&view=panel&chat=c&tab=t&session=s'));
});

describe('a panel window following the switch', () => {
  const me = (organizationId: string) => ({
    user: { id: 'u', email: null, name: null },
    organization: { id: organizationId, name: organizationId },
    memberships: [{ organization_id: organizationId, name: organizationId }],
    workspaces: [],
  });

  // What the service answers the reload, whether another switch begins meanwhile, and the answer sent back.
  it.each([
    ['the new organization', 'org-b', false, true],
    ['another organization', 'org-a', false, false],
    ['the new organization, but a newer switch began meanwhile', 'org-b', true, false],
  ])('reloading into %s', async (_name, answered, switchedAgain, isConfirmed) => {
    Object.assign(windowEnv, { kind: 'popout', label: 'popout-a' });
    const { followMainWindow, switchingEvent } = await import('./organization-switch');
    const { appStore } = await import('../session/stores');
    const answer = fakeCore.answer;
    let release: () => void = () => {};
    fakeCore.answer = async (command, args: any) => {
      if (command !== 'api') return answer(command, args);
      await new Promise<void>((r) => (release = r));
      return { status: 200, body: me(answered), organization: answered };
    };
    const stop = await followMainWindow();
    appStore.set({ phase: 'signed_in' });
    fakeCore.emit(switchingEvent, {});
    expect(appStore.get().phase).toBe('booting');
    fakeCore.emit(changedEvent, { generation: 4, organizationId: 'org-b' });
    await vi.waitFor(() => expect(fakeCore.commands('api')).toHaveLength(1));
    if (switchedAgain) fakeCore.emit(switchingEvent, {});
    release();
    await vi.waitFor(() => expect(emitted).toHaveLength(1));
    expect(emitted[0]).toEqual({ event: acknowledgedEvent, payload: { generation: 4, label: 'popout-a', isConfirmed } });
    expect(appStore.get().phase).toBe(isConfirmed ? 'signed_in' : 'booting');
    stop();
  });
});
