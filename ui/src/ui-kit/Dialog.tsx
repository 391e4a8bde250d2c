// A modal dialog: a title, its body and its actions over a dimmed window. Escape and a click on the dim close it
// (unless the dialog is busy); the focus starts inside and goes back where it was.
import { useEffect, useId, useRef, type ReactNode } from 'react';

import styles from './Dialog.module.css';

export function Dialog(props: {
  title: string;
  children?: ReactNode;
  actions: ReactNode;
  onClose: () => void;
  busy?: boolean;
}) {
  const { onClose, busy } = props;
  const box = useRef<HTMLDivElement>(null);
  const titleId = useId();
  useEffect(() => {
    const before = document.activeElement as HTMLElement | null;
    box.current?.querySelector<HTMLElement>('button, [href], input, textarea, select')?.focus();
    return () => before?.focus?.();
  }, []);
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape' && !busy) onClose();
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [onClose, busy]);
  return (
    <div className={styles.dim} onPointerDown={(e) => e.target === e.currentTarget && !busy && onClose()}>
      <div className={styles.box} role="dialog" aria-modal="true" aria-labelledby={titleId} ref={box}>
        <h2 id={titleId} className={styles.title}>
          {props.title}
        </h2>
        {props.children && <div className={styles.body}>{props.children}</div>}
        <div className={styles.actions}>{props.actions}</div>
      </div>
    </div>
  );
}
