// The find bar of a pane: searches the scrollback with match decorations (matches amber, the active one solid);
// Enter and Shift+Enter for the next and previous match, Alt+Mod+C for "Match case".
import { useEffect, useRef, useState } from 'react';

import type { SearchAddon } from '@xterm/addon-search';

import { isMac } from '../../core/window-kind';
import { terminalTexts as t } from './texts';
import styles from './Terminals.module.css';

const amber = '#e5ba77';
const decorations = {
  matchBackground: `${amber}`,
  matchOverviewRuler: amber,
  activeMatchBackground: '#ffb000',
  activeMatchBorder: '#ffffff',
  activeMatchColorOverviewRuler: '#ffb000',
};

export function FindBar(props: { search: SearchAddon; onClose: () => void }) {
  const { search, onClose } = props;
  const [text, setText] = useState('');
  const [matchCase, setMatchCase] = useState(false);
  const [results, setResults] = useState<{ index: number; count: number } | null>(null);
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => input.current?.focus(), []);
  useEffect(() => {
    const sub = search.onDidChangeResults(({ resultIndex, resultCount }) => setResults({ index: resultIndex, count: resultCount }));
    return () => {
      sub.dispose();
      search.clearDecorations();
    };
  }, [search]);
  const find = (backwards: boolean, incremental = false) => {
    if (!text) {
      search.clearDecorations();
      setResults(null);
      return;
    }
    const options = { caseSensitive: matchCase, incremental, decorations };
    if (backwards) search.findPrevious(text, options);
    else search.findNext(text, options);
  };
  useEffect(() => find(false, true), [text, matchCase]);
  return (
    <div className={styles.find} role="search">
      <input
        ref={input}
        value={text}
        aria-label={t.find}
        placeholder={t.find}
        onChange={(e) => setText(e.target.value)}
        onKeyDown={(e) => {
          const mod = isMac ? e.metaKey : e.ctrlKey;
          if (e.key === 'Enter') find(e.shiftKey);
          else if (e.key === 'Escape') onClose();
          else if (mod && e.altKey && e.code === 'KeyC') setMatchCase((m) => !m);
          else return;
          e.preventDefault();
        }}
      />
      <label className={styles.matchCase}>
        <input type="checkbox" checked={matchCase} onChange={(e) => setMatchCase(e.target.checked)} />
        {t.matchCase}
      </label>
      {text && results && <span>{results.count === 0 ? t.noResults : t.resultOf(results.index + 1, results.count)}</span>}
      <button type="button" className={styles.findClose} aria-label={t.closeFind} onClick={onClose}>
        ×
      </button>
    </div>
  );
}
