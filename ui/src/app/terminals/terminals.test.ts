import { beforeEach, describe, expect, it } from 'vitest';

import { installStorage } from '../../test/fake-storage';
import { closePane, defaultLayout, layoutBoxes, resizeSplit, splitPane, toggleMaximized, paneNames, type Layout } from './layouts';
import { groupName, isPaneName, nextTabName } from './names';
import { commandAttention, noticeOf, reportAttention } from './notify';
import { checkoutFolder, placeTexts, terminalPlace } from './place';
import { attachToDraft, commandWithOutput, quoteInDraft } from './chat';
import { draftOf, setDraft } from '../discussions/composer-store';
import { commandScope, removeCommand, saveCommand, savable, savedCommands } from './saved-commands';
import { asksForInput } from './prompt';
import { createScreen, feedScreen, lastNonEmptyLine, screenLines, screenText } from './screen';

const bytes = (s: string) => new TextEncoder().encode(s);

describe('names', () => {
  it.each([
    ['0123456789abcdef', 'Terminal 1', '01234567-Terminal1'],
    ['abcdefgh-1234', 'Claude Code\t2', 'abcdefgh-ClaudeCode2'],
    ['abcdefgh', 'naïve/tab', 'abcdefgh-navetab'],
    ['abcdefgh', 'x'.repeat(60), `abcdefgh-${'x'.repeat(31)}`],
  ])('the group of tab %s with target %s is %s', (tabId, target, group) => {
    expect(groupName(tabId, target)).toBe(group);
    expect(isPaneName(group)).toBe(true);
  });

  it.each([
    [[], undefined, 'Terminal 1'],
    [['Terminal 1', 'Terminal 3'], undefined, 'Terminal 2'],
    [['Terminal 1', 'Terminal 2'], 'codex' as const, 'Codex 1'],
    [['Claude Code 1'], 'claude' as const, 'Claude Code 2'],
  ])('the next tab name after %j (%s) is %s', (taken, agent, name) => {
    expect(nextTabName(taken, agent)).toBe(name);
  });

  it('refuses names the workstation would', () => {
    expect(['', 'a b', 'x'.repeat(41), 'ok;rm'].map(isPaneName)).toEqual([false, false, false, false]);
  });
});

describe('pane layouts', () => {
  beforeEach(() => installStorage());
  const split = (l: Layout, n: number) => {
    let out = l;
    for (let i = 1; i <= n; i++) out = splitPane(out, i % 2 ? 'right' : 'down', `p${i}`)!;
    return out;
  };

  it('splits the focused pane, focuses the new one and ends maximising', () => {
    const l = toggleMaximized(splitPane(defaultLayout('root'), 'right', 'p1')!);
    expect(l.maximized).toBe('p1');
    const again = splitPane({ ...l, focused: 'root' }, 'down', 'p2')!;
    expect(again).toEqual({
      tree: {
        kind: 'split',
        direction: 'right',
        first: { kind: 'split', direction: 'down', first: { kind: 'pane', terminalId: 'root' }, second: { kind: 'pane', terminalId: 'p2' } },
        second: { kind: 'pane', terminalId: 'p1' },
      },
      focused: 'p2',
      maximized: null,
    });
  });

  it('stops at eight panes', () => {
    const eight = split(defaultLayout('root'), 7);
    expect(paneNames(eight.tree)).toHaveLength(8);
    expect(splitPane(eight, 'right', 'p9')).toBeNull();
  });

  it('closing a pane lifts its sibling, moves a lost focus to the first pane and never closes the root', () => {
    const l = split(defaultLayout('root'), 2);
    const closed = closePane(l, 'p2', 'root');
    expect(paneNames(closed.tree)).toEqual(['root', 'p1']);
    expect(closed.focused).toBe('root');
    expect(closed.tree.kind === 'split' && closed.tree.second).toEqual({ kind: 'pane', terminalId: 'p1' });
    expect(closePane(l, 'root', 'root')).toBe(l);
  });

  it.each([
    [0.05, 0.15],
    [0.5, 0.5],
    [0.99, 0.85],
  ])('a divider dragged to %s rests at %s', (to, ratio) => {
    const l = resizeSplit(split(defaultLayout('root'), 2), ['second'], to);
    expect(l.tree.kind === 'split' && l.tree.second.kind === 'split' && l.tree.second.ratio).toBe(ratio);
  });

  it('places panes side by side with their dividers', () => {
    const l = resizeSplit(splitPane(splitPane(defaultLayout('root'), 'right', 'p1')!, 'down', 'p2')!, [], 0.25);
    const { panes, dividers } = layoutBoxes(l.tree);
    expect(panes).toEqual([
      { name: 'root', box: { left: 0, top: 0, width: 0.25, height: 1 } },
      { name: 'p1', box: { left: 0.25, top: 0, width: 0.75, height: 0.5 } },
      { name: 'p2', box: { left: 0.25, top: 0.5, width: 0.75, height: 0.5 } },
    ]);
    expect(dividers.map((d) => [d.path.join('.'), d.direction, d.ratio])).toEqual([['', 'right', 0.25], ['second', 'down', 0.5]]);
  });

  it('maximising needs more than one pane', () => {
    expect(toggleMaximized(defaultLayout('root')).maximized).toBeNull();
  });
});

