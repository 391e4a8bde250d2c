import { beforeEach, describe, expect, it } from 'vitest';

import { fakeCore } from '../test/fake-host';
import { callCore } from './call';
import { coreHost } from './host';

beforeEach(() => fakeCore.reset());

describe('answers are read as their command declares them', () => {
  it.each([
    ['app_config', { api_url: 'https://a', dashboard_url: 'https://d' }, true],
    ['app_config', { api_url: 1, dashboard_url: 'https://d' }, false],
    ['app_config', null, false],
    ['set_organization', 3, true],
    ['set_organization', '3', false],
    ['sign_out', null, true],
    ['sign_out', {}, false],
    ['auth_restore', { signed_in: false, reconnecting: false, method: null, user: null }, true],
    ['auth_restore', { signed_in: 'no', reconnecting: false, method: null, user: null }, false],
    // Commands whose answer the table leaves open pass it on as it came.
    ['host_prompts', { anything: [1, 2] }, true],
  ] as const)('%s answering %j', async (command, answer, ok) => {
    fakeCore.answer = () => Promise.resolve(answer);
    const args =
      command === 'set_organization' ? { organization: 'o' } : command === 'host_prompts' ? { workstationId: 'w' } : {};
    const call = callCore(command as 'app_config', args as never);
    if (ok) await expect(call).resolves.toEqual(answer);
    else
      await expect(call).rejects.toBe(
        `The core's answer to ${command} isn't one this version of the app understands. Update the app.`,
      );
  });
});

describe('the fake core knows only the table', () => {
  it.each([
    ['no_such_command', {}, 'Command no_such_command not found'],
    ['open_external', { url: 'https://x', extra: 1 }, 'open_external: '],
    ['open_external', {}, 'open_external: url'],
    [
      'notify_pull_request',
      { workspaceId: 'w', repository: 'r', number: 0, title: 't', body: 'b', isSilent: false },
      'notify_pull_request: number',
    ],
    ['terminal_upload', {}, 'terminal_upload: send the bytes as the request body'],
  ])('refuses %s %j', async (command, args, start) => {
    const failure = await coreHost()!.invoke(command, args).then(
      () => 'answered',
      (e: unknown) => e,
    );
    expect(String(failure).startsWith(start)).toBe(true);
    expect(fakeCore.problems).toEqual([failure]);
    fakeCore.problems = [];
  });
});
