// The explorer's context menu (tree rows and the code editor): entries at the pointer, each with its keys when it
// has them; a press outside, Escape or choosing an entry closes it.
import { useEffect, useLayoutEffect, useRef, useState } from 'react';

import { displayKeys } from '../../app/commands/keys';
import styles from './Explorer.module.css';

export type ContextEntry = { id: string; label: string; keys?: string; disabled?: boolean; run: () => void };

export function ContextMenu(props: { x: number; y: number; entries: readonly ContextEntry[]; onClose: () => void; testId?: string }) {
  const box = useRef<HTMLDivElement>(null);
  const close = useRef(props.onClose);
  close.current = props.onClose;
  useEffect(() => {
    box.current?.querySelector<HTMLButtonElement>('[role=menuitem]:not(:disabled)')?.focus();
    const key = (e: KeyboardEvent) => e.key === 'Escape' && close.current();
    document.addEventListener('keydown', key);
    return () => document.removeEventListener('keydown', key);
  }, []);
  // Kept inside the window: a menu opened low or far right moves up or left by what it measures.
  const [place, setPlace] = useState({ left: props.x, top: props.y });
  useLayoutEffect(() => {
    const r = box.current?.getBoundingClientRect();
    if (!r) return;
    setPlace({ left: Math.max(4, Math.min(props.x, window.innerWidth - r.width - 4)), top: Math.max(4, Math.min(props.y, window.innerHeight - r.height - 4)) });
  }, [props.x, props.y, props.entries.length]);
  const onKey = (e: React.KeyboardEvent) => {
    const items = [...(box.current?.querySelectorAll<HTMLButtonElement>('[role=menuitem]:not(:disabled)') ?? [])];
    const at = items.indexOf(document.activeElement as HTMLButtonElement);
    if (e.key === 'ArrowDown') items[(at + 1) % items.length]?.focus();
    else if (e.key === 'ArrowUp') items[(at - 1 + items.length) % items.length]?.focus();
    else return;
    e.preventDefault();
  };
  return (
    <div className={styles.menuDim} onPointerDown={props.onClose} onContextMenu={(e) => e.preventDefault()}>
      <div
        ref={box}
        className={styles.menu}
        role="menu"
        data-testid={props.testId}
        style={place}
        onPointerDown={(e) => e.stopPropagation()}
        onKeyDown={onKey}
      >
        {props.entries.map((entry) => (
          <button key={entry.id} type="button" role="menuitem" disabled={entry.disabled} onClick={() => (props.onClose(), entry.run())}>
            <span>{entry.label}</span>
            {entry.keys && <span className={styles.menuKeys}>{displayKeys(entry.keys)}</span>}
          </button>
        ))}
      </div>
    </div>
  );
}
