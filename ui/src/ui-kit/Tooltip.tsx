// A short label shown beside its element on hover or keyboard focus, after a moment so passing over a toolbar
// doesn't flash every label.
import { useEffect, useId, useState, type ReactNode } from 'react';

import styles from './Tooltip.module.css';

export const tooltipDelayMs = 500;

export function Tooltip(props: { text: string; children: ReactNode }) {
  const [wanted, setWanted] = useState(false);
  const [shown, setShown] = useState(false);
  const id = useId();
  useEffect(() => {
    if (!wanted) {
      setShown(false);
      return;
    }
    const timer = setTimeout(() => setShown(true), tooltipDelayMs);
    return () => clearTimeout(timer);
  }, [wanted]);
  return (
    <span
      className={styles.anchor}
      aria-describedby={shown ? id : undefined}
      onPointerEnter={() => setWanted(true)}
      onPointerLeave={() => setWanted(false)}
      onFocus={() => setWanted(true)}
      onBlur={() => setWanted(false)}
    >
      {props.children}
      {shown && (
        <span role="tooltip" id={id} className={styles.tip}>
          {props.text}
        </span>
      )}
    </span>
  );
}
