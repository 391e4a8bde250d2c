// Opening a checkout file at a place: the panel's files tab opens on the path, and its editor, once it shows that
// file, puts the caret (or the columns' selection) on the line, scrolls it into view and, when asked, takes the
// keyboard. Search results, symbols and terminal links open files this way.
import { createStore } from '../../base/store';
import { openFileTab } from '../windows/session-panels';

// `line` counts from 1 (none: the caret stays where it was); `column` and `endColumn` from 0, within the line.
export type Place = { line?: number; column?: number; endColumn?: number; focus?: boolean };
export type Reveal = Place & { path: string; nonce: number };

export const reveals = createStore<{ byPanel: Record<string, Reveal> }>({ byPanel: {} });
let nonce = 0;

export function openFileAt(panelId: string, path: string, place: Place | null, chatId?: string): string {
  const tab = openFileTab(panelId, path, chatId);
  if (place) reveals.set((s) => ({ byPanel: { ...s.byPanel, [panelId]: { ...place, path, nonce: ++nonce } } }));
  return tab;
}

// The request for this panel's file, taken once: the editor that shows the path consumes it.
export function takeReveal(panelId: string, path: string): Reveal | null {
  const r = reveals.get().byPanel[panelId];
  if (!r || r.path !== path) return null;
  reveals.set((s) => {
    const rest = { ...s.byPanel };
    delete rest[panelId];
    return { byPanel: rest };
  });
  return r;
}

// The document offsets of a place in a text: the line clamped to the text, the columns to the line.
export function placeOffsets(text: string, place: Place & { line: number }): { from: number; to: number } {
  let start = 0;
  for (let line = 1; line < Math.max(1, place.line); line++) {
    const next = text.indexOf('\n', start);
    if (next === -1) break;
    start = next + 1;
  }
  const end = text.indexOf('\n', start);
  const length = (end === -1 ? text.length : end) - start;
  const from = start + Math.min(Math.max(0, place.column ?? 0), length);
  const to = start + Math.min(Math.max(0, place.endColumn ?? place.column ?? 0), length);
  return { from, to: Math.max(from, to) };
}
