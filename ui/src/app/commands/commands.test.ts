import { beforeEach, describe, expect, it, vi } from 'vitest';

import { mayDispatch, registerScoped, type KeyPlace } from './dispatch';
import { comboOf, displayKeys, normalizeKeys, type KeyPress } from './keys';
import { paletteSections, readInput, withMode, type PaletteEntry } from './palette';
import { rebindOutcome, setShortcut } from './rebinding';
import { createCommandRegistry, keyOverrides, type Command } from './registry';
import { fixedCommand, fixedCommands } from './table';

const press = (key: string, held: Partial<KeyPress> = {}): KeyPress => ({
  key,
  ctrlKey: false,
  altKey: false,
  shiftKey: false,
  metaKey: false,
  ...held,
});

beforeEach(() => keyOverrides.set({ keysById: {} }));

describe('key combinations', () => {
  it.each([
    // [key press, mac, combination]
    [press('K', { ctrlKey: true, shiftKey: true }), false, 'shift+mod+k'],
    [press('k', { metaKey: true, shiftKey: true }), true, 'shift+mod+k'],
    [press('k', { ctrlKey: true, metaKey: true, altKey: true, shiftKey: true }), true, 'ctrl+alt+shift+mod+k'],
    [press('k', { ctrlKey: true, metaKey: true, altKey: true, shiftKey: true }), false, 'alt+shift+mod+meta+k'],
    [press(' ', { ctrlKey: true }), false, 'mod+space'],
    // Alt on a Mac types "ç" for the C key: the physical letter names the combination.
    [press('ç', { metaKey: true, altKey: true, code: 'KeyC' }), true, 'alt+mod+c'],
    [press('F2'), false, 'f2'],
    [press('Control', { ctrlKey: true }), false, null],
  ])('%o on a Mac %s is %s', (e, mac, combo) => {
    expect(comboOf(e, mac)).toBe(combo);
  });

  it('reads every default of the table in the stored order', () => {
    const keys = Object.values(fixedCommands).flatMap((c) => ('keys' in c ? [c.keys] : []));
    expect(keys.map(normalizeKeys)).not.toContain(null);
    expect(normalizeKeys('mod+shift+e')).toBe('shift+mod+e');
    expect(normalizeKeys('Mod++')).toBe('mod++');
    expect(normalizeKeys('hyper+k')).toBeNull();
  });

  it.each([
    ['shift+mod+e', false, 'Ctrl+Shift+E'],
    ['shift+mod+e', true, '⇧⌘E'],
    ['ctrl+alt+mod+arrowup', true, '⌃⌥⌘↑'],
    ['alt+mod+meta+t', false, 'Ctrl+Alt+Win+T'],
    ['f2', false, 'F2'],
  ])('%s reads %s on a Mac %s', (combo, mac, shown) => {
    expect(displayKeys(combo, mac as boolean)).toBe(shown);
  });
});

const command = (id: string, keys?: string, extra: Partial<Command> = {}): Command => ({ id, title: id, group: 'Go', keys, run: vi.fn(), ...extra });

describe('the registry', () => {
  it('lists one command per identifier, the owner registered last winning until it goes', () => {
    const r = createCommandRegistry();
    const first = command('tab.new', 'mod+t');
    const second = command('tab.new', 'mod+t', { title: 'Another new tab' });
    r.register('shell', [first, command('view.sidebar', 'mod+b')]);
    const removeSecond = r.register('terminal', [second]);
    expect(r.list().map((c) => c.title)).toEqual(['view.sidebar', 'Another new tab']);
    expect(r.commandFor('mod+t')).toBe(second);
    removeSecond();
    expect(r.commandFor('mod+t')).toBe(first);
    // The shell registering again comes last and wins over an owner registered between.
    const third = command('tab.new', 'mod+t', { title: 'Third' });
    r.register('terminal', [third]);
    r.register('shell', [first]);
    expect(r.commandFor('mod+t')).toBe(first);
  });

  it('runs keys by the override, skips commands not available, and remembers five things run', () => {
    const r = createCommandRegistry();
    const sidebar = command('view.sidebar', 'mod+b');
    const hidden = command('tab.close', 'mod+b', { available: () => false });
    r.register('shell', [sidebar, hidden]);
    expect(r.commandFor('mod+b')).toBe(sidebar);
    keyOverrides.set({ keysById: { 'view.sidebar': 'alt+shift+mod+b' } });
    expect(r.commandFor('mod+b')).toBeUndefined();
    expect(r.commandFor('alt+shift+mod+b')).toBe(sidebar);
    for (const id of ['a', 'b', 'c', 'a', 'd', 'e', 'f']) r.remember(id);
    expect(r.recent()).toEqual(['f', 'e', 'd', 'a', 'c']);
    r.run(sidebar);
    expect(sidebar.run).toHaveBeenCalledOnce();
    expect(r.recent()[0]).toBe('view.sidebar');
  });

  it('takes a fixed command’s title, group, keys and search words from the table', () => {
    const c = fixedCommand('find.in-files', () => {});
    expect(c).toMatchObject({ id: 'find.in-files', title: 'Find in files', group: 'Search', keys: 'mod+shift+f', keywords: 'search grep text' });
  });
});

