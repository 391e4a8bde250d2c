// Short notices at the window's edge: the stack and one notice with its title, body and one action.
import type { ReactNode } from 'react';

import styles from './Toast.module.css';

export type ToastTone = 'info' | 'warn' | 'error';

export function ToastStack(props: { children: ReactNode }) {
  return (
    <div className={styles.stack} role="status">
      {props.children}
    </div>
  );
}

export function Toast(props: {
  title: string;
  body?: string;
  tone: ToastTone;
  action?: { label: string; run: () => void };
  onDismiss: () => void;
}) {
  const { action, onDismiss } = props;
  return (
    <div className={[styles.toast, styles[props.tone]].filter(Boolean).join(' ')} data-tone={props.tone} onClick={onDismiss}>
      <p className={styles.title}>{props.title}</p>
      {props.body && <p className={styles.body}>{props.body}</p>}
      {action && (
        <button
          type="button"
          className={styles.action}
          onClick={(e) => {
            e.stopPropagation();
            onDismiss();
            action.run();
          }}
        >
          {action.label}
        </button>
      )}
    </div>
  );
}
