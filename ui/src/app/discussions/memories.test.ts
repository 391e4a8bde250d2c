import { describe, expect, it } from 'vitest';

import { defaultScope, memoryGroups, scopeChoices, scopeKey, type Memory } from './memories';

const memory = (id: string, over: Partial<Memory>): Memory => ({
  id,
  scope: 'member',
  text: id,
  author: 'member',
  created_at: 0,
  last_used_at: 0,
  ...over,
});

describe('the scope list', () => {
  it.each([
    ['member alone', [], null, [], ['member']],
    ['the workstation projects, sorted', ['web', 'api'], null, [], ['member', 'project:api', 'project:web']],
    ["the composer's project once", ['web'], 'web', [], ['member', 'project:web']],
    ['a project gone from the list still offered by its memory', ['web'], 'docs', [memory('m', { scope: 'project', project: 'old' })], ['member', 'project:docs', 'project:old', 'project:web']],
  ])('%s', (_name, projects, composer, memories, keys) =>
    expect(scopeChoices(projects, composer, memories as Memory[]).map(scopeKey)).toEqual(keys),
  );

  it("defaults to the composer's project, else the member", () => {
    expect(scopeKey(defaultScope('web'))).toBe('project:web');
    expect(scopeKey(defaultScope(null))).toBe('member');
  });
});

it('groups the member first, then projects sorted, most recently used first within each', () => {
  const groups = memoryGroups([
    memory('p1', { scope: 'project', project: 'web', last_used_at: 1 }),
    memory('m1', { last_used_at: 1 }),
    memory('p2', { scope: 'project', project: 'api', last_used_at: 5 }),
    memory('m2', { last_used_at: 9 }),
    memory('p3', { scope: 'project', project: 'web', last_used_at: 7 }),
  ]);
  expect(groups.map((g) => [scopeKey(g.scope), g.memories.map((m) => m.id)])).toEqual([
    ['member', ['m2', 'm1']],
    ['project:api', ['p2']],
    ['project:web', ['p3', 'p1']],
  ]);
  expect(memoryGroups([memory('p', { scope: 'project', project: 'x' })]).map((g) => scopeKey(g.scope))).toEqual(['project:x']);
});
