import { describe, expect, it } from 'vitest';

import { matchCommands, mentionScore, rankMentions, withFolders, type AgentCommand } from './mentions';

describe('mention scores', () => {
  it.each([
    // Each matched character 1, +6 right after the previous match, +8 at a start or after / . _ -, +4 inside the
    // base name; minus the length / 20.
    ['a whole base name', 'page', 'src/page.js', 4 + 18 + 8 + 16 - 11 / 20],
    ['from the start when the base name misses', 'sp', 'src/page.js', 1 + 8 + 1 + 8 + 4 - 11 / 20],
    ['case and white space ignored', 'P G', 'src/page.js', 2 + 8 + 8 - 11 / 20],
    ['after "-" and "_"', 'ab', 'x-a_b', 1 + 8 + 4 + 1 + 8 + 4 - 5 / 20],
    ['a folder, its trailing slash kept', 'src', 'src/', 3 + 12 + 8 + 12 - 4 / 20],
  ])('%s', (_n, query, path, score) => {
    expect(mentionScore(query, path)).toBeCloseTo(score, 10);
  });

  it('refuses characters out of order', () => {
    expect(mentionScore('gp', 'src/page.js')).toBeNull();
  });

  it('ranks the closer match first and cuts to 50', () => {
    const paths = [...Array.from({ length: 80 }, (_, i) => `deep/folder/p${i}/x/page-${i}.ts`), 'page.ts'];
    const ranked = rankMentions('page', paths);
    expect(ranked).toHaveLength(50);
    expect(ranked[0]).toBe('page.ts');
  });

  it('ranks a typed query key by key as it ranks it at once, also after a deleted key', () => {
    const paths = withFolders(['src/page.js', 'src/app/paging.ts', 'docs/pager.md', 'lib/apage/x.ts', 'other.txt']);
    const keys = ['p', 'pa', 'pag', 'page', 'pa', 'x', 'pag'];
    const fresh = keys.map((q) => rankMentions(q, [...paths]));
    expect(keys.map((q) => rankMentions(q, paths))).toEqual(fresh);
  });

  it('offers folders with a trailing slash', () => {
    expect(withFolders(['a/b/c.ts', 'a/d.ts'])).toEqual(['a/', 'a/b/', 'a/b/c.ts', 'a/d.ts']);
  });
});

describe('commands', () => {
  const c = (name: string, kind: 'command' | 'skill'): AgentCommand => ({ name, kind, description: '', insert: `/${name}` });
  it('groups commands before skills, names starting with the query first', () => {
    const groups = matchCommands('re', [c('prereview', 'command'), c('review', 'command'), c('refactor', 'skill'), c('test', 'command')]);
    expect(groups.map((g) => [g.group, g.items.map((i) => i.name)])).toEqual([
      ['command', ['review', 'prereview']],
      ['skill', ['refactor']],
    ]);
  });
});
