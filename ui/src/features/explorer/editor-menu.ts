// The code editor's context menu: which entries it shows for the caret and selection, their labels and keys.
// Kept apart from the editor so the menu's rules need no CodeMirror to be read or tested.
import { isMac } from '../../core/window-kind';
import { explorerTexts as t } from './texts';

export type EditorAction =
  | 'addToChat'
  | 'comment'
  | 'cut'
  | 'copy'
  | 'paste'
  | 'selectAll'
  | 'find'
  | 'goToLine'
  | 'toggleComment'
  | 'moveUp'
  | 'moveDown'
  | 'duplicate'
  | 'fold'
  | 'unfold'
  | 'foldAll'
  | 'unfoldAll'
  | 'wrap'
  | 'copyPathLine';

// Where the menu was opened: the caret's line (1-based), whether text is selected, soft wrap, and read-only.
export type MenuPlace = { line: number; selected: boolean; wrapped: boolean; readOnly: boolean };

export type EditorMenuEntry = { action: EditorAction; label: string; keys?: string; disabled?: boolean };

// The keys are the editor's own bindings in the registry's notation. Fold and unfold differ by platform: elsewhere
// Alt+Ctrl+[ is already Fold all, so they keep the editor's Ctrl+Shift+[ and ].
const foldKeys = (mac: boolean) => (mac ? { fold: 'alt+mod+[', unfold: 'alt+mod+]', all: 'ctrl+alt+[', none: 'ctrl+alt+]' } : { fold: 'shift+mod+[', unfold: 'shift+mod+]', all: 'alt+mod+[', none: 'alt+mod+]' });

export function editorMenu(place: MenuPlace, mac = isMac): EditorMenuEntry[] {
  const ro = place.readOnly;
  const fold = foldKeys(mac);
  return [
    { action: 'addToChat', label: place.selected ? t.addSelectionToChat : t.addLineToChat(place.line), keys: 'mod+l' },
    { action: 'comment', label: t.addComment },
    { action: 'cut', label: t.cut, keys: 'mod+x', disabled: ro || !place.selected },
    { action: 'copy', label: t.copy, keys: 'mod+c', disabled: !place.selected },
    { action: 'paste', label: t.paste, keys: 'mod+v', disabled: ro },
    { action: 'selectAll', label: t.selectAll, keys: 'mod+a' },
    { action: 'find', label: t.find, keys: 'mod+f' },
    { action: 'goToLine', label: t.goToLine, keys: 'alt+mod+g' },
    { action: 'toggleComment', label: t.toggleLineComment, keys: 'mod+/', disabled: ro },
    { action: 'moveUp', label: t.moveLineUp, keys: 'alt+arrowup', disabled: ro },
    { action: 'moveDown', label: t.moveLineDown, keys: 'alt+arrowdown', disabled: ro },
    { action: 'duplicate', label: t.duplicateLine, keys: 'shift+alt+arrowdown', disabled: ro },
    { action: 'fold', label: t.fold, keys: fold.fold },
    { action: 'unfold', label: t.unfold, keys: fold.unfold },
    { action: 'foldAll', label: t.foldAll, keys: fold.all },
    { action: 'unfoldAll', label: t.unfoldAll, keys: fold.none },
    { action: 'wrap', label: place.wrapped ? t.turnOffSoftWrap : t.softWrap, keys: 'alt+z' },
    { action: 'copyPathLine', label: t.copyPathAndLine },
  ];
}

export const pathAndLine = (path: string, line: number) => `${path}:${line}`;

// What names a block added to the chat: the path and its line, or its first and last line.
export const chatLabel = (path: string, first: number, last: number) => `${path}:${first === last ? first : `${first}-${last}`}`;

// The lines a comment or a chat block names: one line, or "{first} to {last}" for a selection over several.
export function lineRange(first: number, last: number): string {
  return first === last ? String(first) : `${first} to ${last}`;
}
