// The code editor, loaded on demand (this module and the language modes are their own chunks): a CodeMirror view
// with the editing basics, and the language chosen by the file name.
import { copyLineDown, defaultKeymap, history, historyKeymap, indentWithTab, moveLineDown, moveLineUp, selectAll, toggleComment } from '@codemirror/commands';
import {
  bracketMatching,
  defaultHighlightStyle,
  foldAll,
  foldCode,
  foldGutter,
  foldKeymap,
  indentOnInput,
  syntaxHighlighting,
  unfoldAll,
  unfoldCode,
  type LanguageSupport,
} from '@codemirror/language';
import { gotoLine, highlightSelectionMatches, openSearchPanel, searchKeymap } from '@codemirror/search';
import { Compartment, EditorSelection, EditorState, type Extension } from '@codemirror/state';
import { drawSelection, EditorView, highlightActiveLine, highlightActiveLineGutter, keymap, lineNumbers, type Command } from '@codemirror/view';

import { echoes } from './echoes';
import type { EditorAction, MenuPlace } from './editor-menu';

type Loader = () => Promise<LanguageSupport>;

const byExtension: Record<string, Loader> = {
  js: () => import('@codemirror/lang-javascript').then((m) => m.javascript()),
  mjs: () => import('@codemirror/lang-javascript').then((m) => m.javascript()),
  cjs: () => import('@codemirror/lang-javascript').then((m) => m.javascript()),
  jsx: () => import('@codemirror/lang-javascript').then((m) => m.javascript({ jsx: true })),
  ts: () => import('@codemirror/lang-javascript').then((m) => m.javascript({ typescript: true })),
  tsx: () => import('@codemirror/lang-javascript').then((m) => m.javascript({ typescript: true, jsx: true })),
  go: () => import('@codemirror/lang-go').then((m) => m.go()),
  md: () => import('@codemirror/lang-markdown').then((m) => m.markdown()),
  markdown: () => import('@codemirror/lang-markdown').then((m) => m.markdown()),
  json: () => import('@codemirror/lang-json').then((m) => m.json()),
  css: () => import('@codemirror/lang-css').then((m) => m.css()),
  html: () => import('@codemirror/lang-html').then((m) => m.html()),
  htm: () => import('@codemirror/lang-html').then((m) => m.html()),
  py: () => import('@codemirror/lang-python').then((m) => m.python()),
};

export const languageNames: Record<string, string> = {
  js: 'JavaScript', mjs: 'JavaScript', cjs: 'JavaScript', jsx: 'JavaScript', ts: 'TypeScript', tsx: 'TypeScript',
  go: 'Go', md: 'Markdown', markdown: 'Markdown', json: 'JSON', css: 'CSS', html: 'HTML', htm: 'HTML', py: 'Python',
};

export const extensionOf = (path: string) => /\.([^./]+)$/.exec(path)?.[1]?.toLowerCase() ?? '';

// What the chat and a comment take from the editor: the selected text (or the caret's line) and the lines it spans.
export type EditorPick = { text: string; first: number; last: number; lines: string[] };

export type EditorHandle = {
  setText: (text: string) => void;
  focus: () => void;
  destroy: () => void;
  text: () => string;
  // Selects from..to (document offsets) and scrolls it to the middle of the view.
  select: (from: number, to: number) => void;
  place: () => MenuPlace;
  pick: () => EditorPick;
  // Runs a menu entry's editor command; false when it did nothing (Cut without a selection, say).
  run: (action: EditorAction) => boolean;
  insert: (text: string) => void;
};

// The menu's editing entries, as the editor's own commands.
const commands: Partial<Record<EditorAction, Command>> = {
  selectAll,
  find: openSearchPanel,
  goToLine: gotoLine,
  toggleComment,
  moveUp: moveLineUp,
  moveDown: moveLineDown,
  duplicate: copyLineDown,
  fold: foldCode,
  unfold: unfoldCode,
  foldAll,
  unfoldAll,
};

