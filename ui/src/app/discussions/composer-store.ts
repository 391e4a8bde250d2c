// What each discussion's composer holds: its text, the attached context, snapshots, source and task, the files
// being attached (entries) and their previews. Other features put tokens and context in through here.
import { createStore } from '../../base/store';
import type { Snapshot, TaskLink } from './text';

export type Entry = {
  id: string;
  fileName: string;
  state: 'uploading' | 'uploaded' | 'failed';
  name?: string;
  error?: string;
};
export type Preview = { kind: 'image'; url: string } | { kind: 'pdf'; pageUrl: string; source: string };
export type ContextItem = { provider: string; label: string };
export type Attached = {
  context: ContextItem[];
  snapshots: Snapshot[];
  source: Record<string, unknown> | null;
  task: TaskLink | null;
};

export type ComposerState = {
  drafts: Record<string, string>;
  attachments: Record<string, Attached>;
  entries: Record<string, Entry[]>;
  previews: Record<string, Preview>;
  draftErrors: Record<string, string>;
  // The session options' switches, and whether the composer sends itself once it can.
  flags: Record<string, ComposerFlags>;
};
export type ComposerFlags = { memories?: boolean; preview?: boolean; startsAutomatically?: boolean };

export const emptyAttached = (): Attached => ({ context: [], snapshots: [], source: null, task: null });

export const composerStore = createStore<ComposerState>({
  drafts: {},
  attachments: {},
  entries: {},
  previews: {},
  draftErrors: {},
  flags: {},
});

export const draftOf = (id: string): string => composerStore.get().drafts[id] ?? '';
export const entriesOf = (id: string): Entry[] => composerStore.get().entries[id] ?? [];
export const attachedOf = (id: string): Attached => composerStore.get().attachments[id] ?? emptyAttached();

export function setDraft(id: string, text: string): void {
  composerStore.set((s) => ({ drafts: { ...s.drafts, [id]: text } }));
}

export function takeDraft(id: string): string {
  const text = draftOf(id);
  setDraft(id, '');
  return text;
}

export function setAttached(id: string, patch: Partial<Attached>): void {
  composerStore.set((s) => ({ attachments: { ...s.attachments, [id]: { ...attachedOf(id), ...patch } } }));
}

export function takeAttachments(id: string): Attached {
  const attached = attachedOf(id);
  composerStore.set((s) => ({ attachments: { ...s.attachments, [id]: emptyAttached() } }));
  return attached;
}

export function setEntries(id: string, fn: (entries: Entry[]) => Entry[]): void {
  composerStore.set((s) => ({ entries: { ...s.entries, [id]: fn(s.entries[id] ?? []) } }));
}

export function patchEntry(id: string, entryId: string, patch: Partial<Entry>): boolean {
  if (!entriesOf(id).some((e) => e.id === entryId)) return false;
  setEntries(id, (list) => list.map((e) => (e.id === entryId ? { ...e, ...patch } : e)));
  return true;
}

export function setPreview(entryId: string, preview: Preview | null): void {
  composerStore.set((s) => {
    const previews = { ...s.previews };
    if (preview) previews[entryId] = preview;
    else delete previews[entryId];
    return { previews };
  });
}

// Takes the uploaded entries for a send: the list and their previews clear.
export function takeUploaded(id: string): Entry[] {
  const list = entriesOf(id);
  composerStore.set((s) => {
    const previews = { ...s.previews };
    for (const e of list) delete previews[e.id];
    return { entries: { ...s.entries, [id]: [] }, previews };
  });
  return list.filter((e) => e.state === 'uploaded');
}

export function setDraftError(id: string, message: string | null): void {
  composerStore.set((s) => {
    const draftErrors = { ...s.draftErrors };
    if (message === null) delete draftErrors[id];
    else draftErrors[id] = message;
    return { draftErrors };
  });
}

// A text the agent handed back goes in front of the draft, a blank line between.
export function putBack(id: string, text: string): void {
  if (!text.trim()) return;
  const draft = draftOf(id);
  setDraft(id, draft.trim() ? `${text}\n\n${draft}` : text);
}

export const flagsOf = (id: string): ComposerFlags => composerStore.get().flags[id] ?? {};
export function setFlags(id: string, patch: ComposerFlags): void {
  composerStore.set((s) => ({ flags: { ...s.flags, [id]: { ...(s.flags[id] ?? {}), ...patch } } }));
}

export function forgetComposer(id: string): void {
  composerStore.set((s) => {
    const drop = <V>(r: Record<string, V>) => Object.fromEntries(Object.entries(r).filter(([k]) => k !== id));
    return { drafts: drop(s.drafts), attachments: drop(s.attachments), entries: drop(s.entries), draftErrors: drop(s.draftErrors), flags: drop(s.flags) };
  });
}
