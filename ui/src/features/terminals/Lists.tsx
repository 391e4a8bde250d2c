// The pane footer's History (the commands the shell reported, newest first) and Commands (the scope's saved ones).
import { useState } from 'react';

import { removeCommand, saveCommand, savable, savedCommands, savedLimits } from '../../app/terminals/saved-commands';
import { useStore } from '../../base/store';
import { Button } from '../../ui-kit/Button';
import type { Activity, Command } from './integration';
import { terminalTexts as t } from './texts';
import styles from './Terminals.module.css';

export type PaneActions = {
  paste(text: string): void;
  output(command: Command): string | null;
  addToChat(command: Command, output: string): void;
  scrollTo(command: Command): void;
};

export function History(props: { activity: Activity; actions: PaneActions; scope: string }) {
  const { activity, actions, scope } = props;
  const [chosen, setChosen] = useState<string | null>(null);
  const commands = [...activity.commands].reverse();
  if (commands.length === 0)
    return <p className={styles.listEmpty}>{activity.integrated ? t.historyEmpty : t.historyUntracked}</p>;
  return (
    <ul className={styles.list} data-testid="terminal-history">
      {commands.map((c) => {
        const single = !c.command.includes('\n');
        const output = chosen === c.id ? actions.output(c) : null;
        return (
          <li key={c.id} aria-selected={chosen === c.id}>
            <button
              type="button"
              className={styles.listItem}
              onClick={() => {
                setChosen(c.id);
                actions.scrollTo(c);
              }}
            >
              <code>{c.command}</code>
              {c.exitCode !== undefined && c.exitCode !== 0 && <span className={styles.exit}>{t.footer.exit(c.exitCode)}</span>}
            </button>
            {chosen === c.id && (
              <div className={styles.listTools}>
                <Button tone="quiet" className={styles.tool} disabled={!single} title={single ? undefined : t.onlySingleInsert} onClick={() => actions.paste(c.command)}>
                  {t.insert}
                </Button>
                <Button
                  tone="quiet"
                  className={styles.tool}
                  disabled={output === null}
                  title={output === null ? t.outputGone : undefined}
                  onClick={() => output !== null && void navigator.clipboard?.writeText(output)}
                >
                  {t.copyOutput}
                </Button>
                <Button
                  tone="quiet"
                  className={styles.tool}
                  disabled={output === null}
                  title={output === null ? t.outputGone : undefined}
                  onClick={() => output !== null && actions.addToChat(c, output)}
                >
                  {t.addOutputToChat}
                </Button>
                <Button tone="quiet" className={styles.tool} disabled={!savable(c.command)} title={savable(c.command) ? undefined : t.onlySingleSave} onClick={() => saveCommand(scope, c.command)}>
                  {t.saveCommand}
                </Button>
              </div>
            )}
          </li>
        );
      })}
    </ul>
  );
}

export function Commands(props: { scope: string; actions: PaneActions }) {
  const { scope, actions } = props;
  const saved = useStore(savedCommands, (s) => s.byProject[scope]) ?? [];
  const [typed, setTyped] = useState('');
  return (
    <div data-testid="terminal-commands">
      <ul className={styles.list}>
        {[...saved].reverse().map((c) => (
          <li key={c} className={styles.savedRow}>
            <button type="button" className={styles.listItem} onClick={() => actions.paste(c)}>
              <code>{c}</code>
            </button>
            <button type="button" className={styles.findClose} aria-label={t.removeCommand} title={t.removeCommand} onClick={() => removeCommand(scope, c)}>
              ×
            </button>
          </li>
        ))}
      </ul>
      <input
        className={styles.saveField}
        value={typed}
        maxLength={savedLimits.length}
        placeholder={t.savePlaceholder}
        aria-label={t.saveCommand}
        onChange={(e) => setTyped(e.target.value)}
        onKeyDown={(e) => {
          if (e.key !== 'Enter') return;
          e.preventDefault();
          if (saveCommand(scope, typed)) setTyped('');
        }}
      />
    </div>
  );
}
