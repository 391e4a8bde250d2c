// One pane's terminal session: the attach attempts to the remote terminal named by the pane, the output's flow
// control, and what the member types. Every attempt has its own identifier (the core's registry is keyed by it), so
// a late answer or event of an older attempt is harmless: its events are dropped and a late open is closed.
import { bytesFromBase64 } from '../../base/base64';
import type { TerminalLaunch, TerminalPlace } from '../../app/terminals/place';
import { callCore, failureMessage, listenCore, remoteCall } from '../../core';
import { terminalTexts as t } from './texts';

export type SessionState = 'closed' | 'opening' | 'open' | 'disposed';

// What the session needs of the emulator: its size, and writes that report when the emulator has taken them in.
export type EmulatorPort = {
  readonly cols: number;
  readonly rows: number;
  write(data: Uint8Array | string, written?: () => void): void;
};

export type TerminalTarget = {
  workstationId: string;
  workstationName: string;
  name: string;
  root?: string;
  place?: TerminalPlace;
  launch?: TerminalLaunch;
  // Typed once after the first open (a session continued in a terminal); `clear` forgets it in the tab.
  startupInput?: { text: string; clear: () => void };
};

export const flowLimits = { pauseAbove: 1_048_576, resumeBelow: 262_144 };

// Exit status of a remote terminal that was closed (not ended by its shell): the next attempt starts it again.
const closedStatus = 75;

const grey = (text: string) => `\x1b[90m${text}\x1b[0m`;
const notice = (text: string) => `\r\n${grey(text)}\r\n`;

export class TerminalSession {
  state: SessionState = 'closed';
  attemptId: string | null = null;
  pendingBytes = 0;
  isPaused = false;
  reopen = false;
  private unlisten: (() => void)[] = [];
  // Keys typed while a write is on its way go in the next one: writes in flight could arrive out of order.
  private unsent = '';
  private writing = false;
  private startupInput: TerminalTarget['startupInput'];

  constructor(
    private readonly target: TerminalTarget,
    private readonly emulator: EmulatorPort,
    private readonly onState: (state: SessionState) => void = () => {},
  ) {
    this.startupInput = target.startupInput;
  }

  private setState(state: SessionState): void {
    this.state = state;
    this.onState(state);
  }

  private stopListening(): void {
    for (const stop of this.unlisten) stop();
    this.unlisten = [];
  }

  private closeId(id: string): void {
    callCore('terminal_close', { id }).catch((error: unknown) => console.warn("Couldn't close the terminal", error));
  }

  async attach(): Promise<void> {
    if (this.state !== 'closed') return;
    const reopen = this.reopen;
    this.reopen = false;
    this.setState('opening');
    this.stopListening();
    if (this.attemptId) this.closeId(this.attemptId);
    this.isPaused = false;
    this.unsent = '';
    const id = crypto.randomUUID();
    this.attemptId = id;
    const current = () => this.attemptId === id && this.state !== 'disposed';

    const stops = await Promise.all([
      listenCore(`terminal:${id}`, (data) => current() && this.output(id, data)),
      listenCore(`terminal-state:${id}`, (state) => current() && state === 'reattaching' && this.emulator.write(notice(t.reconnecting(this.target.workstationName)))),
      listenCore(`terminal-exit:${id}`, (status) => current() && this.exited(status)),
    ]);
    if (!current()) {
      for (const stop of stops) stop();
      return;
    }
    this.unlisten = stops;

    const ws = this.target.workstationName;
    this.emulator.write(`${grey(t.connecting(ws))}\r\n`);
    const { workstationId, name, root, place, launch } = this.target;
    const { cols, rows } = this.emulator;
    try {
      await remoteCall('terminal_open', {
        workstationId,
        id,
        name,
        ...(root !== undefined ? { root } : {}),
        cols,
        rows,
        ...(place ? { place } : {}),
        ...(launch ? { launch } : {}),
        reopen,
      });
    } catch (failure) {
      if (!current()) return;
      this.setState('closed');
      this.emulator.write(`\x1b[31m${failureMessage(failure)}\x1b[0m\r\n${grey(t.pressToRetry)}\r\n`);
      return;
    }
    if (!current()) {
      this.closeId(id);
      return;
    }
    this.setState('open');
    // A resize while opening wasn't sent.
    if (this.emulator.cols !== cols || this.emulator.rows !== rows) this.resize(this.emulator.cols, this.emulator.rows);
    const startup = this.startupInput;
    if (startup) {
      this.startupInput = undefined;
      this.send(`${startup.text.replace(/\n/g, '\r')}\r`);
      startup.clear();
    }
  }

  private output(id: string, data: string): void {
    const bytes = bytesFromBase64(data);
    const count = bytes.length;
    this.pendingBytes += count;
    if (!this.isPaused && this.pendingBytes > flowLimits.pauseAbove) {
      this.isPaused = true;
      this.flow(id, true);
    }
    this.emulator.write(bytes, () => {
      this.pendingBytes -= count;
      if (this.isPaused && this.attemptId === id && this.pendingBytes < flowLimits.resumeBelow) {
        this.isPaused = false;
        this.flow(id, false);
      }
    });
  }

  private flow(id: string, isPaused: boolean): void {
    callCore('terminal_flow', { id, isPaused }).catch((error: unknown) => console.warn(t.flowFailed, error));
  }

  private exited(status: number | null): void {
    this.setState('closed');
    const ws = this.target.workstationName;
    if (status === closedStatus) {
      this.reopen = true;
      this.emulator.write(notice(t.closedByWorkstation(ws)));
    } else if (status === 0) this.emulator.write(notice(t.shellExited(ws)));
    else this.emulator.write(notice(t.closedWithError));
  }

  private send(data: string): void {
    this.unsent += data;
    if (!this.writing) void this.flush();
  }

  private async flush(): Promise<void> {
    this.writing = true;
    while (this.unsent && this.attemptId && this.state === 'open') {
      const data = this.unsent;
      this.unsent = '';
      await callCore('terminal_write', { id: this.attemptId, data }).catch((error: unknown) =>
        console.warn("Couldn't write to the terminal", error),
      );
    }
    this.writing = false;
  }

  // What the member types: sent while open; while closed the key starts a new attempt and is not sent.
  input(data: string): void {
    if (this.state === 'open') this.send(data);
    else if (this.state === 'closed') void this.attach();
  }

  resize(cols: number, rows: number): void {
    const id = this.attemptId;
    if (this.state !== 'open' || !id) return;
    callCore('terminal_resize', { id, cols, rows }).catch((error: unknown) => console.warn("Couldn't resize the terminal", error));
  }

  // The notice format of the interface's own messages.
  notice(text: string): void {
    this.emulator.write(notice(`[quarn] ${text}`));
  }

  // Leaves the remote terminal running: only closing a tab or pane stops it.
  dispose(): void {
    if (this.state === 'disposed') return;
    this.setState('disposed');
    this.stopListening();
    if (this.attemptId) this.closeId(this.attemptId);
  }
}
