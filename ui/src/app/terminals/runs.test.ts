import { beforeEach, describe, expect, it } from 'vitest';

import { fakeCore } from '../../test/fake-host';
import { commandRuns, dismissRun, offersRun, runKey, runView, startRun, stopRun } from './runs';

const flush = () => new Promise((r) => setTimeout(r, 0));
const where = { workstationId: 'w1', discussionId: 'd1', project: 'demo', worktree: 'wt1' };
const key = runKey('d1', 'npm test');
const current = () => commandRuns.get().byKey[key]!.run;
const b64 = (text: string) => btoa(text);

beforeEach(() => {
  fakeCore.reset();
  commandRuns.set({ byKey: {} });
});

describe('command runs', () => {
  it('starts one run while it runs, with the place and its fallback folder', async () => {
    await Promise.all([startRun('npm test', where), startRun('npm test', where)]);
    await startRun('npm test', where);
    expect(fakeCore.commands('command_run').map((c) => c.args)).toEqual([
      { workstationId: 'w1', id: current().id, command: 'npm test', place: { project: 'demo', worktree: 'wt1', path: '/home/dev/.quarn/worktrees/demo/wt1', discussion: 'd1' } },
    ]);
  });

  it.each([
    [0, 'Done'],
    [2, 'Exited with code 2'],
    [null, 'Connection lost'],
  ])('exit %s shows %s', async (code, text) => {
    await startRun('npm test', where);
    const { id } = current();
    fakeCore.emit(`command-output:${id}`, b64('\x1b[32mok\x1b[0m 3 tests\r\n'));
    fakeCore.emit(`command-exit:${id}`, code);
    expect(runView(current())).toEqual({ status: text, output: 'ok 3 tests', asksForInput: false });
  });

  it('notes a last line that asks for input, and the failure of the call', async () => {
    await startRun('npm test', where);
    fakeCore.emit(`command-output:${current().id}`, b64('Installing\nProceed? (y/n) '));
    expect(runView(current())).toMatchObject({ status: 'Running…', asksForInput: true });
    stopRun(key);
    expect(fakeCore.commands('command_stop').map((c) => c.args)).toEqual([{ id: current().id }]);

    fakeCore.answer = (command) => (command === 'command_run' ? Promise.reject('The workstation is not connected.') : Promise.resolve(null));
    await startRun('rm -rf dist', where);
    expect(runView(commandRuns.get().byKey[runKey('d1', 'rm -rf dist')]!.run).status).toBe('The workstation is not connected.');
  });

  it('a new run after the end replaces the old one, whose events no longer count', async () => {
    await startRun('npm test', where);
    const old = current().id;
    fakeCore.emit(`command-exit:${old}`, 1);
    await startRun('npm test', where);
    fakeCore.emit(`command-output:${old}`, b64('stale'));
    expect(current().id).not.toBe(old);
    expect(runView(current()).output).toBe('');
    dismissRun(key);
    expect(commandRuns.get().byKey[key]).toBeUndefined();
    await flush();
  });

  it.each([
    ['bash', true, true, true, true],
    [null, true, true, true, true],
    ['Console', true, true, true, true],
    ['python', true, true, true, false],
    ['sh', false, true, true, false],
    ['sh', true, false, true, false],
    ['sh', true, true, false, false],
  ])('Run for %s (desktop %s, live %s, worktree %s): %s', (language, desktop, live, worktree, offered) => {
    expect(offersRun(language, { desktop, live, worktree })).toBe(offered);
  });
});
