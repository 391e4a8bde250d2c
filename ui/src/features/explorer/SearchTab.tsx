// The search tab of a session panel: text search of the checkout (debounced, with the member's toggles) with
// replace-all and its undo, and symbol search over definition lines.
import { useEffect, useMemo, useRef, useState } from 'react';

import type { PanelTabProps } from '../../app/contributions';
import { invalidateCheckout, readFresh, saveFile, useCheckoutSearch } from '../../app/checkout/queries';
import {
  groupResults,
  localPattern,
  parseSymbol,
  rankSymbols,
  replaceAll,
  replaceTexts,
  resultSummary,
  searchDebounceMs,
  searchOptions,
  symbolPattern,
  undoReplace,
  undoShownMs,
  type Read,
  type Replacement,
  type Saved,
} from '../../app/checkout/search';
import type { Checkout } from '../../app/checkout/keys';
import { openFileAt } from '../../app/checkout/reveal';
import { commandRegistry } from '../../app/commands/registry';
import { fixedCommand } from '../../app/commands/table';
import { panelOf, searchRequests } from '../../app/windows/session-panels';
import { useStore } from '../../base/store';
import { failureMessage } from '../../core/failures';
import { defaultSearchOptions, searchSettings, setSearchOptions } from '../../state/session-search';
import { Button } from '../../ui-kit/Button';
import { explorerTexts as t } from './texts';
import styles from './Explorer.module.css';

const defaults = defaultSearchOptions;
const setOption = setSearchOptions;

searchRequests.showReplace = (panelId) => setOption(panelId, { mode: 'text', showsReplace: true });
searchRequests.showSymbols = (panelId) => setOption(panelId, { mode: 'symbols' });

function useDebounced<T>(value: T, ms: number): T {
  const [v, setV] = useState(value);
  useEffect(() => {
    const timer = setTimeout(() => setV(value), ms);
    return () => clearTimeout(timer);
  }, [value, ms]);
  return v;
}

const toRead = (c: Awaited<ReturnType<typeof readFresh>>): Read =>
  c.kind === 'text' ? { kind: 'text', content: c.content, contentHash: c.contentHash, readOnly: c.readOnly, lineEnding: c.lineEnding, hasByteOrderMark: c.hasByteOrderMark } : { kind: 'other' };

function ioOf(checkout: Checkout) {
  const save = async (path: string, content: string, hash: string, format: Replacement['format']): Promise<Saved> => {
    try {
      const answer = await saveFile(checkout, path, { content, expectedHash: hash, ...format });
      await readFresh(checkout, path).catch(() => undefined);
      return answer.kind === 'saved' ? answer : { kind: answer.kind };
    } catch (failure: unknown) {
      return { kind: 'failed', message: failureMessage(failure) };
    }
  };
  return { read: async (path: string) => toRead(await readFresh(checkout, path)), save };
}

type Done = { replaced: Replacement[]; count: number; failures: string[]; notUndone: string[] | null };

