// Shell integration: the escape sequences a prompt prints to tell the terminal where it is (OSC 7), what its program
// is doing (OSC 7501) and where each command starts and ends (OSC 133). What they say is the pane's activity,
// shown in its footer and the tab's dot.
import { createStore } from '../../base/store';

export type ReportState = 'idle' | 'working' | 'done' | 'blocked' | 'error';
export type Report = { state: ReportState; title?: string; progress?: number };

// A point of the emulator's buffer that follows its line as the buffer scrolls, until it leaves the scrollback.
export type Marker = { readonly line: number; readonly isDisposed: boolean; dispose(): void };
export type Point = { marker: Marker; x: number };

export type Command = {
  id: string;
  command: string;
  startedMs: number;
  durationMs: number;
  exitCode?: number;
  input: Point;
  output: Point;
  end: Point;
};

export type Activity = {
  cwd: string;
  report: Report | null;
  commands: readonly Command[];
  running: Omit<Command, 'durationMs' | 'end' | 'exitCode'> | null;
  integrated: boolean;
};

export const integrationLimits = { cwd: 1024, report: 8192, title: 160, commands: 100, command: 4096, output: 262_144 };

const controls = /[\u0000-\u001f\u007f-\u009f]/g;

// OSC 7: "file://host/path"; the percent-decoded path without control characters.
export function readCwd(data: string): string | null {
  if (!data.startsWith('file:')) return null;
  let path: string;
  try {
    path = decodeURIComponent(new URL(data).pathname);
  } catch {
    return null;
  }
  return path.replace(controls, '').slice(0, integrationLimits.cwd);
}

const states: Record<string, ReportState> = { idle: 'idle', working: 'working', done: 'done', blocked: 'blocked', error: 'error', clear: 'idle' };
const strictUtf8 = new TextDecoder('utf-8', { fatal: true });

// OSC 7501: "key=value" fields separated by ":"; null (change nothing) for a report that isn't one.
export function readReport(data: string): Report | null {
  if (data.length > integrationLimits.report) return null;
  const fields = new Map<string, string>();
  for (const field of data.split(':')) {
    const at = field.indexOf('=');
    if (at > 0) fields.set(field.slice(0, at), field.slice(at + 1));
  }
  const state = states[fields.get('state') ?? ''];
  if (!state) return null;
  const report: Report = { state };
  const title = fields.get('title');
  if (title !== undefined) {
    let text: string;
    try {
      text = strictUtf8.decode(Uint8Array.from(atob(title), (c) => c.charCodeAt(0)));
    } catch {
      return null;
    }
    const clean = [...text.replace(controls, '')].slice(0, integrationLimits.title).join('');
    if (clean) report.title = clean;
  }
  const progress = fields.get('progress');
  if (progress !== undefined && /^\d{1,3}$/.test(progress) && Number(progress) <= 100) report.progress = Number(progress);
  return report;
}

// What the tracker needs of the emulator.
export type ScreenPort = {
  isNormalBuffer(): boolean;
  // A marker at the cursor's line, and the cursor's column.
  markCursor(): Point | null;
  // The buffer's text between two points; wrapped lines are joined without a break, others with a line feed.
  textBetween(from: Point, to: Point): string;
  now(): number;
};

export const emptyActivity = (): Activity => ({ cwd: '', report: null, commands: [], running: null, integrated: false });

// Activity per pane, key workstation ":" pane name (memory only).
export const activities = createStore<{ byPane: Record<string, Activity> }>({ byPane: {} });
export const activityKey = (workstationId: string, pane: string) => `${workstationId}:${pane}`;

export type IntegrationHooks = {
  status?: (report: Report) => void;
  finished?: (command: Command) => void;
};

export class ShellIntegration {
  private promptEnd: Point | null = null;
  private promptTyped = false;
  // A command whose end mark came before its output was drawn: it ends where the next prompt's line starts.
  private endPending: string | null = null;

  constructor(
    private readonly key: string,
    private readonly screen: ScreenPort,
    private readonly hooks: IntegrationHooks = {},
  ) {}

  get activity(): Activity {
    return activities.get().byPane[this.key] ?? emptyActivity();
  }

  private update(change: Partial<Activity>): void {
    activities.set((s) => ({ byPane: { ...s.byPane, [this.key]: { ...(s.byPane[this.key] ?? emptyActivity()), ...change } } }));
  }

  cwd(data: string): void {
    const cwd = readCwd(data);
    if (cwd !== null) this.update({ cwd });
  }

