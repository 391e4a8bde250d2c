// A menu opened from a button: its items in a list, arrow keys move between them, Escape or a click elsewhere
// closes it and gives the focus back to the button.
import { useEffect, useId, useRef, useState, type ReactNode } from 'react';

import styles from './Menu.module.css';

export type MenuItem = { id: string; label: string; disabled?: boolean; run: () => void };

// `above`: the list opens upwards, for a button at the bottom of the window. `floating`: the list is placed on the
// window, not inside the button's box, for a button in a strip that scrolls (which would clip it).
export function Menu(props: { label: ReactNode; items: readonly MenuItem[]; title?: string; above?: boolean; floating?: boolean }) {
  const [open, setOpen] = useState(false);
  const [place, setPlace] = useState<{ top: number; left: number } | null>(null);
  const root = useRef<HTMLDivElement>(null);
  const trigger = useRef<HTMLButtonElement>(null);
  const id = useId();
  useEffect(() => {
    if (!open) return;
    const away = (e: PointerEvent) => {
      if (!root.current?.contains(e.target as Node)) setOpen(false);
    };
    document.addEventListener('pointerdown', away, { capture: true });
    root.current?.querySelector<HTMLButtonElement>('[role="menuitem"]:not(:disabled)')?.focus();
    return () => document.removeEventListener('pointerdown', away, { capture: true });
  }, [open]);
  const close = () => {
    setOpen(false);
    trigger.current?.focus();
  };
  const onKey = (e: React.KeyboardEvent) => {
    const items = [...(root.current?.querySelectorAll<HTMLButtonElement>('[role="menuitem"]:not(:disabled)') ?? [])];
    const at = items.indexOf(document.activeElement as HTMLButtonElement);
    if (e.key === 'Escape') close();
    else if (e.key === 'ArrowDown') items[(at + 1) % items.length]?.focus();
    else if (e.key === 'ArrowUp') items[(at - 1 + items.length) % items.length]?.focus();
    else return;
    e.preventDefault();
  };
  return (
    <div className={styles.root} ref={root} onKeyDown={onKey}>
      <button
        ref={trigger}
        type="button"
        className={styles.trigger}
        title={props.title}
        aria-haspopup="menu"
        aria-expanded={open}
        aria-controls={open ? id : undefined}
        onClick={() => {
          if (!open && props.floating && trigger.current) {
            const r = trigger.current.getBoundingClientRect();
            setPlace({ top: r.bottom + 4, left: Math.max(4, Math.min(r.left, window.innerWidth - 200)) });
          }
          setOpen(!open);
        }}
      >
        {props.label}
      </button>
      {open && (
        <div
          className={props.above ? `${styles.menu} ${styles.above}` : styles.menu}
          role="menu"
          id={id}
          style={props.floating && place ? { position: 'fixed', top: place.top, left: place.left } : undefined}
        >
          {props.items.map((item) => (
            <button
              key={item.id}
              type="button"
              role="menuitem"
              className={styles.item}
              disabled={item.disabled}
              onClick={() => {
                close();
                item.run();
              }}
            >
              {item.label}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}