describe('the dispatch', () => {
  it.each<[string, KeyPlace, boolean, boolean]>([
    // [combination, where, already handled, runs]
    ['k', 'page', false, true],
    ['k', 'field', false, false],
    ['shift+k', 'editor', false, false],
    ['f2', 'field', false, true],
    ['mod+k', 'field', false, true],
    ['alt+arrowdown', 'field', false, true],
    ['mod+k', 'page', true, false],
    ['mod+b', 'editor', true, true],
    ['mod+u', 'editor', true, true],
    ['mod+b', 'field', true, false],
    ['mod+k', 'editor', true, false],
  ])('%s in the %s, handled %s: runs %s', (combo, place, handled, runs) => {
    expect(mayDispatch(combo, place, handled)).toBe(runs);
  });
});

describe('focus-scoped commands', () => {
  // A view's root with one element inside it, and the document's focus.
  function view() {
    const inner = {};
    const doc = { activeElement: null as unknown };
    const root = Object.assign(new EventTarget(), { contains: (el: unknown) => el === inner, ownerDocument: doc });
    const focus = async (where: 'inside' | 'outside') => {
      doc.activeElement = where === 'inside' ? inner : null;
      root.dispatchEvent(new Event(where === 'inside' ? 'focusin' : 'focusout'));
      await Promise.resolve();
    };
    const key = (held: Partial<KeyPress>, k: string) => {
      const e = Object.assign(new Event('keydown', { cancelable: true }), press(k, held));
      const stop = vi.spyOn(e, 'stopPropagation');
      root.dispatchEvent(e);
      return { prevented: e.defaultPrevented, stopped: stop.mock.calls.length > 0 };
    };
    return { root: root as unknown as HTMLElement, focus, key };
  }

  it('carry their keys only while the focus is inside, and run there before anything else', async () => {
    const r = createCommandRegistry();
    const split = command('terminal.split-right', 'alt+mod+d');
    const v = view();
    const stop = registerScoped('terminal', [split], v.root, r);
    expect(r.list().map((c) => [c.id, r.keysOf(c)])).toEqual([['terminal.split-right', null]]);
    expect(r.commandFor('alt+mod+d')).toBeUndefined();
    await v.focus('inside');
    expect(r.commandFor('alt+mod+d')?.id).toBe('terminal.split-right');
    expect(v.key({ ctrlKey: true, altKey: true }, 'd')).toEqual({ prevented: true, stopped: true });
    expect(split.run).toHaveBeenCalledOnce();
    expect(r.recent()).toEqual(['terminal.split-right']);
    expect(v.key({ ctrlKey: true }, 'd')).toEqual({ prevented: false, stopped: false });
    await v.focus('outside');
    expect(r.commandFor('alt+mod+d')).toBeUndefined();
    stop();
    expect(r.list()).toEqual([]);
  });
});