describe('the checkout folder', () => {
  it.each([
    ['web', 'wt1', null, '/home/dev/.quarn/worktrees/web/wt1'],
    ['web', null, null, '/home/dev/web'],
    ['~', null, null, '/home/dev'],
    ['web', 'wt1', '/srv/checkout/', '/srv/checkout'],
  ])('%s / %s (reported %s) is %s', (project, worktree, reported, folder) => {
    expect(checkoutFolder(project, worktree, reported)).toBe(folder);
  });
});

describe("a terminal tab's place", () => {
  const ports = { first: 3000, last: 3009 };
  const ready = { state: 'ready', worktree: { path: '/srv/wt/demo/fix' } };
  it.each([
    ['a ready worktree gives its folder and the ports', 'fix', ready, { place: { project: 'demo', worktree: 'fix', discussion: 'd1', path: '/srv/wt/demo/fix', ports } }],
    ['no view yet: no folder', 'fix', undefined, { place: { project: 'demo', worktree: 'fix', discussion: 'd1', ports } }],
    ['a worktree being made says why', 'fix', { state: 'creating', message: 'Making the worktree' }, { unavailable: 'Making the worktree' }],
    ['a failed one without a message', 'fix', { state: 'create_failed' }, { unavailable: placeTexts.checkoutUnavailable }],
    ['the main checkout has no worktree to wait on', null, { state: 'creating' }, { place: { project: 'demo', discussion: 'd1', ports } }],
  ])('%s', (_, worktree, view, out) => {
    expect(terminalPlace({ project: 'demo', worktree, discussion: 'd1', ports, view })).toEqual(out);
  });
});

describe('the screen of a command run', () => {
  const shown = (...chunks: (string | Uint8Array)[]) => {
    const s = createScreen();
    for (const c of chunks) feedScreen(s, typeof c === 'string' ? bytes(c) : c);
    return s;
  };
  it.each([
    ['plain lines', ['a\nb\n'], 'a\nb'],
    ['a carriage return overwrites', ['progress 10%\rprogress 100%\n'], 'progress 100%'],
    ['a shorter overwrite keeps the rest', ['abcdef\rXY'], 'XYcdef'],
    ['colours go', ['\x1b[31mred\x1b[0m text'], 'red text'],
    ['an OSC ended by BEL or ST goes', ['\x1b]0;title\x07a\x1b]7;file:///x\x1b\\b'], 'ab'],
    ['two-character escapes go', ['\x1b(Bx\x1b=y'], 'Bxy'],
    ['an escape split over chunks goes', ['a\x1b[3', '1mb'], 'ab'],
    ['a character split over chunks arrives whole', [bytes('é').slice(0, 1), bytes('é').slice(1)], 'é'],
    ['tabs are kept, other controls dropped', ['a\tb\x07\x08c'], 'a\tbc'],
  ])('%s', (_name, chunks, text) => {
    expect(screenText(shown(...chunks))).toBe(text);
  });

  it('keeps the last 2000 lines', () => {
    const s = shown(Array.from({ length: 2500 }, (_, i) => `line ${i}`).join('\n'));
    expect(s.lines).toHaveLength(screenLines);
    expect(s.lines[0]).toBe('line 500');
    expect(lastNonEmptyLine(shown('x\n\n  \n'))).toBe('x');
  });
});

