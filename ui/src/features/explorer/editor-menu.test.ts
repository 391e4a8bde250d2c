import { describe, expect, it } from 'vitest';

import { chatLabel, editorMenu, pathAndLine, type MenuPlace } from './editor-menu';

const place = (p: Partial<MenuPlace> = {}): MenuPlace => ({ line: 7, selected: false, wrapped: false, readOnly: false, ...p });
const labels = (p: MenuPlace) => editorMenu(p, false).map((e) => e.label);
const disabled = (p: MenuPlace) => editorMenu(p, false).filter((e) => e.disabled).map((e) => e.action);

describe('the code editor menu', () => {
  it.each([
    ['a caret', place(), 'Add line 7 to chat', 'Soft wrap'],
    ['a selection', place({ selected: true }), 'Add selection to chat', 'Soft wrap'],
    ['soft wrap on', place({ wrapped: true, line: 1 }), 'Add line 1 to chat', 'Turn off soft wrap'],
  ])('names its chat and wrap entries after %s', (_, p, chat, wrap) => {
    const shown = labels(p);
    expect(shown[0]).toBe(chat);
    expect(shown).toContain(wrap);
    expect(shown.at(-1)).toBe('Copy path and line');
  });

  it('offers no definitions or references, which no view here can find', () => {
    expect(labels(place())).not.toEqual(expect.arrayContaining(['Go to definition']));
    expect(labels(place())).not.toEqual(expect.arrayContaining(['Find references']));
  });

  it.each([
    ['a caret in an editable file', place(), ['cut', 'copy']],
    ['a selection in an editable file', place({ selected: true }), []],
    ['a read-only file', place({ selected: true, readOnly: true }), ['cut', 'paste', 'toggleComment', 'moveUp', 'moveDown', 'duplicate']],
  ])('disables what can’t be done with %s', (_, p, actions) => expect(disabled(p)).toEqual(actions));

  it('keeps every entry’s keys distinct on each platform', () => {
    for (const mac of [true, false]) {
      const keys = editorMenu(place(), mac).flatMap((e) => (e.keys ? [e.keys] : []));
      expect(new Set(keys).size).toBe(keys.length);
    }
  });

  it.each([
    [pathAndLine('src/page.js', 12), 'src/page.js:12'],
    [chatLabel('src/page.js', 3, 3), 'src/page.js:3'],
    [chatLabel('src/page.js', 3, 5), 'src/page.js:3-5'],
  ])('names a place as %s', (got, want) => expect(got).toBe(want));
});