function pickOf(state: EditorState): EditorPick {
  const range = state.selection.main;
  const doc = state.doc;
  const first = doc.lineAt(range.from).number;
  // A selection ending at the start of a line doesn't take that line.
  let last = doc.lineAt(range.to).number;
  if (!range.empty && last > first && doc.line(last).from === range.to) last--;
  const lines: string[] = [];
  for (let n = first; n <= last; n++) lines.push(doc.line(n).text);
  return { text: range.empty ? doc.line(first).text : state.sliceDoc(range.from, range.to), first, last, lines };
}

export function createEditor(
  parent: HTMLElement,
  options: {
    text: string;
    path: string;
    readOnly: boolean;
    onChange: (text: string) => void;
    onSave: () => void;
    onAddToChat: () => void;
    onMenu: (x: number, y: number) => void;
  },
): EditorHandle {
  const language = new Compartment();
  const wrap = new Compartment();
  let wrapped = false;
  const toggleWrap: Command = (view) => {
    wrapped = !wrapped;
    view.dispatch({ effects: wrap.reconfigure(wrapped ? EditorView.lineWrapping : []) });
    return true;
  };
  let applying = false;
  const sent = echoes();
  const extensions: Extension[] = [
    lineNumbers(),
    highlightActiveLineGutter(),
    foldGutter(),
    history(),
    drawSelection(),
    indentOnInput(),
    bracketMatching(),
    highlightActiveLine(),
    highlightSelectionMatches(),
    syntaxHighlighting(defaultHighlightStyle, { fallback: true }),
    // Mod+L adds to the chat here, ahead of the editor's own select-line.
    keymap.of([
      { key: 'Mod-s', preventDefault: true, run: () => (options.onSave(), true) },
      { key: 'Mod-l', preventDefault: true, run: () => (options.onAddToChat(), true) },
      { key: 'Alt-z', preventDefault: true, run: toggleWrap },
      indentWithTab,
      ...defaultKeymap,
      ...historyKeymap,
      ...searchKeymap,
      ...foldKeymap,
    ]),
    wrap.of([]),
    EditorView.domEventHandlers({
      // A right-click outside the selection first puts the caret where it was clicked.
      contextmenu: (e, view) => {
        e.preventDefault();
        const at = view.posAtCoords({ x: e.clientX, y: e.clientY });
        const main = view.state.selection.main;
        if (at !== null && (main.empty || at < main.from || at > main.to)) view.dispatch({ selection: EditorSelection.cursor(at) });
        view.focus();
        options.onMenu(e.clientX, e.clientY);
        return true;
      },
    }),
    EditorState.readOnly.of(options.readOnly),
    EditorView.editable.of(!options.readOnly),
    EditorView.updateListener.of((u) => {
      if (!u.docChanged || applying) return;
      const text = u.state.doc.toString();
      sent.reported(text);
      options.onChange(text);
    }),
    language.of([]),
  ];
  const view = new EditorView({ parent, state: EditorState.create({ doc: options.text, extensions }) });
  const load = byExtension[extensionOf(options.path)];
  if (load) void load().then((support) => view.dispatch({ effects: language.reconfigure(support) }), () => {});
  return {
    setText(text) {
      if (sent.isEcho(text) || text === view.state.doc.toString()) return;
      applying = true;
      view.dispatch({ changes: { from: 0, to: view.state.doc.length, insert: text } });
      applying = false;
    },
    focus: () => view.focus(),
    select: (from, to) => view.dispatch({ selection: { anchor: from, head: to }, effects: EditorView.scrollIntoView(from, { y: 'center' }) }),
    destroy: () => view.destroy(),
    text: () => view.state.doc.toString(),
    place: () => {
      const state = view.state;
      return { line: state.doc.lineAt(state.selection.main.head).number, selected: !state.selection.main.empty, wrapped, readOnly: state.readOnly };
    },
    pick: () => pickOf(view.state),
    run: (action) => {
      if (action === 'wrap') return toggleWrap(view);
      const command = commands[action];
      return command ? command(view) : false;
    },
    insert: (text) => view.dispatch(view.state.replaceSelection(text), { scrollIntoView: true, userEvent: 'input.paste' }),
  };
}