describe('the palette', () => {
  const entry = (id: string, group: string, title: string, keywords = ''): PaletteEntry => ({ id, group, title, detail: '', aside: null, keywords, run: () => {} });
  const sessions = ['Fix login', 'Tidy docs', 'Sidebar colours', 'Speed up search', 'Tweak logo', 'Sixth'].map((title, i) => entry(`session:${i}`, 'Sessions', title));
  const commands = [
    entry('view.sidebar', 'Commands', 'Toggle sidebar'),
    entry('find.in-files', 'Commands', 'Find in files', 'search grep text'),
    entry('history.back', 'Commands', 'Go back'),
  ];
  const all = [...sessions, ...commands];
  const shown = (input: string, recent: string[] = []) =>
    paletteSections(all, input, recent).map((s) => [s.heading, s.items.map((i) => i.entry.title)]);

  it('reads a leading ">" or "@" as the mode and keeps the search when the mode changes', () => {
    expect(readInput('>  side ')).toEqual({ mode: 'commands', search: 'side' });
    expect(readInput('@fix')).toEqual({ mode: 'sessions', search: 'fix' });
    expect(readInput(' >x')).toEqual({ mode: 'all', search: '>x' });
    expect(withMode('>grep', 'sessions')).toBe('@grep');
    expect(withMode('@grep', 'all')).toBe('grep');
  });

  it('cuts each group to five in All, with the things run last first under "Recent"', () => {
    expect(shown('', ['history.back', 'gone', 'session:5'])).toEqual([
      ['Recent', ['Go back', 'Sixth']],
      ['Sessions', ['Fix login', 'Tidy docs', 'Sidebar colours', 'Speed up search', 'Tweak logo']],
      ['Commands', ['Toggle sidebar', 'Find in files']],
    ]);
    // A mode lists its whole group, and no "Recent".
    expect(shown('@', ['session:5'])).toEqual([['Sessions', sessions.map((s) => s.title)]]);
  });

  it('sorts each group by score and the groups by their best entry', () => {
    // "tog" opens "Toggle sidebar" in one run, while "Tweak logo" has it scattered: Commands come first.
    expect(shown('tog')).toEqual([
      ['Commands', ['Toggle sidebar']],
      ['Sessions', ['Tweak logo']],
    ]);
    // "si" starts "Sixth" and "Sidebar colours" (the shorter first) and lies inside "Toggle sidebar".
    expect(shown('si')).toEqual([
      ['Sessions', ['Sixth', 'Sidebar colours']],
      ['Commands', ['Toggle sidebar']],
    ]);
    // Only ">" limits it to commands; the search words find what the title doesn't.
    expect(shown('>grep')).toEqual([['Commands', ['Find in files']]]);
    expect(shown('zzz')).toEqual([]);
  });

  it('marks the title characters that matched, and scores a title match above the same search words', () => {
    const [section] = paletteSections([entry('a', 'Commands', 'Go back', 'go back'), entry('b', 'Commands', 'Other', 'go back')], 'gob', []);
    expect(section!.items.map((i) => [i.entry.id, i.positions])).toEqual([
      ['a', [0, 1, 3]],
      ['b', []],
    ]);
  });
});

describe('rebinding', () => {
  const others = [{ title: 'Toggle sidebar', keys: 'mod+b' }];
  it.each([
    [press('Escape'), { kind: 'cancelled' }],
    [press('k'), { kind: 'waiting' }],
    [press('K', { shiftKey: true }), { kind: 'waiting' }],
    [press('Shift', { shiftKey: true }), { kind: 'waiting' }],
    [press('c', { ctrlKey: true }), { kind: 'refused', reason: 'Reserved' }],
    [press('5', { ctrlKey: true }), { kind: 'refused', reason: 'Reserved' }],
    [press('Z', { ctrlKey: true, shiftKey: true }), { kind: 'refused', reason: 'Reserved' }],
    [press('Enter', { ctrlKey: true }), { kind: 'refused', reason: 'Reserved' }],
    [press('b', { ctrlKey: true }), { kind: 'refused', reason: 'Used by Toggle sidebar' }],
    [press('B', { ctrlKey: true, shiftKey: true }), { kind: 'chosen', keys: 'shift+mod+b' }],
    [press('g', { altKey: true, code: 'KeyG' }), { kind: 'chosen', keys: 'alt+g' }],
  ])('%o gives %o', (e, outcome) => {
    expect(rebindOutcome(e, others, false)).toEqual(outcome);
  });

  it('stores only what differs from the default', () => {
    setShortcut({ id: 'agent.fast-mode', keys: 'mod+shift+e' }, 'alt+mod+e');
    expect(keyOverrides.get().keysById).toEqual({ 'agent.fast-mode': 'alt+mod+e' });
    setShortcut({ id: 'agent.fast-mode', keys: 'mod+shift+e' }, 'shift+mod+e');
    expect(keyOverrides.get().keysById).toEqual({});
  });
});
