import { describe, expect, it } from 'vitest';

import { alreadyExists, byName, entryPath, treeRows, visibleRange } from './tree';

const paths = ['src/file10.ts', 'src/file2.ts', 'README.md', 'src/lib/a.ts', 'docs/guide.md', 'a.txt'];

describe('the tree', () => {
  const shown = (filter: string, expanded: string[], created: string[] = []) =>
    treeRows(paths, created, filter, new Set(expanded)).map((r) => `${'  '.repeat(r.depth)}${r.name}${r.folder ? '/' : ''}`);

  it('puts folders first, then names in numeric-aware order, and opens only expanded folders', () => {
    expect(shown('', ['src'])).toEqual(['docs/', 'src/', '  lib/', '  file2.ts', '  file10.ts', 'a.txt', 'README.md']);
  });

  it('filters by a case-insensitive substring with every folder open', () => {
    expect(shown('LIB', [])).toEqual(['src/', '  lib/', '    a.ts']);
  });

  it('lists an empty created folder until a file lies below it', () => {
    expect(shown('', [], ['new/'])).toContain('new/');
    expect(shown('', [], ['src/'])).toEqual(['docs/', 'src/', 'a.txt', 'README.md']);
  });
});

describe('names', () => {
  it('order numbers by value and ignore case', () => {
    expect(['b10', 'B2', 'a', 'b02', 'b1', 'A'].sort(byName)).toEqual(['A', 'a', 'b1', 'B2', 'b02', 'b10']);
  });
});

describe('entries', () => {
  it.each([
    ['/src/new.ts/', 'src/new.ts', false],
    ['src', 'src', true],
    ['src/lib/a.ts', 'src/lib/a.ts', true],
    ['src/li', 'src/li', false],
  ])('%s → %s (exists: %s)', (typed, path, exists) => {
    expect(entryPath(typed)).toBe(path);
    expect(alreadyExists(entryPath(typed), paths, [])).toBe(exists);
  });
});

describe('virtual rows', () => {
  it.each([
    // count, scrollTop, view → first, last
    [20_000, 0, 560, 0, 32],
    [20_000, 28 * 1000, 560, 988, 1032],
    [10, 0, 560, 0, 9],
  ])('%d rows at %d', (count, top, view, first, last) => expect(visibleRange(count, 28, top, view)).toEqual({ first, last }));
});
