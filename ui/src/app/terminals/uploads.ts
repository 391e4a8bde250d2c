// Files dropped on a terminal pane go to the workstation one by one; the first failure ends the upload, and the
// stored paths are pasted (joined by spaces) only if the pane still shows the same attempt.
import { failureMessage, headerSafeFileName, rawBodyCall } from '../../core';
import { fileTransferBlocked } from '../session/file-transfer';
import { showToast } from '../session/toasts';

export const uploadLimitBytes = 104_857_600;

export const uploadTexts = {
  blocked: 'File transfer is turned off for this workspace.',
  notConnected: (ws: string) => `Not connected to ${ws}.`,
  tooLarge: (name: string) => `${name} is larger than 100 MiB; use quarn cp`,
};

export type UploadTarget = {
  workspaceId: string | null;
  workstationName: string;
  // The current attempt's id while the terminal is open, else null.
  openId: () => string | null;
  notice: (text: string) => void;
  paste: (text: string) => void;
};

export async function uploadFiles(files: readonly File[], to: UploadTarget): Promise<void> {
  if (fileTransferBlocked(to.workspaceId)) return showToast({ title: uploadTexts.blocked, tone: 'warn' });
  const id = to.openId();
  if (!id) return to.notice(uploadTexts.notConnected(to.workstationName));
  const paths: string[] = [];
  for (const file of files) {
    if (file.size > uploadLimitBytes) return to.notice(uploadTexts.tooLarge(file.name));
    try {
      const answer = await rawBodyCall('terminal_upload', new Uint8Array(await file.arrayBuffer()), {
        'x-terminal-id': id,
        'x-file-name': headerSafeFileName(file.name),
      });
      paths.push(String(answer));
    } catch (failure) {
      return to.notice(failureMessage(failure));
    }
  }
  if (to.openId() === id && paths.length) to.paste(paths.join(' '));
}
