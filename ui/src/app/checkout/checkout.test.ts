import { describe, expect, it } from 'vitest';

import { displayState, editOf, lineCounts, movePath, rebaseEdit, setEdit, type Edit } from './edits';
import { sizeText } from './format';
import { checkoutKeys, type Checkout } from './keys';
import { throttled } from './refresh';
import { placeOffsets, reveals, takeReveal } from './reveal';
import { keepMine, saveEdit, type SaveIo } from './save';
import {
  groupResults,
  localPattern,
  parseSymbol,
  rankSymbols,
  replaceAll,
  resultSummary,
  searchOptions,
  undoReplace,
  type Read,
  type Saved,
} from './search';

const checkout: Checkout = { workstationId: 'w', discussionId: 'd', project: 'demo', worktree: null, branch: 'main', base: null };

describe('query keys', () => {
  it('hold the fingerprint, so another branch or base is another entry', () => {
    expect(checkoutKeys.file(checkout, 'a.ts')).toEqual(['workstation', 'w', 'chat', 'd', 'checkout-file', ['demo', null, 'main', null], 'a.ts']);
    expect(checkoutKeys.files({ ...checkout, branch: 'x' })).not.toEqual(checkoutKeys.files(checkout));
    expect(checkoutKeys.files({ ...checkout, base: 'main' })).not.toEqual(checkoutKeys.files(checkout));
  });
});

describe('display state', () => {
  const edit = (text: string, hash: string | null): Edit => ({ text, base: { text: 'disk', hash } });
  it.each([
    ['no edit', undefined, 'h1', 'following_disk'],
    ['an edit equal to its base', edit('disk', 'h0'), 'h1', 'following_disk'],
    ['an edit on the disk version', edit('mine', 'h1'), 'h1', 'edited'],
    ['the disk moved on', edit('mine', 'h0'), 'h1', 'changed_on_disk'],
    ['a new file that now exists', edit('mine', null), 'h1', 'changed_on_disk'],
    ['a file still missing', edit('mine', null), null, 'edited'],
  ] as const)('%s', (_name, e, disk, state) => expect(displayState(e, disk)).toBe(state));
});

describe('edits', () => {
  it('keep the base they began on, vanish when equal to it, and rebase', () => {
    setEdit('p', 'a', 'one', { text: 'zero', hash: 'h0' });
    setEdit('p', 'a', 'two', { text: 'other', hash: 'h9' });
    expect(editOf('p', 'a')).toEqual({ text: 'two', base: { text: 'zero', hash: 'h0' } });
    rebaseEdit('p', 'a', { text: 'agent', hash: 'h1' });
    expect(editOf('p', 'a')).toEqual({ text: 'two', base: { text: 'agent', hash: 'h1' } });
    setEdit('p', 'a', 'agent', { text: 'agent', hash: 'h1' });
    expect(editOf('p', 'a')).toBeUndefined();
  });

  it('a rename moves the edits of the path and of everything below it, nothing else', () => {
    for (const path of ['src/a.ts', 'src/lib/b.ts', 'srcx/c.ts']) setEdit('q', path, 'mine', { text: '', hash: null });
    movePath('q', 'src', 'code');
    expect(['code/a.ts', 'code/lib/b.ts', 'srcx/c.ts', 'src/a.ts'].map((p) => editOf('q', p) !== undefined)).toEqual([true, true, true, false]);
  });
});

describe('saving', () => {
  it('a save asked while one is in flight runs after it, with the edit as it stands then', async () => {
    // The member saves over the agent's change, keeps their text while that save still reads the file again, and
    // saves once more: the second save is sent against the agent's version, not dropped.
    const agent = { kind: 'text' as const, content: 'agent', contentHash: 'h1', sizeBytes: 5, readOnly: null, lineEnding: 'lf' as const, hasByteOrderMark: false };
    setEdit('s', 'a.ts', 'mine', { text: 'zero', hash: 'h0' });
    const sent: [string, string | null][] = [];
    let reread: () => void = () => {};
    const io: SaveIo = {
      save: async (_c, _path, r) => {
        sent.push([r.content, r.expectedHash]);
        return { kind: r.expectedHash === 'h1' ? 'saved' : 'changed_on_disk', contentHash: r.expectedHash === 'h1' ? 'h2' : 'h1' };
      },
      readAgain: () => new Promise<void>((done) => (reread = done)),
    };
    const first = saveEdit(checkout, 's', 'a.ts', { ...agent, content: 'zero', contentHash: 'h0' }, io);
    await Promise.resolve();
    keepMine('s', 'a.ts', agent);
    const second = saveEdit(checkout, 's', 'a.ts', agent, io);
    reread();
    expect(await first).toEqual({ kind: 'conflict' });
    expect(await second).toEqual({ kind: 'saved' });
    expect(sent).toEqual([['mine', 'h0'], ['mine', 'h1']]);
    expect(editOf('s', 'a.ts')).toBeUndefined();
  });
});

