// A pane's context menu (Copy, Paste, Find, Mention, Attach) and the small toolbar that floats by a selection with
// Mention and Attach: the selection goes into the message draft of the terminal's discussion.
import { useEffect, useRef, useState } from 'react';
import type { Terminal } from '@xterm/xterm';

import { attachToDraft, quoteInDraft } from '../../app/terminals/chat';
import { showToast } from '../../app/session/toasts';
import { failureMessage } from '../../core/failures';
import { terminalTexts as t } from './texts';
import styles from './Terminals.module.css';

// The toolbar stays this far from the pane's sides.
const edge = 76;
const barHeight = 30;

export type BarPlace = { left: number; top: number };

// Where the toolbar goes for a selection of cells: centred under it, or over it when the pane has no room below.
export function barPlace(at: { startRow: number; endRow: number; startCol: number; endCol: number; cellWidth: number; cellHeight: number; width: number; height: number }): BarPlace {
  const below = (at.endRow + 1) * at.cellHeight + 4;
  const top = below + barHeight <= at.height ? below : Math.max(0, at.startRow * at.cellHeight - barHeight - 4);
  const middle = ((at.startRow === at.endRow ? (at.startCol + at.endCol) / 2 : at.endCol / 2) * at.cellWidth) | 0;
  return { left: Math.min(Math.max(middle, edge), Math.max(edge, at.width - edge)), top };
}

function selectionBar(term: Terminal, screen: HTMLElement): BarPlace | null {
  // A selection of blank cells (a click, a redrawn screen) offers nothing to mention.
  const range = term.hasSelection() && term.getSelection().trim() !== '' ? term.getSelectionPosition() : undefined;
  if (!range) return null;
  const top = term.buffer.active.viewportY;
  const [startRow, endRow] = [range.start.y - top, range.end.y - top];
  if (endRow < 0 || startRow >= term.rows) return null;
  return barPlace({
    startRow: Math.max(0, startRow),
    endRow: Math.min(term.rows - 1, endRow),
    startCol: range.start.x,
    endCol: range.end.x,
    cellWidth: screen.clientWidth / term.cols,
    cellHeight: screen.clientHeight / term.rows,
    width: screen.clientWidth,
    height: screen.clientHeight,
  });
}

function toDraft(chatId: string | undefined, text: string, how: 'mention' | 'attach'): void {
  if (!chatId || !text) return;
  if (how === 'mention') quoteInDraft(chatId, text);
  else attachToDraft(chatId, text);
}

export function SelectionTools(props: { term: Terminal; host: HTMLElement; chatId: string | undefined; onFind: () => void }) {
  const { term, host, chatId } = props;
  const [bar, setBar] = useState<BarPlace | null>(null);
  const [menu, setMenu] = useState<{ x: number; y: number } | null>(null);
  const menuRef = useRef<HTMLDivElement>(null);

  useEffect(() => {
    // Output scrolls the screen all the time: the toolbar follows scrolling only while there is a selection.
    let following: { dispose(): void } | null = null;
    const update = () => {
      const place = selectionBar(term, host);
      setBar(place);
      const selected = term.hasSelection();
      if (selected && !following) following = term.onScroll(() => setBar(selectionBar(term, host)));
      else if (!selected && following) {
        following.dispose();
        following = null;
      }
    };
    const subscriptions = [term.onSelectionChange(update), term.onResize(update), { dispose: () => following?.dispose() }];
    const open = (e: MouseEvent) => {
      e.preventDefault();
      const box = host.getBoundingClientRect();
      setMenu({ x: e.clientX - box.left, y: e.clientY - box.top });
    };
    host.addEventListener('contextmenu', open);
    return () => {
      for (const s of subscriptions) s.dispose();
      host.removeEventListener('contextmenu', open);
    };
  }, [term, host]);

  useEffect(() => {
    if (!menu) return;
    const away = (e: PointerEvent) => {
      if (!menuRef.current?.contains(e.target as Node)) setMenu(null);
    };
    const key = (e: KeyboardEvent) => e.key === 'Escape' && setMenu(null);
    document.addEventListener('pointerdown', away, { capture: true });
    document.addEventListener('keydown', key);
    menuRef.current?.querySelector<HTMLButtonElement>('button:not(:disabled)')?.focus();
    return () => {
      document.removeEventListener('pointerdown', away, { capture: true });
      document.removeEventListener('keydown', key);
    };
  }, [menu]);

  const selected = () => term.getSelection();
  const done = () => {
    setMenu(null);
    term.focus();
  };
  const send = (how: 'mention' | 'attach') => {
    toDraft(chatId, selected(), how);
    term.clearSelection();
    done();
  };
  const has = term.hasSelection();
  const items: { id: string; label: string; disabled?: boolean; run: () => void }[] = [
    {
      id: 'copy',
      label: t.copy,
      disabled: !has,
      run: () => {
        void navigator.clipboard.writeText(selected()).catch((f: unknown) => showToast({ title: t.couldntCopy, body: failureMessage(f), tone: 'error' }));
        done();
      },
    },
    {
      id: 'paste',
      label: t.paste,
      run: () => {
        void navigator.clipboard.readText().then(
          (text) => text && term.paste(text),
          (f: unknown) => showToast({ title: t.couldntPaste, body: failureMessage(f), tone: 'error' }),
        );
        done();
      },
    },
    {
      id: 'find',
      label: t.find,
      run: () => {
        setMenu(null);
        props.onFind();
      },
    },
    { id: 'mention', label: t.mention, disabled: !has || !chatId, run: () => send('mention') },
    { id: 'attach', label: t.attach, disabled: !has || !chatId, run: () => send('attach') },
  ];
  return (
    <>
      {bar && chatId && !menu && (
        <div className={styles.selectionBar} style={{ left: bar.left, top: bar.top }} data-testid="terminal-selection-bar">
          <button type="button" onMouseDown={(e) => e.preventDefault()} onClick={() => send('mention')}>
            {t.mention}
          </button>
          <button type="button" onMouseDown={(e) => e.preventDefault()} onClick={() => send('attach')}>
            {t.attach}
          </button>
        </div>
      )}
      {menu && (
        <div ref={menuRef} className={styles.contextMenu} style={{ left: menu.x, top: menu.y }} role="menu" data-testid="terminal-menu">
          {items.map((i) => (
            <button key={i.id} type="button" role="menuitem" disabled={i.disabled} onClick={i.run}>
              {i.label}
            </button>
          ))}
        </div>
      )}
    </>
  );
}
