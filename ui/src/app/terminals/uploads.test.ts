import { beforeEach, describe, expect, it } from 'vitest';

import { fakeCore } from '../../test/fake-host';
import { appStore } from '../session/stores';
import { uploadFiles, type UploadTarget } from './uploads';

let notices: string[];
let pasted: string[];
let id: string | null;
const target = (): UploadTarget => ({
  workspaceId: 'wsp_1',
  workstationName: 'dev-box',
  openId: () => id,
  notice: (t) => notices.push(t),
  paste: (t) => pasted.push(t),
});
const file = (name: string, size = 3) => new File(['x'.repeat(size)], name);

beforeEach(() => {
  fakeCore.reset();
  notices = [];
  pasted = [];
  id = 't1';
  appStore.set({ me: null });
});

describe('terminal uploads', () => {
  it('sends each file with its terminal and safe name, then pastes the paths', async () => {
    let n = 0;
    fakeCore.answer = (command) => Promise.resolve(command === 'terminal_upload' ? `/home/dev/.quarn/uploads/${++n}` : null);
    await uploadFiles([file('a b.txt'), file('ü.png')], target());
    expect(fakeCore.commands('terminal_upload').map((c) => c.options)).toEqual([
      { headers: { 'x-terminal-id': 't1', 'x-file-name': 'a b.txt' } },
      { headers: { 'x-terminal-id': 't1', 'x-file-name': '-.png' } },
    ]);
    expect(pasted).toEqual(['/home/dev/.quarn/uploads/1 /home/dev/.quarn/uploads/2']);
  });

  it('ends at the first failure, and pastes nothing when the terminal changed meanwhile', async () => {
    fakeCore.answer = () => Promise.reject('The disk is full.');
    await uploadFiles([file('a'), file('b')], target());
    expect(fakeCore.commands('terminal_upload')).toHaveLength(1);
    expect(notices).toEqual(['The disk is full.']);
    fakeCore.answer = () => {
      id = 't2';
      return Promise.resolve('/p');
    };
    await uploadFiles([file('c')], target());
    expect(pasted).toEqual([]);
  });

  it('refuses a closed terminal and a file over 100 MiB', async () => {
    id = null;
    await uploadFiles([file('a')], target());
    id = 't1';
    await uploadFiles([{ name: 'big.iso', size: 104_857_601 } as File], target());
    expect(notices).toEqual(['Not connected to dev-box.', 'big.iso is larger than 100 MiB; use quarn cp']);
    expect(fakeCore.commands('terminal_upload')).toEqual([]);
  });
});
