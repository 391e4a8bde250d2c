// The composers' drafts on the workstation: every change of a discussion's text, attachments or entries goes to
// the saver (for a discussion on the session host whose agent saves drafts), and a loaded discussion with an empty
// composer gets its saved draft back.
import { failureMessage } from '../../core/failures';
import { remoteCall } from '../../core/remote';
import { showToast } from '../../app/session/toasts';
import {
  attachedOf,
  composerStore,
  draftOf,
  entriesOf,
  setAttached,
  setDraft,
  setDraftError,
  setEntries,
  type ComposerState,
} from '../../app/discussions/composer-store';
import { DraftSaver, draftTexts, restoreDraft, toSavedDraft } from '../../app/discussions/drafts';
import { can } from '../../app/discussions/report';
import { findChat } from '../../app/discussions/store';

function workstationOfDraft(id: string): string | null {
  const d = findChat(id);
  if (!d?.workstationId || !d.live?.host || !can(d.workstationId, 'saves_drafts')) return null;
  return d.workstationId;
}

export const draftSaver = new DraftSaver({
  save: async (id, draft) => {
    const workstationId = workstationOfDraft(id);
    if (!workstationId) return;
    await remoteCall('host_draft_save', { workstationId, discussionId: id, draft });
  },
  failed: (id, message) => setDraftError(id, message),
  message: failureMessage,
});

let before: ComposerState = composerStore.get();
composerStore.subscribe(() => {
  const now = composerStore.get();
  const ids = new Set<string>();
  for (const key of ['drafts', 'attachments', 'entries'] as const)
    for (const id of new Set([...Object.keys(now[key]), ...Object.keys(before[key])]))
      if (now[key][id] !== before[key][id]) ids.add(id);
  before = now;
  for (const id of ids) {
    if (!workstationOfDraft(id)) continue;
    draftSaver.changed(id, toSavedDraft(draftOf(id), entriesOf(id), attachedOf(id)));
  }
});

const restored = new Set<string>();
// Once per discussion, after its transcript loaded: the saved draft into an empty composer.
export function restoreOnce(id: string): void {
  if (restored.has(id)) return;
  const workstationId = workstationOfDraft(id);
  if (!workstationId) return;
  const isEmpty = () => draftOf(id).trim() === '' && entriesOf(id).length === 0;
  if (!isEmpty()) return;
  restored.add(id);
  void restoreDraft(id, draftSaver, {
    read: () => remoteCall('host_draft_read', { workstationId, discussionId: id }),
    isEmpty,
    apply: (r) => {
      setEntries(id, () => r.entries);
      setAttached(id, { context: r.context, source: r.source });
      setDraft(id, r.text);
    },
    failed: (failure) => showToast({ title: draftTexts.couldNotRestore, body: failureMessage(failure), tone: 'error' }),
  });
}