describe('the prompt detector', () => {
  it.each([
    ['Proceed? (y/n)', true],
    ['Overwrite? [Y/n] ', true],
    ['Continue (yes/no)?', true],
    ['Install? (y)', true],
    ['Proceed?', true],
    ['Proceed? (default no)  ', true],
    ['Enter passphrase for key /home/dev/.ssh/id: ', true],
    ['[sudo] password for dev:', true],
    ['Press ENTER to continue', true],
    ['press any key', true],
    ['Proceed? done', false],
    ['password: set in the vault', false],
    ['Installed 3 packages (y)es', false],
    ['all good', false],
  ])('%j asks for input: %s', (line, asks) => {
    expect(asksForInput(line)).toBe(asks);
  });
});

describe('terminal notifications', () => {
  const base = { attention: 'failed' as const, watched: false, sinceLastMs: 20_000, level: 'sound' as const };
  it.each([
    ['a background failure sounds', {}, { isSilent: false }],
    ['banner is silent', { level: 'banner' as const }, { isSilent: true }],
    ['off raises nothing', { level: 'off' as const }, null],
    ['the watched pane raises nothing', { watched: true }, null],
    ['within 10 s of the last, nothing', { sinceLastMs: 9_999 }, null],
    ['nothing to say, nothing', { attention: null }, null],
  ])('%s', (_name, over, raised) => {
    expect(noticeOf({ ...base, ...over })).toEqual(raised);
  });
  it.each([
    [{ durationMs: 2999, exitCode: 1 }, null],
    [{ durationMs: 3000, exitCode: 1 }, 'failed'],
    [{ durationMs: 4000, exitCode: 0 }, 'finished'],
    [{ durationMs: 4000 }, 'finished'],
  ])('a command %j asks for %s', (command, attention) => {
    expect(commandAttention(command)).toBe(attention);
  });
  it('reports entering blocked, error and done notify', () => {
    expect(['blocked', 'error', 'done', 'working', 'idle'].map(reportAttention)).toEqual(['needs_you', 'failed', 'finished', null, null]);
  });
});

describe('saved commands', () => {
  beforeEach(() => savedCommands.set({ byProject: {} }));
  it.each([
    ['  npm test  ', 'npm test'],
    ['', null],
    ['a\nb', null],
    ['tab\there', null],
    ['del\u007f', null],
    ['x'.repeat(4097), null],
  ])('%j saves as %j', (command, saved) => {
    expect(savable(command)).toBe(saved);
  });
  it('keeps 30 per scope, newest last, a repeat moved to the end', () => {
    for (let i = 0; i < 32; i++) saveCommand('w1:demo', `echo ${i}`);
    saveCommand('w1:demo', 'echo 5');
    const list = savedCommands.get().byProject['w1:demo']!;
    expect(list).toHaveLength(30);
    expect(list[0]).toBe('echo 2');
    expect(list.at(-1)).toBe('echo 5');
    expect(list.filter((c) => c === 'echo 5')).toHaveLength(1);
    removeCommand('w1:demo', 'echo 5');
    expect(savedCommands.get().byProject['w1:demo']).not.toContain('echo 5');
    expect(commandScope('w1', null)).toBe('w1');
  });
});

describe('terminal text in a message draft', () => {
  it('quotes a selection and attaches output after the draft, fenced past its own backticks', () => {
    setDraft('d1', 'Look at this:  \n');
    quoteInDraft('d1', 'one\n\ntwo\n');
    attachToDraft('d1', commandWithOutput('cat a.md', 'x ``` y'));
    expect(draftOf('d1')).toBe('Look at this:\n\n> one\n>\n> two\n\n````text\n$ cat a.md\nx ``` y\n````\n');
    setDraft('d2', '');
    attachToDraft('d2', 'plain');
    expect(draftOf('d2')).toBe('```text\nplain\n```\n');
  });
});
