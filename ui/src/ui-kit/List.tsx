// A list of rows to choose from: arrow keys, Home and End move the choice, Enter or a click picks a row.
import type { ReactNode } from 'react';

import styles from './List.module.css';

export function List<T>(props: {
  label: string;
  items: readonly T[];
  keyOf: (item: T) => string;
  render: (item: T) => ReactNode;
  selected?: string | null;
  onSelect?: (item: T) => void;
}) {
  const { items, keyOf, selected, onSelect } = props;
  const at = items.findIndex((i) => keyOf(i) === selected);
  const onKey = (e: React.KeyboardEvent) => {
    const next =
      e.key === 'ArrowDown'
        ? Math.min(at + 1, items.length - 1)
        : e.key === 'ArrowUp'
          ? Math.max(at - 1, 0)
          : e.key === 'Home'
            ? 0
            : e.key === 'End'
              ? items.length - 1
              : null;
    if (next === null || !items[next]) return;
    e.preventDefault();
    onSelect?.(items[next]);
  };
  return (
    <ul className={styles.list} role="listbox" aria-label={props.label} tabIndex={0} onKeyDown={onKey}>
      {items.map((item) => {
        const key = keyOf(item);
        return (
          <li
            key={key}
            role="option"
            aria-selected={key === selected}
            className={styles.row}
            onClick={() => onSelect?.(item)}
          >
            {props.render(item)}
          </li>
        );
      })}
    </ul>
  );
}
