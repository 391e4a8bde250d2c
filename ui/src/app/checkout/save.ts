// Saving a member's edit, once at a time per file: guarded by the hash of the disk version the edit started from,
// so a change the agent made meanwhile is never overwritten; the member's text is never lost.
import { failureMessage } from '../../core/failures';
import { queryClient } from '../../state/query-client';
import { dropEdit, editOf, rebaseEdit, type DiskBase } from './edits';
import { checkoutKeys, type Checkout } from './keys';
import { readFresh, saveFile, type FileContent, type Missing, type SaveAnswer, type SaveRequest } from './queries';

export const saveTexts = { readOnly: "This file is read-only, so it wasn't saved." };

export type SaveResult = { kind: 'nothing' | 'saved' | 'conflict' } | { kind: 'failed'; message: string };

// The disk version a read gives an edit: a missing file is an empty, hashless one.
export function diskBase(content: FileContent | Missing): DiskBase | null {
  if (content.kind === 'missing') return { text: '', hash: null };
  if (content.kind === 'text') return { text: content.content, hash: content.contentHash };
  return null;
}

// The save in flight per panel and file; a save asked meanwhile (Mod+S after Keep mine, while the conflicting save
// still reads the file again) runs once it ends, with the edit as it stands then, rather than being dropped.
const saving = new Map<string, Promise<SaveResult>>();

export type SaveIo = {
  save: (c: Checkout, path: string, r: Parameters<typeof saveFile>[2]) => Promise<SaveAnswer>;
  readAgain: (c: Checkout, path: string) => Promise<unknown>;
};
const realIo: SaveIo = { save: saveFile, readAgain: (c, path) => readFresh(c, path) };

export function isSaving(panelId: string, path: string): boolean {
  return saving.has(`${panelId}\n${path}`);
}

export async function saveEdit(c: Checkout, panelId: string, path: string, content: FileContent | Missing, io: SaveIo = realIo): Promise<SaveResult> {
  const key = `${panelId}\n${path}`;
  const running = saving.get(key);
  if (running) {
    await running;
    return saveEdit(c, panelId, path, content, io);
  }
  const edit = editOf(panelId, path);
  if (!edit) return { kind: 'nothing' };
  if (content.kind === 'text' && content.readOnly !== null) return { kind: 'failed', message: saveTexts.readOnly };
  const format = content.kind === 'text' ? { lineEnding: content.lineEnding, hasByteOrderMark: content.hasByteOrderMark } : { lineEnding: 'lf' as const, hasByteOrderMark: false };
  const sent = edit.text;
  const done = saveOnce(c, panelId, path, content, { content: sent, expectedHash: edit.base.hash, ...format }, io);
  saving.set(key, done);
  try {
    return await done;
  } finally {
    saving.delete(key);
  }
}

async function saveOnce(
  c: Checkout,
  panelId: string,
  path: string,
  content: FileContent | Missing,
  request: SaveRequest,
  io: SaveIo,
): Promise<SaveResult> {
  const sent = request.content;
  try {
    const answer = await io.save(c, path, request);
    if (answer.kind === 'saved') {
      const saved: FileContent =
        content.kind === 'text'
          ? { ...content, content: sent, contentHash: answer.contentHash }
          : { kind: 'text', content: sent, contentHash: answer.contentHash, sizeBytes: new TextEncoder().encode(sent).length, readOnly: null, lineEnding: request.lineEnding, hasByteOrderMark: request.hasByteOrderMark };
      queryClient.setQueryData(checkoutKeys.file(c, path), saved);
      const now = editOf(panelId, path);
      if (now?.text === sent) dropEdit(panelId, path);
      else rebaseEdit(panelId, path, { text: sent, hash: answer.contentHash });
      return { kind: 'saved' };
    }
    // Someone else's change: the file is read again, and the edit now stands against it with the conflict bar.
    await io.readAgain(c, path);
    return { kind: 'conflict' };
  } catch (failure: unknown) {
    return { kind: 'failed', message: failureMessage(failure) };
  }
}

// "Keep mine": the edit is put on the disk version now shown, so the next save overwrites it.
export function keepMine(panelId: string, path: string, content: FileContent | Missing): void {
  const base = diskBase(content);
  if (base) rebaseEdit(panelId, path, base);
}
