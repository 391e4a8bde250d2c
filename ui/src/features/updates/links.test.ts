import { afterEach, describe, expect, it, vi } from 'vitest';

import { callRoute } from '../../api/routes';
import { closeSignIn, signInStore } from '../../app/discussions/sign-in';
import { appStore, initialApp } from '../../app/session/stores';
import { signInOnWorkspace } from './links';

vi.mock('../../api/routes', async (original) => ({ ...(await original<object>()), callRoute: vi.fn() }));

const me = { user: { id: 'usr_1' } } as unknown as NonNullable<(typeof initialApp)['me']>;
const members = (id: string | null) => ({
  members: [
    { user_id: 'usr_2', workstation: { id: 'st_other' } },
    { user_id: 'usr_1', workstation: id ? { id } : null },
  ],
});

describe('a workspace link that names a coding agent', () => {
  afterEach(() => {
    closeSignIn();
    appStore.set({ ...initialApp });
    vi.mocked(callRoute).mockReset();
  });

  it.each([
    // [what, the member's workstation there, the workspace current when the answer comes, what opens]
    ["opens on the member's workstation", 'st_1', 'w1', { tool: 'codex', workstationId: 'st_1' }],
    ['opens nothing without one', null, 'w1', null],
    ['opens nothing after a switch to another workspace', 'st_1', 'w2', null],
  ] as const)('%s', async (_what, station, current, want) => {
    appStore.set({ phase: 'signed_in', workspaceId: 'w1', me });
    vi.mocked(callRoute).mockImplementation(async () => {
      appStore.set({ workspaceId: current });
      return members(station) as never;
    });
    await signInOnWorkspace('w1', 'codex');
    expect(opened()).toEqual(want);
  });
});

const opened = () => signInStore.get().signingIn;
