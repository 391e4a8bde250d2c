// Command runs: one shell code block of an agent's answer run in the discussion's checkout, its output kept as a
// small screen under the block. One run per discussion and text: a second Run while it runs does nothing.
import { createStore } from '../../base/store';
import { bytesFromBase64 } from '../../base/base64';
import { callCore, failureMessage, listenCore, remoteCall } from '../../core';
import { checkoutFolder, type TerminalPlace } from './place';
import { asksForInput } from './prompt';
import { createScreen, feedScreen, lastNonEmptyLine, screenText, type Screen } from './screen';
import { runTexts as t } from './texts';

export type RunStatus = { kind: 'running' } | { kind: 'exited'; code: number | null } | { kind: 'failed'; message: string };
export type CommandRun = { id: string; screen: Screen; status: RunStatus; stop: () => void };

// `version` changes with every output or status, since a screen changes in place.
export const commandRuns = createStore<{ byKey: Record<string, { run: CommandRun; version: number }> }>({ byKey: {} });

export const runKey = (discussionId: string, command: string) => `${discussionId}\n${command}`;

// Which code blocks get a Run button: shell languages (or none), in the desktop app, in a live discussion with a
// worktree.
const shellLanguages = new Set(['bash', 'sh', 'shell', 'zsh', 'console']);
export const runsLanguage = (language: string | null | undefined): boolean =>
  !language || shellLanguages.has(language.toLowerCase());
export function offersRun(language: string | null | undefined, where: { desktop: boolean; live: boolean; worktree: boolean }): boolean {
  return runsLanguage(language) && where.desktop && where.live && where.worktree;
}

export type RunPlace = { workstationId: string; discussionId: string; project: string; worktree: string | null; path?: string | null; ports?: TerminalPlace['ports'] };

function touch(key: string, run: CommandRun, change: Partial<CommandRun> = {}): void {
  commandRuns.set((s) => {
    const now = s.byKey[key];
    if (now?.run.id !== run.id) return {};
    Object.assign(run, change);
    return { byKey: { ...s.byKey, [key]: { run, version: now.version + 1 } } };
  });
}

export async function startRun(command: string, where: RunPlace): Promise<void> {
  const key = runKey(where.discussionId, command);
  const before = commandRuns.get().byKey[key]?.run;
  if (before?.status.kind === 'running') return;
  before?.stop();
  const id = crypto.randomUUID();
  const stops: (() => void)[] = [];
  const run: CommandRun = { id, screen: createScreen(), status: { kind: 'running' }, stop: () => stops.forEach((s) => s()) };
  commandRuns.set((s) => ({ byKey: { ...s.byKey, [key]: { run, version: 0 } } }));
  stops.push(
    await listenCore(`command-output:${id}`, (data) => {
      feedScreen(run.screen, bytesFromBase64(data));
      touch(key, run);
    }),
    await listenCore(`command-exit:${id}`, (code) => touch(key, run, { status: { kind: 'exited', code } })),
  );
  const place: TerminalPlace = {
    project: where.project,
    ...(where.worktree ? { worktree: where.worktree } : {}),
    path: checkoutFolder(where.project, where.worktree, where.path),
    ...(where.ports ? { ports: where.ports } : {}),
    discussion: where.discussionId,
  };
  try {
    await remoteCall('command_run', { workstationId: where.workstationId, id, command, place });
  } catch (failure) {
    touch(key, run, { status: { kind: 'failed', message: failureMessage(failure) } });
  }
}

export function stopRun(key: string): void {
  const run = commandRuns.get().byKey[key]?.run;
  if (run?.status.kind !== 'running') return;
  callCore('command_stop', { id: run.id }).catch((error: unknown) => console.warn("Couldn't stop the command", error));
}

// After the run ended: stopped if still running, unsubscribed and forgotten.
export function dismissRun(key: string): void {
  const run = commandRuns.get().byKey[key]?.run;
  if (!run) return;
  stopRun(key);
  run.stop();
  commandRuns.set((s) => {
    const { [key]: _gone, ...rest } = s.byKey;
    return { byKey: rest };
  });
}

// What the block shows under it.
export function runView(run: CommandRun): { status: string; output: string; asksForInput: boolean } {
  const s = run.status;
  const status =
    s.kind === 'running' ? t.running : s.kind === 'failed' ? s.message : s.code === 0 ? t.done : s.code === null ? t.connectionLost : t.exited(s.code);
  return { status, output: screenText(run.screen), asksForInput: s.kind !== 'failed' && asksForInput(lastNonEmptyLine(run.screen)) };
}