describe('line counts', () => {
  it.each([
    ['same', 'a\nb\nc', 'a\nb\nc', 0, 0],
    ['one line changed', 'a\nB\nc', 'a\nb\nc', 1, 1],
    ['lines added at the end', 'a\nb\nc\nd', 'a\nb', 2, 0],
    ['moved lines count once each way', 'c\na\nb', 'a\nb\nc', 1, 1],
    ['crlf against lf is no change', 'a\r\nb', 'a\nb', 0, 0],
    ['everything against an empty disk', 'a\nb', '', 2, 0],
  ])('%s', (_name, mine, disk, added, removed) => expect(lineCounts(mine, disk)).toEqual({ added, removed }));
});

describe('refresh', () => {
  it('runs at once after a quiet interval and folds later requests into one run at its end', () => {
    let now = 10_000;
    const timers: { at: number; fn: () => void }[] = [];
    let runs = 0;
    const refresh = throttled(() => void runs++, 2000, { now: () => now, later: (fn, ms) => void timers.push({ at: now + ms, fn }) });
    refresh();
    expect(runs).toBe(1);
    now += 500;
    refresh();
    refresh();
    refresh();
    expect([runs, timers.map((t) => t.at)]).toEqual([1, [12_000]]);
    now = 12_000;
    timers.shift()!.fn();
    expect(runs).toBe(2);
    now = 15_000;
    refresh();
    expect([runs, timers.length]).toEqual([3, 0]);
  });
});

describe('search patterns', () => {
  const off = { matchCase: false, wholeWord: false, isRegex: false };
  it.each([
    ['an empty query sends nothing', '', off, null],
    ['fixed, ignoring case', 'a.b', off, { pattern: 'a.b', syntax: 'fixed', ignoresCase: true, matchesWord: false }],
    ['a regular expression, match case, whole word', 'fo+', { matchCase: true, wholeWord: true, isRegex: true }, { pattern: 'fo+', syntax: 'perl', ignoresCase: false, matchesWord: true }],
  ] as const)('%s', (_name, q, t, sent) => expect(searchOptions(q, t)).toEqual(sent));

  it('a pattern that does not compile is invalid', () => {
    expect(localPattern('(', { ...off, isRegex: true })).toBeNull();
    expect(localPattern('(', off)).not.toBeNull();
  });

  it('keeps the ranges the local pattern matches, drops lines without one, and sums up', () => {
    const pattern = localPattern('ab', { ...off, wholeWord: true })!;
    const groups = groupResults(
      [
        { path: 'x.ts', line: 1, text: 'ab AB abc' },
        { path: 'x.ts', line: 2, text: 'cab' },
        { path: 'y.ts', line: 4, text: '(ab)' },
      ],
      pattern,
    );
    expect(groups.map((g) => [g.path, g.matches, g.lines.map((l) => l.ranges)])).toEqual([
      ['x.ts', 2, [[{ start: 0, end: 2 }, { start: 3, end: 5 }]]],
      ['y.ts', 1, [[{ start: 1, end: 3 }]]],
    ]);
    expect(resultSummary(groups, false)).toBe('3 results in 2 files');
    expect(resultSummary(groups.slice(1), true)).toBe('1 result in 1 file, showing the first');
  });
});

