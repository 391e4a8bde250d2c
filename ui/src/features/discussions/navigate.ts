// Moving through a transcript: the turn index's entries around the turn being read, and find over every turn's text
// (turns outside the window too).
import type { Turn } from './turns';
import { turnText } from './turns';

export const INDEX_ENTRIES = 12;
// A turn is being read once its anchor is above the top of the view plus this.
export const ANCHOR_SLACK_PX = 48;

// An entry names its first turn; a run of delegate updates also names the turns it stands for (`last`).
export type IndexEntry = { number: number; last: number; label: string; mark: 'waiting' | 'failed' | 'working' | null };

export const navigateTexts = {
  turns: 'Turns',
  row: (n: number, line: string) => `Turn ${n}: ${line}`,
  updates: (count: number, titles: readonly string[]) =>
    `${count} delegate ${count === 1 ? 'update' : 'updates'}${titles.length > 0 ? `: ${titles.join(', ')}` : ''}`,
  find: 'Find in transcript',
  matches: (at: number, of: number) => (of === 0 ? 'No matches' : `${at} of ${of}`),
  previous: 'Previous match',
  next: 'Next match',
  close: 'Close',
  matchCase: 'Match case',
  wholeWord: 'Whole word',
  regex: 'Regular expression',
};

// The delegate updates a turn's message carries (a message QuarnOS sent), or null for any other message.
function updatesOf(t: Turn): { title: string }[] | null {
  const from = t.user?.sentFrom as { kind?: string; delegates?: unknown[] } | undefined;
  if (from?.kind !== 'quarnos') return null;
  return (from.delegates ?? []).map((x) => {
    const r = (x && typeof x === 'object' ? x : {}) as Record<string, unknown>;
    return { title: typeof r.title === 'string' ? r.title : typeof r.delegate === 'string' ? r.delegate : '' };
  });
}

// The index's entries: the turns with a message, two or more consecutive turns of delegate updates as one entry
// (counting the updates and listing their delegates), at most `max` of them around the current one.
export function indexEntries(turns: readonly Turn[], current: number, working: boolean, max = INDEX_ENTRIES): IndexEntry[] {
  const withMessage = turns.filter((t) => t.user);
  const markOf = (t: Turn, i: number): IndexEntry['mark'] =>
    t.pending ? 'waiting' : t.failures.length > 0 ? 'failed' : working && i === withMessage.length - 1 && !t.end ? 'working' : null;
  // Each entry's turns (from, to in withMessage); only the entries shown get their label and mark.
  const all: { from: number; to: number; number: number; last: number }[] = [];
  for (let i = 0; i < withMessage.length; i++) {
    let j = i;
    while (j + 1 < withMessage.length && updatesOf(withMessage[i]!) && updatesOf(withMessage[j + 1]!)) j++;
    all.push({ from: i, to: j, number: withMessage[i]!.number, last: withMessage[j]!.number });
    i = j;
  }
  let start = 0;
  if (all.length > max) {
    let at = all.findIndex((e) => e.last >= current);
    if (at < 0) at = all.length - 1;
    start = Math.max(0, Math.min(all.length - max, at - Math.floor(max / 2)));
  }
  return all.slice(start, start + max).map(({ from, to, number, last }) => {
    const t = withMessage[from]!;
    if (from === to) return { number, last, label: navigateTexts.row(number, (t.user!.text.trim().split('\n')[0] ?? '').slice(0, 80)), mark: markOf(t, from) };
    const run = withMessage.slice(from, to + 1);
    const updates = run.flatMap((x) => updatesOf(x)!);
    const titles = [...new Set(updates.map((u) => u.title).filter(Boolean))];
    const marks = run.map((x, k) => markOf(x, from + k));
    const mark = marks.includes('waiting') ? 'waiting' : marks.includes('failed') ? 'failed' : marks.includes('working') ? 'working' : null;
    return { number, last, label: navigateTexts.row(number, navigateTexts.updates(updates.length, titles)), mark };
  });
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
