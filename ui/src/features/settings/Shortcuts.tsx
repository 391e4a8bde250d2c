// The keyboard shortcuts section: every registered command by group and title, with its shortcut. Pressing a
// shortcut's button listens for the next key press and binds it, or says why it can't.
import { useEffect, useState, useSyncExternalStore } from 'react';

import { displayKeys } from '../../app/commands/keys';
import { rebindOutcome, resetShortcut, setShortcut, shortcutRows } from '../../app/commands/rebinding';
import { commandRegistry, keyOverrides, type Command } from '../../app/commands/registry';
import { shortcutTexts as t } from '../../app/commands/texts';
import { useStore } from '../../base/store';
import styles from './Settings.module.css';

export function ShortcutsSection() {
  const commands = useSyncExternalStore(commandRegistry.subscribe, commandRegistry.list, commandRegistry.list);
  const overrides = useStore(keyOverrides, (s) => s.keysById);
  const [search, setSearch] = useState('');
  const [listening, setListening] = useState<string | null>(null);
  const [refusal, setRefusal] = useState<{ id: string; reason: string } | null>(null);

  useEffect(() => {
    if (!listening) return;
    const command = commandRegistry.get(listening);
    // Ahead of every other listener: the keys pressed here run nothing.
    const onKey = (e: KeyboardEvent) => {
      if (!command) return;
      const others = commandRegistry.list().filter((c) => c.id !== command.id).map((c) => ({ title: c.title, keys: commandRegistry.bindingOf(c) }));
      const outcome = rebindOutcome(e, others);
      if (outcome.kind === 'waiting') return;
      e.preventDefault();
      e.stopPropagation();
      if (outcome.kind === 'refused') return setRefusal({ id: command.id, reason: outcome.reason });
      if (outcome.kind === 'chosen') setShortcut(command, outcome.keys);
      setRefusal(null);
      setListening(null);
    };
    window.addEventListener('keydown', onKey, { capture: true });
    return () => window.removeEventListener('keydown', onKey, { capture: true });
  }, [listening]);

  const rows = shortcutRows(commands, search);
  const groups: { group: string; rows: Command[] }[] = [];
  for (const c of rows) {
    const last = groups[groups.length - 1];
    if (last?.group === c.group) last.rows.push(c);
    else groups.push({ group: c.group, rows: [c] });
  }
  return (
    <div data-testid="shortcuts">
      <h2 className={styles.heading}>{t.heading}</h2>
      <input className={styles.field} placeholder={t.search} aria-label={t.search} value={search} onChange={(e) => setSearch(e.target.value)} />
      {groups.map((g) => (
        <div key={g.group} role="group" aria-label={g.group}>
          <h4 className={styles.rowGroup}>{g.group}</h4>
          {g.rows.map((c) => {
            const keys = commandRegistry.bindingOf(c);
            const isListening = listening === c.id;
            return (
              <div key={c.id} className={styles.row} data-command={c.id}>
                <span className={styles.rowTitle}>{c.title}</span>
                {refusal?.id === c.id && <span className={styles.refusal}>{refusal.reason}</span>}
                {overrides[c.id] !== undefined && (
                  <button type="button" className={styles.reset} onClick={() => resetShortcut(c.id)}>
                    {t.reset}
                  </button>
                )}
                <button
                  type="button"
                  className={styles.keys}
                  data-listening={isListening}
                  data-empty={!keys}
                  onClick={() => {
                    setRefusal(null);
                    setListening(isListening ? null : c.id);
                  }}
                >
                  {isListening ? t.listening : keys ? displayKeys(keys) : t.none}
                </button>
              </div>
            );
          })}
        </div>
      ))}
    </div>
  );
}
