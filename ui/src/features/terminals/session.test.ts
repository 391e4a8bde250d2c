import { beforeEach, describe, expect, it } from 'vitest';

import { fakeCore } from '../../test/fake-host';
import { flowLimits, TerminalSession, type EmulatorPort } from './session';

const flush = () => new Promise((r) => setTimeout(r, 0));
const b64 = (n: number) => btoa('x'.repeat(n));

// An emulator that takes writes in and reports them written only when told.
class FakeEmulator implements EmulatorPort {
  cols = 80;
  rows = 24;
  texts: string[] = [];
  bytes = 0;
  waiting: (() => void)[] = [];
  write(data: Uint8Array | string, written?: () => void) {
    if (typeof data === 'string') this.texts.push(data);
    else this.bytes += data.length;
    if (written) this.waiting.push(written);
  }
  drain() {
    for (const done of this.waiting.splice(0)) done();
  }
  get shown() {
    return this.texts.join('').replace(/\x1b\[\d+m/g, '');
  }
}

const target = { workstationId: 'w1', workstationName: 'dev-box', name: 'abcdefgh-Terminal1', root: 'abcdefgh-Terminal1' };
let emulator: FakeEmulator;
const opened = () => fakeCore.commands('terminal_open').map((c) => c.args as { id: string; reopen: boolean });
const ids = () => opened().map((a) => a.id);

async function attached(extra: Partial<typeof target> & { startupInput?: { text: string; clear: () => void } } = {}) {
  const session = new TerminalSession({ ...target, ...extra }, emulator);
  await session.attach();
  await flush();
  return session;
}

beforeEach(() => {
  fakeCore.reset();
  emulator = new FakeEmulator();
});

describe('attaching', () => {
  it('subscribes before it opens, greets, and types the startup input once with line feeds as returns', async () => {
    let cleared = 0;
    let subscribedAtOpen = 0;
    fakeCore.answer = (command, args) => {
      if (command === 'terminal_open') subscribedAtOpen = [...fakeCore.listeners.keys()].filter((e) => e.endsWith((args as { id: string }).id)).length;
      return Promise.resolve(null);
    };
    const session = await attached({ startupInput: { text: 'claude --resume\nyes', clear: () => cleared++ } });
    expect(subscribedAtOpen).toBe(3);
    expect(session.state).toBe('open');
    expect(emulator.shown).toBe('Connecting to dev-box…\r\n');
    expect(opened()[0]).toMatchObject({ workstationId: 'w1', name: target.name, root: target.root, cols: 80, rows: 24, reopen: false });
    expect(fakeCore.commands('terminal_write').map((c) => c.args)).toEqual([{ id: ids()[0], data: 'claude --resume\ryes\r' }]);
    expect(cleared).toBe(1);
  });

  it('shows a failure in red and retries on the next key, which it does not send', async () => {
    fakeCore.answer = (command) => (command === 'terminal_open' ? Promise.reject('The workstation is stopped.') : Promise.resolve(null));
    const session = await attached();
    expect(session.state).toBe('closed');
    expect(emulator.texts.at(-1)).toBe('\x1b[31mThe workstation is stopped.\x1b[0m\r\n\x1b[90mPress any key to try again.\x1b[0m\r\n');
    fakeCore.answer = () => Promise.resolve(null);
    session.input('q');
    await flush();
    expect(session.state).toBe('open');
    expect(new Set(ids()).size).toBe(2);
    expect(fakeCore.commands('terminal_close').map((c) => c.args)).toEqual([{ id: ids()[0] }]);
    expect(fakeCore.commands('terminal_write')).toEqual([]);
  });

  it.each([
    [75, true, 'This terminal in dev-box was closed. Press any key to start it again.'],
    [0, false, 'The shell in dev-box exited. Press any key to reopen the terminal.'],
    [1, false, 'The terminal closed with an error. Press any key to try again.'],
    [null, false, 'The terminal closed with an error. Press any key to try again.'],
  ])('after exit %s the next open has reopen %s', async (status, reopen, text) => {
    const session = await attached();
    fakeCore.emit(`terminal-exit:${ids()[0]}`, status);
    expect(emulator.texts.at(-1)).toBe(`\r\n\x1b[90m${text}\x1b[0m\r\n`);
    session.input('x');
    await flush();
    expect(opened().map((a) => a.reopen)).toEqual([false, reopen]);
    expect(fakeCore.commands('terminal_write')).toEqual([]);
    session.input('y');
    expect(fakeCore.commands('terminal_write').map((c) => c.args)).toEqual([{ id: ids()[1], data: 'y' }]);
  });

  it("drops an older attempt's events and closes its late open", async () => {
    let answerFirst: () => void = () => {};
    fakeCore.answer = (command) =>
      command === 'terminal_open' && fakeCore.commands('terminal_open').length === 1 ? new Promise((r) => (answerFirst = () => r(null))) : Promise.resolve(null);
    const session = new TerminalSession(target, emulator);
    void session.attach();
    await flush();
    const first = ids()[0]!;
    // The first attempt fails over from its event (the core lost it) and a new one takes over.
    fakeCore.emit(`terminal-exit:${first}`, 1);
    session.input('x');
    await flush();
    const second = ids()[1]!;
    answerFirst();
    await flush();
    expect(fakeCore.commands('terminal_close').map((c) => c.args)).toEqual([{ id: first }, { id: first }]);
    fakeCore.emit(`terminal:${first}`, b64(3));
    fakeCore.emit(`terminal-state:${first}`, 'reattaching');
    expect(emulator.bytes).toBe(0);
    fakeCore.emit(`terminal-state:${second}`, 'reattaching');
    fakeCore.emit(`terminal-state:${second}`, 'attached');
    expect(emulator.texts.at(-1)).toBe('\r\n\x1b[90mReconnecting to dev-box…\x1b[0m\r\n');
    expect(session.state).toBe('open');
  });

  it('keeps keys in order: those typed while a write is on its way go in the next one', async () => {
    let answerWrite: () => void = () => {};
    const session = await attached();
    fakeCore.answer = (command) => (command === 'terminal_write' ? new Promise((r) => (answerWrite = () => r(null))) : Promise.resolve(null));
    for (const key of ['e', 'c', 'h', 'o']) session.input(key);
    expect(fakeCore.commands('terminal_write').map((c) => (c.args as { data: string }).data)).toEqual(['e']);
    answerWrite();
    await flush();
    expect(fakeCore.commands('terminal_write').map((c) => (c.args as { data: string }).data)).toEqual(['e', 'cho']);
  });

  it('sends a resize that came while opening once open', async () => {
    fakeCore.answer = () => {
      emulator.cols = 120;
      return Promise.resolve(null);
    };
    await attached();
    expect(opened()[0]).toMatchObject({ cols: 80 });
    expect(fakeCore.commands('terminal_resize').map((c) => c.args)).toEqual([{ id: ids()[0], cols: 120, rows: 24 }]);
  });

  it('disposal closes the attempt but leaves the remote terminal running', async () => {
    const session = await attached();
    session.dispose();
    expect(fakeCore.calls.map((c) => c.command).filter((c) => c.startsWith('terminal'))).toEqual(['terminal_open', 'terminal_close']);
    fakeCore.emit(`terminal:${ids()[0]}`, b64(3));
    expect(emulator.bytes).toBe(0);
  });
});

describe('flow control', () => {
  const flows = () => fakeCore.commands('terminal_flow').map((c) => c.args as { id: string; isPaused: boolean });

  it('pauses once above 1 MiB pending and resumes below 256 KiB', async () => {
    await attached();
    const id = ids()[0]!;
    const chunk = 300_000;
    for (let i = 0; i < 5; i++) fakeCore.emit(`terminal:${id}`, b64(chunk));
    expect(emulator.bytes).toBe(5 * chunk);
    expect(flows()).toEqual([{ id, isPaused: true }]);
    // Four of five written leaves 300,000 pending: not yet below the mark.
    for (const done of emulator.waiting.splice(0, 4)) done();
    expect(flows()).toHaveLength(1);
    emulator.drain();
    expect(flows()).toEqual([{ id, isPaused: true }, { id, isPaused: false }]);
    expect(flowLimits.pauseAbove / flowLimits.resumeBelow).toBe(4);
  });

  it("never resumes an old attempt's pause from a new attempt's output", async () => {
    const session = await attached();
    const first = ids()[0]!;
    fakeCore.emit(`terminal:${first}`, b64(flowLimits.pauseAbove + 1));
    fakeCore.emit(`terminal-exit:${first}`, 75);
    session.input('x');
    await flush();
    const second = ids()[1]!;
    fakeCore.emit(`terminal:${second}`, b64(10));
    emulator.drain();
    // The old backlog may pause the new attempt too; only the new attempt is ever resumed.
    expect(flows().filter((f) => f.id === first)).toEqual([{ id: first, isPaused: true }]);
    expect(flows().at(-1)).toEqual({ id: second, isPaused: false });
    expect(session.isPaused).toBe(false);
    expect(session.pendingBytes).toBe(0);
  });
});
