import { expect, it, vi } from 'vitest';

import { createRegistry } from './registry';

it('takes each id once, lists in order and tells its subscribers', () => {
  const r = createRegistry<{ title: string }>('routes');
  const heard = vi.fn();
  r.subscribe(heard);
  const removeA = r.add('a', { title: 'A' });
  r.add('b', { title: 'B' });
  expect(() => r.add('a', { title: 'again' })).toThrow('routes: a is already registered.');
  expect(r.list().map((i) => [i.id, i.title])).toEqual([
    ['a', 'A'],
    ['b', 'B'],
  ]);
  expect(heard).toHaveBeenCalledTimes(2);
  // A list is a stable snapshot until something changes (React's external stores rely on it).
  expect(r.list()).toBe(r.list());
  removeA();
  expect(r.get('a')).toBeUndefined();
  // Removing twice, or after the id was taken again, leaves the newer entry alone.
  r.add('a', { title: 'A2' });
  removeA();
  expect(r.get('a')?.title).toBe('A2');
  expect(heard).toHaveBeenCalledTimes(4);
});