export function SearchTab(props: PanelTabProps) {
  const { checkout, panelId } = props;
  const options = useStore(searchSettings, (s) => s.bySession[panelId]) ?? defaults;
  const [query, setQuery] = useState('');
  const [replacement, setReplacement] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [done, setDone] = useState<Done | null>(null);
  const [busy, setBusy] = useState(false);
  const field = useRef<HTMLInputElement>(null);
  const debounced = useDebounced(query, searchDebounceMs);
  const toggles = { matchCase: options.matchCase, wholeWord: options.wholeWord, isRegex: options.isRegex };
  const pattern = options.mode === 'text' ? localPattern(query, toggles) : null;
  const invalid = options.mode === 'text' && query !== '' && pattern === null;
  const debouncedPattern = localPattern(debounced, toggles);
  const sent =
    options.mode === 'symbols'
      ? { pattern: symbolPattern(debounced), syntax: 'perl' as const, ignoresCase: true, matchesWord: false }
      : debouncedPattern === null
        ? null
        : searchOptions(debounced, toggles);
  const search = useCheckoutSearch(checkout, sent);
  const groups = useMemo(
    () => (options.mode === 'text' && search.data && debouncedPattern ? groupResults(search.data.lines, debouncedPattern) : []),
    [search.data, options.mode, debouncedPattern],
  );
  const symbols = useMemo(() => {
    if (options.mode !== 'symbols' || !search.data) return [];
    const parsed = search.data.lines.map((l) => parseSymbol(l)).filter((s) => s !== null);
    return rankSymbols(parsed, debounced);
  }, [search.data, options.mode, debounced]);
  const matches = groups.reduce((n, g) => n + g.matches, 0);
  // Every result as a place to open, in the order shown: a line at its first match, a symbol at its name.
  const hits = useMemo(
    () =>
      options.mode === 'text'
        ? groups.flatMap((g) => g.lines.map((l) => ({ path: l.path, line: l.line, column: l.ranges[0]?.start ?? 0, endColumn: l.ranges[0]?.end ?? 0 })))
        : symbols.map((sym) => ({ path: sym.path, line: sym.line, column: Math.max(0, sym.column - 1), endColumn: Math.max(0, sym.column - 1) + sym.name.length })),
    [groups, symbols, options.mode],
  );
  const [selected, setSelected] = useState(0);
  // Back to the first result when the results change (not on every render: the pattern is a new object each time).
  const hitsKey = hits.map((h) => `${h.path}:${h.line}`).join('\n');
  useEffect(() => setSelected(0), [hitsKey]);
  const openHit = (i: number, focus: boolean) => {
    const hit = hits[i];
    if (hit) openFileAt(panelId, hit.path, { line: hit.line, column: hit.column, endColumn: hit.endColumn, focus });
  };
  // Arrow keys move through the results, Enter opens the chosen one, Escape goes back to the editor.
  const onFieldKey = (e: React.KeyboardEvent) => {
    if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      if (hits.length === 0) return;
      e.preventDefault();
      setSelected((i) => (i + (e.key === 'ArrowDown' ? 1 : hits.length - 1)) % hits.length);
    } else if (e.key === 'Enter') {
      e.preventDefault();
      openHit(selected, true);
    } else if (e.key === 'Escape') {
      const files = panelOf(panelId)?.tabs.find((tab) => tab.kind === 'files' && tab.target);
      if (!files?.target) return;
      e.preventDefault();
      openFileAt(panelId, files.target, { focus: true });
    }
  };
  const hitIndex = (path: string, line: number) => hits.findIndex((h) => h.path === path && h.line === line);

  useEffect(() => {
    if (!done || done.notUndone) return;
    const timer = setTimeout(() => setDone(null), undoShownMs);
    return () => clearTimeout(timer);
  }, [done]);

  useEffect(() => {
    if (props.shown) field.current?.focus();
  }, [props.shown, options.mode]);

  // The toggles' keys, while this tab is the one shown.
  useEffect(() => {
    if (!props.shown) return;
    const flip = (key: 'matchCase' | 'wholeWord' | 'isRegex') => () => {
      const now = searchSettings.get().bySession[panelId] ?? defaults;
      setOption(panelId, { [key]: !now[key] });
    };
    return commandRegistry.register('search-tab', [
      fixedCommand('find.match-case', flip('matchCase')),
      fixedCommand('find.whole-word', flip('wholeWord')),
      fixedCommand('find.regex', flip('isRegex')),
    ]);
  }, [props.shown, panelId]);

  const runReplace = async () => {
    if (!pattern) return;
    setBusy(true);
    setError(null);
    const outcome = await replaceAll(groups.map((g) => g.path), pattern, replacement, ioOf(checkout));
    setBusy(false);
    if (outcome.replaced.length === 0) {
      setError(outcome.failures.join('\n'));
      return;
    }
    // The searches read again behind the bar: Undo is offered at once.
    void invalidateCheckout(checkout);
    setDone({ replaced: outcome.replaced, count: matches, failures: outcome.failures, notUndone: null });
  };

  const runUndo = async () => {
    if (!done) return;
    const left = await undoReplace(done.replaced, ioOf(checkout).save);
    void invalidateCheckout(checkout);
    setDone(left.length > 0 ? { ...done, notUndone: left } : null);
  };

  const toggle = (key: 'matchCase' | 'wholeWord' | 'isRegex' | 'showsReplace', label: string, text: string) => (
    <button type="button" className={styles.toggle} aria-pressed={options[key]} title={label} aria-label={label} onClick={() => setOption(panelId, { [key]: !options[key] })}>
      {text}
    </button>
  );

  return (
    <div className={styles.search} data-testid="search-tab">
      <div className={styles.modes} role="tablist">
        <button type="button" role="tab" aria-selected={options.mode === 'text'} onClick={() => setOption(panelId, { mode: 'text' })}>
          {t.text}
        </button>
        <button type="button" role="tab" aria-selected={options.mode === 'symbols'} onClick={() => setOption(panelId, { mode: 'symbols' })}>
          {t.symbols}
        </button>
      </div>
      <div className={styles.searchRow}>
        <input
          ref={field}
          className={styles.filter}
          aria-label={t.searchField}
          aria-invalid={invalid}
          data-testid="search-field"
          placeholder={t.searchField}
          value={query}
          onChange={(e) => setQuery(e.target.value)}
          onKeyDown={onFieldKey}
        />
        {options.mode === 'text' && (
          <>
            {toggle('matchCase', t.matchCase, 'Aa')}
            {toggle('wholeWord', t.wholeWord, 'ab')}
            {toggle('isRegex', t.regex, '.*')}
            {toggle('showsReplace', t.showReplace, '⇄')}
          </>
        )}
      </div>
      {options.mode === 'text' && options.showsReplace && (
        <div className={styles.searchRow}>
          <input className={styles.filter} aria-label={t.replaceField} placeholder={t.replaceField} value={replacement} onChange={(e) => setReplacement(e.target.value)} />
          <Button disabled={busy || matches === 0 || !pattern} onClick={() => void runReplace()}>
            {replaceTexts.button(matches)}
          </Button>
        </div>
      )}
      {error && (
        <div className={`${styles.bar} ${styles.error}`} role="alert">
          {error}
        </div>
      )}
      {done && (
        <div className={styles.bar} role="status" data-testid="replace-bar">
          {done.notUndone ? (
            <span>{replaceTexts.notUndone(done.notUndone)}</span>
          ) : (
            <>
              <span>{t.replaced(done.count)}</span>
              <Button onClick={() => void runUndo()}>{t.undo}</Button>
              {done.failures.length > 0 && <span>{done.failures.join(' ')}</span>}
            </>
          )}
        </div>
      )}
      {search.status === 'error' && (
        <div className={`${styles.bar} ${styles.error}`} role="alert">
          <span>{failureMessage(search.error)}</span>
          <Button onClick={() => void search.refetch()}>{t.retry}</Button>
        </div>
      )}
      {options.mode === 'text' && sent && search.data && (
        <>
          {groups.length === 0 ? (
            <p className={styles.notice}>
              {t.noResults(debounced)}{' '}
              {(options.matchCase || options.wholeWord) && (
                <Button tone="quiet" onClick={() => setOption(panelId, { matchCase: false, wholeWord: false })}>
                  {t.resetOptions}
                </Button>
              )}
            </p>
          ) : (
            <p className={styles.summary} data-testid="search-summary">
              {resultSummary(groups, search.data.isTruncated)}
            </p>
          )}
          <ul className={styles.results}>
            {groups.map((g) => (
              <li key={g.path}>
                <div className={styles.resultFile}>
                  {g.path} <span className={styles.count}>{g.matches}</span>
                </div>
                {g.lines.map((l) => (
                  <button
                    type="button"
                    key={l.line}
                    className={styles.result}
                    aria-current={hitIndex(l.path, l.line) === selected}
                    onClick={() => openHit(hitIndex(l.path, l.line), true)}
                  >
                    <span className={styles.lineNo}>{l.line}</span> {l.text}
                  </button>
                ))}
              </li>
            ))}
          </ul>
        </>
      )}
      {options.mode === 'symbols' && search.data && (
        <ul className={styles.results}>
          {symbols.length === 0 && <p className={styles.notice}>{t.noSymbols(debounced)}</p>}
          {symbols.map((s) => (
            <li key={`${s.path}:${s.line}`}>
              <button type="button" className={styles.result} aria-current={hitIndex(s.path, s.line) === selected} onClick={() => openHit(hitIndex(s.path, s.line), true)}>
                <strong>{s.name}</strong> <span className={styles.count}>{s.kind}</span> <span className={styles.lineNo}>{`${s.path}:${s.line}`}</span>
              </button>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