describe('replace all and undo', () => {
  const text = (content: string, extra: Partial<Extract<Read, { kind: 'text' }>> = {}): Read => ({
    kind: 'text',
    content,
    contentHash: `h:${content}`,
    readOnly: null,
    lineEnding: 'lf',
    hasByteOrderMark: false,
    ...extra,
  });

  it('replaces in each file with its read hash and format, and reports each failure', async () => {
    const disk: Record<string, Read> = {
      'a.ts': text('foo(1)\nfoo(2)', { lineEnding: 'crlf' }),
      'b.png': { kind: 'other' },
      'c.txt': text('foo', { readOnly: 'mixed_line_endings' }),
      'd.ts': text('foo'),
    };
    const saves: unknown[] = [];
    const outcome = await replaceAll(Object.keys(disk), localPattern('foo\\((\\d)\\)|foo', { matchCase: true, wholeWord: false, isRegex: true })!, 'bar$1', {
      read: async (p) => disk[p]!,
      save: async (path, content, hash, format): Promise<Saved> => {
        saves.push([path, content, hash, format.lineEnding]);
        return path === 'd.ts' ? { kind: 'changed_on_disk' } : { kind: 'saved', contentHash: 'new' };
      },
    });
    expect(saves).toEqual([
      ['a.ts', 'bar1\nbar2', 'h:foo(1)\nfoo(2)', 'crlf'],
      ['d.ts', 'bar', 'h:foo', 'lf'],
    ]);
    expect(outcome.replaced.map((r) => [r.path, r.previous, r.hash])).toEqual([['a.ts', 'foo(1)\nfoo(2)', 'new']]);
    expect(outcome.failures).toEqual([
      "b.png isn't a text file, so it wasn't changed.",
      'c.txt is read-only, so it wasn\'t changed.',
      "d.ts changed on the workstation, so it wasn't replaced.",
    ]);
  });

  it('undo saves the previous texts with the hashes the replace returned; changed or failed files are listed', async () => {
    const format = { lineEnding: 'lf' as const, hasByteOrderMark: false };
    const done = ['a', 'b', 'c'].map((path) => ({ path, previous: `old ${path}`, hash: `h${path}`, format }));
    const saved: string[] = [];
    const left = await undoReplace(done, async (path, content, hash) => {
      saved.push(`${path}:${content}:${hash}`);
      if (path === 'b') return { kind: 'changed_on_disk' };
      if (path === 'c') throw new Error('gone');
      return { kind: 'saved', contentHash: 'x' };
    });
    expect(saved).toEqual(['a:old a:ha', 'b:old b:hb', 'c:old c:hc']);
    expect(left).toEqual(['b', 'c']);
  });
});

describe('symbols', () => {
  it.each([
    ['export function renderPage(a) {', { name: 'renderPage', kind: 'function', signature: 'export function renderPage(a)' }],
    ['export const theme = {', { name: 'theme', kind: 'constant', signature: 'export const theme' }],
    ['export interface Props {', { name: 'Props', kind: 'interface', signature: 'export interface Props' }],
    ['func (s *Server) Serve(l net.Listener) error {', { name: 'Serve', kind: 'method', signature: 'func (s *Server) Serve(l net.Listener) error' }],
    ['func main() {', { name: 'main', kind: 'function', signature: 'func main()' }],
  ])('%s', (text, want) => expect(parseSymbol({ path: 'p', line: 3, text })).toMatchObject(want));

  it('a Go struct shows its body through the closing brace', () => {
    const s = parseSymbol({ path: 'p.go', line: 1, text: 'type Server struct {' }, ['\taddr string', '}', 'func x() {}']);
    expect(s).toMatchObject({ name: 'Server', kind: 'struct', signature: 'type Server struct {\n\taddr string\n}' });
  });

  it('ranks by the fuzzy score, ties by name, at most 80', () => {
    const entry = (name: string) => ({ name, kind: 'function' as const, path: 'p', line: 1, column: 1, signature: name });
    expect(rankSymbols(['xrender', 'render', 'Render', 'other'].map(entry), 'rend').map((s) => s.name)).toEqual(['Render', 'render', 'xrender']);
    expect(rankSymbols(Array.from({ length: 90 }, (_, i) => entry(`f${i}`)), '')).toHaveLength(80);
  });
});

describe('sizes', () => {
  it.each([
    [1023, '1023 B'],
    [1024, '1.0 KiB'],
    [1536 * 1024, '1.5 MiB'],
  ])('%d → %s', (n, text) => expect(sizeText(n)).toBe(text));
});

describe('opening at a place', () => {
  const text = 'one\ntwo words\n\nlast';
  it.each<[string, Parameters<typeof placeOffsets>[1], { from: number; to: number }]>([
    ['the first line', { line: 1 }, { from: 0, to: 0 }],
    ['a match on a line', { line: 2, column: 4, endColumn: 9 }, { from: 8, to: 13 }],
    ['columns past the line end stop at it', { line: 2, column: 40, endColumn: 50 }, { from: 13, to: 13 }],
    ['an empty line', { line: 3, column: 2 }, { from: 14, to: 14 }],
    ['a line past the end is the last', { line: 99, column: 1 }, { from: 16, to: 16 }],
    ['line 0 is the first', { line: 0 }, { from: 0, to: 0 }],
  ])('%s', (_name, place, offsets) => {
    expect(placeOffsets(text, place)).toEqual(offsets);
  });

  it('hands the place only to the editor of that path, once', () => {
    reveals.set({ byPanel: { p: { path: 'a.ts', line: 3, nonce: 1 } } });
    expect(takeReveal('p', 'b.ts')).toBeNull();
    expect(takeReveal('p', 'a.ts')).toMatchObject({ line: 3 });
    expect(takeReveal('p', 'a.ts')).toBeNull();
  });
});
