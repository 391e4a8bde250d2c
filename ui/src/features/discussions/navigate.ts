// Moving through a transcript: the turn index's entries around the turn being read, and find over every turn's text
// (turns outside the window too).
import type { Turn } from './turns';
import { turnText } from './turns';

export const INDEX_ENTRIES = 12;
// A turn is being read once its anchor is above the top of the view plus this.
export const ANCHOR_SLACK_PX = 48;

export type IndexEntry = { number: number; label: string; mark: 'waiting' | 'failed' | 'working' | null };

export const navigateTexts = {
  turns: 'Turns',
  row: (n: number, line: string) => `Turn ${n}: ${line}`,
  find: 'Find in transcript',
  matches: (at: number, of: number) => (of === 0 ? 'No matches' : `${at} of ${of}`),
  previous: 'Previous match',
  next: 'Next match',
  close: 'Close',
  matchCase: 'Match case',
  wholeWord: 'Whole word',
  regex: 'Regular expression',
};

// The index's entries: the turns with a message, at most `max` of them around the current one.
export function indexEntries(turns: readonly Turn[], current: number, working: boolean, max = INDEX_ENTRIES): IndexEntry[] {
  const all: IndexEntry[] = turns
    .filter((t) => t.user)
    .map((t, i, list) => ({
      number: t.number,
      label: navigateTexts.row(t.number, (t.user!.text.trim().split('\n')[0] ?? '').slice(0, 80)),
      mark: t.pending ? 'waiting' : t.failures.length > 0 ? 'failed' : working && i === list.length - 1 && !t.end ? 'working' : null,
    }));
  if (all.length <= max) return all;
  let at = all.findIndex((e) => e.number >= current);
  if (at < 0) at = all.length - 1;
  const start = Math.max(0, Math.min(all.length - max, at - Math.floor(max / 2)));
  return all.slice(start, start + max);
}

// The turn being read: the last whose top is above the view's top plus the slack; the last turn at the bottom.
export function currentTurn(tops: readonly { number: number; top: number }[], scrollTop: number, atBottom: boolean): number | null {
  if (tops.length === 0) return null;
  if (atBottom) return tops[tops.length - 1]!.number;
  let current = tops[0]!.number;
  for (const t of tops) if (t.top <= scrollTop + ANCHOR_SLACK_PX) current = t.number;
  return current;
}

export type FindOptions = { matchCase: boolean; wholeWord: boolean; isRegex: boolean };

// A matcher of the query under the options; null for an empty query or a regular expression that doesn't compile.
export function matcher(query: string, o: FindOptions): RegExp | null {
  if (query === '') return null;
  let source = o.isRegex ? query : query.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
  if (o.wholeWord) source = `\\b(?:${source})\\b`;
  try {
    return new RegExp(source, o.matchCase ? 'u' : 'iu');
  } catch {
    return null;
  }
}

// The numbers of the turns whose text matches: the message, step titles, answers, notices, permission texts.
export function findTurns(turns: readonly Turn[], query: string, o: FindOptions): number[] {
  const re = matcher(query, o);
  if (!re) return [];
  return turns.filter((t) => re.test(turnText(t))).map((t) => t.number);
}
