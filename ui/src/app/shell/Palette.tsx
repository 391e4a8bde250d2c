// The command palette ("Search everything", Mod+K): the member's discussions and the registered commands, one
// search over both; ">" searches only commands and "@" only sessions.
import { useEffect, useMemo, useRef, useState, useSyncExternalStore, type KeyboardEvent } from 'react';

import { useStore } from '../../base/store';
import { displayKeys } from '../commands/keys';
import { modePrefix, moveIn, paletteSections, readInput, withMode, type PaletteEntry, type PaletteMode } from '../commands/palette';
import { commandRegistry, keyOverrides } from '../commands/registry';
import { paletteTexts as t } from '../commands/texts';
import { byNewestSettled } from '../discussions/records';
import { discussionStore } from '../discussions/store';
import styles from './Palette.module.css';
import { shellToggles, tabs } from './state';
import { useWorkspaceEntries } from './useEntries';

function useEntries(): PaletteEntry[] {
  const entries = useWorkspaceEntries();
  const chats = useStore(discussionStore, (s) => s.chats);
  const storeWorkstation = useStore(discussionStore, (s) => s.workstationId);
  const registered = useSyncExternalStore(commandRegistry.subscribe, commandRegistry.list, commandRegistry.list);
  const overrides = useStore(keyOverrides, (s) => s.keysById);
  return useMemo(() => {
    const byWorkstation = new Map(entries.flatMap((e) => (e.workstation ? [[e.workstation.id, e] as const] : [])));
    const sessions = chats
      .filter((d) => !d.archived && byWorkstation.has(d.workstationId ?? storeWorkstation ?? ''))
      .sort(byNewestSettled)
      .map((d): PaletteEntry => {
        const workspace = byWorkstation.get(d.workstationId ?? storeWorkstation ?? '')!.workspace;
        const title = d.title || t.untitled;
        return {
          id: `session:${d.id}`,
          group: t.sessions,
          title,
          detail: workspace.name,
          aside: d.branch || d.project || null,
          keywords: [title, d.branch, d.project, d.agent ?? '', workspace.name].join(' '),
          run: () => tabs.openRoute({ kind: 'chat', workspaceId: workspace.id, chatId: d.id }),
        };
      });
    const commands = commandRegistry
      .available()
      .filter((c) => c.id !== 'palette.open')
      .map((c): PaletteEntry => {
        const keys = commandRegistry.keysOf(c);
        return { id: c.id, group: t.commands, title: c.title, detail: c.group, aside: keys && displayKeys(keys), keywords: c.keywords ?? '', run: c.run };
      });
    return [...sessions, ...commands];
    // The overrides and the registered list change what the entries show.
  }, [entries, chats, storeWorkstation, registered, overrides]);
}

function Marked(props: { text: string; positions: readonly number[] }) {
  const at = new Set(props.positions);
  return (
    <span className={styles.title}>
      {[...props.text].map((ch, i) => (at.has(i) ? <b key={i}>{ch}</b> : ch))}
    </span>
  );
}

const modes: { mode: PaletteMode; label: string }[] = [
  { mode: 'all', label: t.all },
  { mode: 'sessions', label: t.sessions },
  { mode: 'commands', label: t.commands },
];

export function Palette() {
  const entries = useEntries();
  const recent = useSyncExternalStore(commandRegistry.subscribe, commandRegistry.recent, commandRegistry.recent);
  const [text, setText] = useState('');
  const [at, setAt] = useState(0);
  const input = useRef<HTMLInputElement>(null);
  const sections = useMemo(() => paletteSections(entries, text, recent), [entries, text, recent]);
  const flat = sections.flatMap((s) => s.items);
  const { mode, search } = readInput(text);
  const close = () => shellToggles.set({ isSearchOpen: false });
  useEffect(() => {
    const before = document.activeElement as HTMLElement | null;
    return () => before?.focus?.();
  }, []);
  const edit = (next: string) => {
    setText(next);
    setAt(0);
  };
  const choose = (entry: PaletteEntry) => {
    commandRegistry.remember(entry.id);
    close();
    entry.run();
  };
  const onKey = (e: KeyboardEvent<HTMLInputElement>) => {
    const ctrlOnly = e.ctrlKey && !e.metaKey && !e.altKey && !e.shiftKey;
    let by: 1 | -1 | 0 = 0;
    if (e.key === 'ArrowDown' || (ctrlOnly && e.key.toLowerCase() === 'n')) by = 1;
    else if (e.key === 'ArrowUp' || (ctrlOnly && e.key.toLowerCase() === 'p')) by = -1;
    if (by) setAt((i) => moveIn(i, by, flat.length));
    else if (e.key === 'Enter') {
      const item = flat[at];
      if (item) choose(item.entry);
    } else if (e.key === 'Escape') close();
    else if (e.key === 'Backspace' && mode !== 'all' && !search && text.trim() === modePrefix[mode]) edit('');
    else return;
    e.preventDefault();
  };
  let index = -1;
  return (
    <div className={styles.dim} onPointerDown={(e) => e.target === e.currentTarget && close()}>
      <div className={styles.box} role="dialog" aria-modal="true" aria-label={t.title} data-testid="command-palette">
        <input
          ref={input}
          autoFocus
          className={styles.search}
          placeholder={t.search}
          aria-label={t.search}
          value={text}
          onChange={(e) => edit(e.target.value)}
          onKeyDown={onKey}
        />
        <div className={styles.results} role="listbox" aria-label={t.title}>
          {flat.length === 0 && <p className={styles.empty}>{t.noResults(search)}</p>}
          {sections.map((s) => (
            <div key={s.heading} role="group" aria-label={s.heading}>
              <h4 className={styles.heading}>{s.heading}</h4>
              {s.items.map((item) => {
                const i = ++index;
                return (
                  <button
                    key={item.entry.id}
                    type="button"
                    role="option"
                    aria-selected={i === at}
                    data-highlighted={i === at ? 'true' : undefined}
                    data-entry={item.entry.id}
                    className={styles.row}
                    onMouseMove={() => i !== at && setAt(i)}
                    onClick={() => choose(item.entry)}
                  >
                    <Marked text={item.entry.title} positions={item.positions} />
                    <span className={styles.detail}>{item.entry.detail}</span>
                    {item.entry.aside && <span className={styles.aside}>{item.entry.aside}</span>}
                  </button>
                );
              })}
            </div>
          ))}
        </div>
        <div className={styles.bar}>
          {modes.map((m) => (
            <button
              key={m.mode}
              type="button"
              className={styles.mode}
              aria-pressed={m.mode === mode}
              onClick={() => {
                edit(withMode(text, m.mode));
                input.current?.focus();
              }}
            >
              {m.label}
            </button>
          ))}
          <span className={styles.gap} />
          <span className={styles.hint}>
            <kbd>↑↓</kbd>
            {t.move}
          </span>
          <span className={styles.hint}>
            <kbd>↵</kbd>
            {t.open}
          </span>
        </div>
      </div>
    </div>
  );
}
