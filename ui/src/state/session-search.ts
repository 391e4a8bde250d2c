// The search options kept per session panel and per discussion under one key, for the explorer's search and a
// transcript's find alike: one store, so neither writes over what the other kept. Discussions are kept under
// "discussion:" and their identifier, panels under their own identifiers; the newest 200 entries are kept.
import { z } from 'zod';

import { persistedStore, withNewest } from './persisted';
import { storageKeys } from './storage-keys';

const storedOptions = z.object({
  mode: z.enum(['text', 'symbols']),
  matchCase: z.boolean(),
  wholeWord: z.boolean(),
  isRegex: z.boolean(),
  showsReplace: z.boolean(),
});
export type SearchOptions = z.infer<typeof storedOptions>;
export const defaultSearchOptions: SearchOptions = { mode: 'text', matchCase: false, wholeWord: false, isRegex: false, showsReplace: false };
export const SEARCH_OPTIONS_KEPT = 200;

export const searchSettings = persistedStore<{ bySession: Record<string, SearchOptions> }>({
  key: storageKeys.sessionSearch,
  schema: z.object({ bySession: z.record(storedOptions) }).partial(),
  defaults: { bySession: {} },
  bounds: { bySession: SEARCH_OPTIONS_KEPT },
  followOtherWindows: true,
});

export const discussionSearchKey = (discussionId: string) => `discussion:${discussionId}`;

export function setSearchOptions(key: string, patch: Partial<SearchOptions>): void {
  searchSettings.set((s) => ({
    bySession: withNewest(s.bySession, key, { ...(s.bySession[key] ?? defaultSearchOptions), ...patch }, SEARCH_OPTIONS_KEPT),
  }));
}
