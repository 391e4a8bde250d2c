// The discussion store: one record per discussion of the workspace's workstation, their transcripts' blocks, and
// which discussion the member has on screen. Every record update goes through `settle`.
import { createStore } from '../../base/store';
import type { Block } from './blocks';
import { settle, type Discussion, type Status } from './records';

export type DiscussionState = {
  workspaceId: string | null;
  workstationId: string | null;
  projects: string[] | null;
  projectError: string | null;
  chats: Discussion[];
  blocksByChat: Record<string, Block[]>;
  // The discussion shown in the active tab, and whether an overview covers it.
  shown: string | null;
  overviewOpen: boolean;
};

const initial = (): DiscussionState => ({
  workspaceId: null,
  workstationId: null,
  projects: null,
  projectError: null,
  chats: [],
  blocksByChat: {},
  shown: null,
  overviewOpen: false,
});

export const discussionStore = createStore<DiscussionState>(initial());

const forgotten = new Set<(ids: Set<string>) => void>();
// Called with the identifiers still present whenever records go away (the resume points follow them).
export function onRecordsDropped(fn: (kept: Set<string>) => void): void {
  forgotten.add(fn);
}

// Sets the records; blocks of records that are gone are dropped with them.
export function setChats(chats: Discussion[]): void {
  const kept = new Set(chats.map((c) => c.id));
  const before = discussionStore.get();
  const blocks = Object.fromEntries(Object.entries(before.blocksByChat).filter(([id]) => kept.has(id)));
  const dropped = Object.keys(before.blocksByChat).length !== Object.keys(blocks).length;
  discussionStore.set({ chats, ...(dropped ? { blocksByChat: blocks } : {}) });
  if (before.chats.some((c) => !kept.has(c.id))) for (const fn of forgotten) fn(kept);
}

export function findChat(id: string): Discussion | undefined {
  return discussionStore.get().chats.find((c) => c.id === id);
}

// Updates one record by a function, under the settling and placement rules.
export function patchSession(id: string, fn: (d: Discussion) => Discussion, now = Date.now()): void {
  const { chats } = discussionStore.get();
  const at = chats.findIndex((c) => c.id === id);
  if (at < 0) return;
  const before = chats[at]!;
  const after = settle(before, fn(before), now);
  if (after === before) return;
  const next = chats.slice();
  next[at] = after;
  discussionStore.set({ chats: next });
}

export function setStatus(id: string, status: Status, now = Date.now()): void {
  patchSession(id, (d) => (d.status === status ? d : { ...d, status, updatedAt: now }), now);
}

export function setBlocks(id: string, blocks: Block[]): void {
  discussionStore.set((s) => ({ blocksByChat: { ...s.blocksByChat, [id]: blocks } }));
}

export function blocksOf(id: string): Block[] {
  return discussionStore.get().blocksByChat[id] ?? [];
}

// Whether the discussion is the one the member is looking at.
export function isOnScreen(id: string): boolean {
  const { shown, overviewOpen } = discussionStore.get();
  return shown === id && !overviewOpen;
}

export function showDiscussion(id: string | null): void {
  discussionStore.set({ shown: id });
}

// Signing out or opening another organization forgets every record.
export function resetDiscussions(): void {
  discussionStore.set(initial());
  for (const fn of forgotten) fn(new Set());
}