  report(data: string): void {
    const report = readReport(data);
    if (!report) return;
    const before = this.activity.report;
    this.update({ report });
    if (before?.state !== report.state) this.hooks.status?.(report);
  }

  mark(data: string): void {
    if (!this.screen.isNormalBuffer()) return;
    const [kind, ...args] = data.split(';');
    if (kind === 'B') this.promptEnded();
    else if (kind === 'C') this.commandStarted();
    else if (kind === 'D') this.commandEnded(args[0]);
  }

  private promptEnded(): void {
    this.promptEnd?.marker.dispose();
    this.promptEnd = this.screen.markCursor();
    this.promptTyped = false;
    if (this.promptEnd && !this.activity.integrated) this.update({ integrated: true });
  }

  // The member types at the prompt. Through tmux a prompt's mark can come before tmux draws the prompt itself, so
  // the prompt ends where the cursor stands at the first key typed after the mark.
  typed(): void {
    if (!this.promptEnd || this.promptTyped || this.activity.running) return;
    this.promptTyped = true;
    const at = this.screen.markCursor();
    if (!at) return;
    this.promptEnd.marker.dispose();
    this.promptEnd = at;
    this.settleEnd();
  }

  private settleEnd(): void {
    const id = this.endPending;
    this.endPending = null;
    const command = id ? this.activity.commands.find((c) => c.id === id) : undefined;
    const at = command && !command.end.marker.isDisposed ? this.screen.markCursor() : null;
    if (!command || !at) return;
    if (at.marker.line <= command.output.marker.line) return at.marker.dispose();
    command.end.marker.dispose();
    const end = { marker: at.marker, x: 0 };
    this.update({ commands: this.activity.commands.map((c) => (c.id === id ? { ...c, end } : c)) });
  }

  private commandStarted(): void {
    const input = this.promptEnd;
    if (!input || this.activity.running) return;
    const output = this.screen.markCursor();
    if (!output) return;
    const command = this.screen.textBetween(input, output).trim().slice(0, integrationLimits.command);
    if (!command) {
      output.marker.dispose();
      return;
    }
    this.promptEnd = null;
    this.update({ running: { id: crypto.randomUUID(), command, startedMs: this.screen.now(), input, output } });
  }

  private commandEnded(code: string | undefined): void {
    const running = this.activity.running;
    const end = running && this.screen.markCursor();
    if (!running || !end) return;
    const done: Command = { ...running, durationMs: this.screen.now() - running.startedMs, end };
    // Through tmux the marks can overtake the output they frame: an end with nothing drawn before it yet waits for
    // the next prompt (a command without output ends there just the same).
    this.endPending = this.screen.textBetween(running.output, end).trim() === '' ? done.id : null;
    if (code !== undefined && /^\d{1,3}$/.test(code)) done.exitCode = Number(code);
    const all = [...this.activity.commands, done];
    for (const dropped of all.splice(0, Math.max(0, all.length - integrationLimits.commands)))
      for (const p of [dropped.input, dropped.output, dropped.end]) p.marker.dispose();
    this.update({ commands: all, running: null });
    this.hooks.finished?.(done);
  }

  // The shell ended: a command it ran never finishes, and the next shell starts with a prompt of its own.
  ended(): void {
    this.promptEnd?.marker.dispose();
    this.promptEnd = null;
    if (this.activity.running) this.update({ running: null });
  }

  // A command's output, or null once it has left the scrollback.
  output(command: Command): string | null {
    if (command.output.marker.isDisposed || command.end.marker.isDisposed) return null;
    return this.screen.textBetween(command.output, command.end).replace(/^\n/, '').slice(0, integrationLimits.output);
  }

  dispose(): void {
    this.promptEnd?.marker.dispose();
  }
}

export type PaneState = ReportState;

// The report's state, else working while a command runs, else error after a failed command, else idle.
export function paneState(a: Activity): PaneState {
  if (a.report) return a.report.state;
  if (a.running) return 'working';
  const last = a.commands[a.commands.length - 1];
  return last?.exitCode !== undefined && last.exitCode !== 0 ? 'error' : 'idle';
}

// The tab's dot over its panes: blocked wins, then error, then working; else none.
export function tabDot(panes: readonly Activity[]): 'blocked' | 'error' | 'working' | null {
  const shown = new Set(panes.map(paneState));
  return (['blocked', 'error', 'working'] as const).find((s) => shown.has(s)) ?? null;
}
