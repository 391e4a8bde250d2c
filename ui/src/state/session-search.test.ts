import { expect, test } from 'vitest';

import { installStorage } from '../test/fake-storage';
import { storageKeys } from './storage-keys';

test("a panel's search options and a discussion's find options are both kept under the one key", async () => {
  const storage = installStorage();
  const { discussionSearchKey, searchSettings, setSearchOptions } = await import('./session-search');
  setSearchOptions('panel_1', { isRegex: true });
  setSearchOptions(discussionSearchKey('d_1'), { matchCase: true });
  setSearchOptions('panel_1', { wholeWord: true });
  const kept = (JSON.parse(storage.getItem(storageKeys.sessionSearch) ?? '{}') as { state: { bySession: Record<string, { isRegex: boolean; matchCase: boolean; wholeWord: boolean }> } }).state;
  expect(Object.keys(kept.bySession).sort()).toEqual(['discussion:d_1', 'panel_1']);
  expect(kept.bySession['panel_1']).toMatchObject({ isRegex: true, wholeWord: true, matchCase: false });
  expect(kept.bySession['discussion:d_1']).toMatchObject({ matchCase: true, isRegex: false });
  expect(searchSettings.get().bySession['discussion:d_1']?.matchCase).toBe(true);
});
