// Changing the choices of a running discussion: the record keeps them and the next message sends them.
import { showToast } from '../session/toasts';
import { effortsOf, type ContextWindow, type Effort } from './choices';
import type { Discussion } from './records';
import { can } from './report';
import { discussionStore, findChat, patchSession } from './store';
import { discussionTexts as t } from './texts';

const workstationOf = (d: Discussion) => d.workstationId ?? discussionStore.get().workstationId ?? '';

// Another model costs a fresh context: the member is told.
export function chooseModel(id: string, model: string, fastAllowed: boolean, contextWindow: ContextWindow = 'default'): void {
  const d = findChat(id);
  if (!d || d.model === model) {
    if (d && d.contextWindow !== contextWindow) patchSession(id, (r) => ({ ...r, contextWindow }));
    return;
  }
  patchSession(id, (r) => ({ ...r, model, fast: fastAllowed ? (r.fast ?? false) : false, contextWindow }));
  showToast({ title: t.sending.modelChanged, body: t.sending.modelChangedBody, tone: 'warn' });
}

export function chooseEffort(id: string, effort: Effort): void {
  const d = findChat(id);
  if (!d || !effortsOf[d.agent ?? 'claude'].includes(effort)) return;
  patchSession(id, (r) => ({ ...r, effort }));
}

// Fast mode toggles only where the agent chooses models and fast mode.
export function toggleFast(id: string): void {
  const d = findChat(id);
  if (!d) return;
  const w = workstationOf(d);
  if (!can(w, 'chooses_model') || !can(w, 'chooses_fast_mode')) return;
  patchSession(id, (r) => ({ ...r, fast: !r.fast }));
}
