import { describe, expect, it } from 'vitest';

import { echoes } from './echoes';

describe("the editor's echoes", () => {
  it.each([
    ['the page catching up with the last key', ['a', 'ab', 'abc'], ['abc'], [true]],
    ['a late echo while keys go on', ['a', 'ab', 'abc'], ['a', 'abc'], [true, true]],
    ['a reload to the disk text', ['a', 'ab'], ['x'], [false]],
    ['an echo after the page moved past it is a change from outside', ['a', 'ab'], ['ab', 'a'], [true, false]],
    ['a text typed, removed and typed again', ['x', 'xa', 'x'], ['xa', 'x'], [true, true]],
    ['the same text after an outside change', ['a'], ['b', 'a'], [false, false]],
  ])('%s', (_, typed, shown, expected) => {
    const e = echoes();
    typed.forEach(e.reported);
    expect(shown.map(e.isEcho)).toEqual(expected);
  });

  it('keeps only the latest texts', () => {
    const e = echoes(2);
    ['a', 'b', 'c'].forEach(e.reported);
    expect(e.isEcho('a')).toBe(false);
    ['a', 'b', 'c'].forEach(e.reported);
    expect(e.isEcho('b')).toBe(true);
  });
});
