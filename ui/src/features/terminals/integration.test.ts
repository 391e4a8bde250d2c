import { beforeEach, describe, expect, it } from 'vitest';

import { activities, paneState, readCwd, readReport, ShellIntegration, tabDot, emptyActivity, type Command, type Point, type ScreenPort } from './integration';

const b64 = (text: string) => btoa(String.fromCharCode(...new TextEncoder().encode(text)));

describe('OSC 7', () => {
  it.each([
    ['file://host/home/dev/my%20app', '/home/dev/my app'],
    ['file:///tmp/a%0Ab', '/tmp/ab'],
    ['http://host/home', null],
    ['file://host/%E0%A4%A', null],
    [`file://h/${'a'.repeat(2000)}`, `/${'a'.repeat(1023)}`],
  ])('%s gives %s', (data, cwd) => {
    expect(readCwd(data)).toBe(cwd);
  });
});

describe('OSC 7501', () => {
  it.each([
    ['state=working', { state: 'working' }],
    ['state=clear', { state: 'idle' }],
    [`state=blocked:title=${b64('Approve\tthe plan ✓')}:progress=42`, { state: 'blocked', title: 'Approvethe plan ✓', progress: 42 }],
    [`state=done:progress=101`, { state: 'done' }],
    [`state=done:progress=0042`, { state: 'done' }],
    [`state=working:title=${b64('é'.repeat(200))}`, { state: 'working', title: 'é'.repeat(160) }],
    ['state=sleeping', null],
    ['title=eA==', null],
    [`state=done:title=${btoa('\xff\xfe')}`, null],
    ['state=done:title=!!!', null],
    [`state=done:title=${'A'.repeat(8200)}`, null],
  ])('%s reads as %j', (data, report) => {
    expect(readReport(data)).toEqual(report);
  });
  it('takes 8,192 characters and no more', () => {
    const pad = (n: number) => `state=idle:x=${'a'.repeat(n - 13)}`;
    expect(readReport(pad(8192))).toEqual({ state: 'idle' });
    expect(readReport(pad(8193))).toBeNull();
  });
});

// A screen of text lines with a cursor; markers follow their line until trimmed away.
class FakeScreen implements ScreenPort {
  lines: string[] = [''];
  normal = true;
  t = 1000;
  markers: { line: number; isDisposed: boolean; dispose(): void }[] = [];
  type(text: string) {
    const parts = text.split('\n');
    this.lines[this.lines.length - 1] = `${this.lines.at(-1)!}${parts[0]!}`;
    for (const p of parts.slice(1)) this.lines.push(p);
  }
  isNormalBuffer() {
    return this.normal;
  }
  markCursor(): Point {
    const m = { line: this.lines.length - 1, isDisposed: false, dispose: () => (m.isDisposed = true) };
    this.markers.push(m);
    return { marker: m, x: this.lines[this.lines.length - 1]!.length };
  }
  textBetween(from: Point, to: Point) {
    const rows = this.lines.slice(from.marker.line, to.marker.line + 1);
    if (from.marker.line === to.marker.line) return rows[0]!.slice(from.x, to.x);
    rows[rows.length - 1] = rows[rows.length - 1]!.slice(0, to.x);
    rows[0] = rows[0]!.slice(from.x);
    return rows.join('\n');
  }
  now() {
    return this.t;
  }
}

describe('OSC 133 commands', () => {
  let screen: FakeScreen;
  let finished: Command[];
  let statuses: string[];
  let shell: ShellIntegration;
  beforeEach(() => {
    activities.set({ byPane: {} });
    screen = new FakeScreen();
    finished = [];
    statuses = [];
    shell = new ShellIntegration('w1:p1', screen, { finished: (c) => finished.push(c), status: (r) => statuses.push(r.state) });
  });
  const run = (command: string, output: string, code: string | null, ms = 10) => {
    screen.type('$ ');
    shell.mark('B');
    screen.type(command);
    screen.type('\n');
    shell.mark('C');
    screen.type(output);
    screen.t += ms;
    shell.mark(code === null ? 'D' : `D;${code}`);
    screen.type('\n');
  };

  it('records a command with its text, duration, exit code and output', () => {
    run('sleep 4; false', 'oops', '1', 4000);
    expect(finished).toHaveLength(1);
    expect(finished[0]).toMatchObject({ command: 'sleep 4; false', durationMs: 4000, exitCode: 1 });
    expect(shell.output(finished[0]!)).toBe('oops');
    expect(shell.activity.integrated).toBe(true);
    expect(paneState(shell.activity)).toBe('error');
    run('true', '', '0');
    expect(paneState(shell.activity)).toBe('idle');
  });

  it('takes the prompt as ending where the first key is typed when its mark came before the prompt was drawn', () => {
    shell.mark('B');
    screen.type('user@demo:~$ ');
    shell.typed();
    screen.type('ls -l');
    shell.typed();
    screen.type('\n');
    shell.mark('C');
    expect(shell.activity.running?.command).toBe('ls -l');
  });

  it('waits for the next prompt to end a command whose marks overtook its output', () => {
    screen.type('$ ');
    shell.mark('B');
    screen.type('echo hi');
    shell.mark('C');
    shell.mark('D;0');
    shell.mark('B');
    screen.type('\nhi\n$ ');
    shell.typed();
    expect(shell.output(shell.activity.commands[0]!)).toBe('hi\n');
  });

  it('ignores a C without a prompt mark, an empty command, and marks in the alternate buffer', () => {
    shell.mark('C');
    screen.type('$ ');
    shell.mark('B');
    screen.type('   \n');
    shell.mark('C');
    expect(shell.activity.running).toBeNull();
    screen.normal = false;
    run('vim', '', '0');
    expect(finished).toEqual([]);
  });

  it('keeps the last 100 commands and frees the markers of the dropped ones', () => {
    for (let i = 0; i < 101; i++) run(`echo ${i}`, `${i}`, '0');
    expect(shell.activity.commands).toHaveLength(100);
    expect(shell.activity.commands[0]!.command).toBe('echo 1');
    expect(screen.markers.filter((m) => m.isDisposed).length).toBeGreaterThanOrEqual(3);
  });

  it('a shell that ends mid-command leaves nothing running, and the next shell is tracked', () => {
    screen.type('$ ');
    shell.mark('B');
    screen.type('exit\n');
    shell.mark('C');
    expect(shell.activity.running?.command).toBe('exit');
    shell.ended();
    expect(paneState(shell.activity)).toBe('idle');
    run('ls', 'a', '0');
    expect(finished.map((c) => c.command)).toEqual(['ls']);
  });

  it('an output that left the scrollback reads as gone', () => {
    run('ls', 'a b', '0');
    finished[0]!.output.marker.dispose();
    expect(shell.output(finished[0]!)).toBeNull();
  });

  it('passes on a report only when its state changes', () => {
    for (const d of ['state=working', `state=working:title=${b64('x')}`, 'state=bogus', 'state=blocked', 'state=clear']) shell.report(d);
    expect(statuses).toEqual(['working', 'blocked', 'idle']);
  });

  it('the tab dot: blocked, then error, then working', () => {
    const a = (over: Partial<ReturnType<typeof emptyActivity>>) => ({ ...emptyActivity(), ...over });
    expect(tabDot([a({ report: { state: 'working' } }), a({ report: { state: 'error' } })])).toBe('error');
    expect(tabDot([a({ report: { state: 'error' } }), a({ report: { state: 'blocked' } })])).toBe('blocked');
    expect(tabDot([a({ report: { state: 'done' } }), a({})])).toBeNull();
  });
});
