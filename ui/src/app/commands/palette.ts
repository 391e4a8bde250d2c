// What the command palette lists for a search: its entries matched with the composer's fuzzy scorer, grouped in
// the order the groups first occur, sorted by score while searching, cut to five per group in the All mode, and
// the recently run entries first under "Recent" when nothing is searched.
import { mentionMatch } from '../discussions/mentions';
import { paletteTexts as t } from './texts';

export type PaletteMode = 'all' | 'sessions' | 'commands';

export type PaletteEntry = {
  id: string;
  group: string;
  title: string;
  detail: string;
  // What the entry shows at its right: a command's keys, a discussion's branch or project.
  aside: string | null;
  keywords: string;
  run: () => void;
};

export type ShownEntry = { entry: PaletteEntry; score: number; positions: readonly number[] };
export type PaletteSection = { heading: string; items: ShownEntry[] };

const prefixes: Record<string, PaletteMode> = { '>': 'commands', '@': 'sessions' };
export const modePrefix: Record<PaletteMode, string> = { all: '', commands: '>', sessions: '@' };
const modeGroup: Record<PaletteMode, string | null> = { all: null, commands: t.commands, sessions: t.sessions };

// The input's mode (a leading ">" or "@") and the search that follows it, trimmed.
export function readInput(text: string): { mode: PaletteMode; search: string } {
  const mode = prefixes[text.charAt(0)];
  return mode ? { mode, search: text.slice(1).trim() } : { mode: 'all', search: text.trim() };
}

// The input after choosing a mode in the mode bar: the prefix replaced, the search kept.
export function withMode(text: string, mode: PaletteMode): string {
  const { search } = readInput(text);
  return modePrefix[mode] + search;
}

const titleBonus = 4;

function matchEntry(entry: PaletteEntry, search: string): ShownEntry | null {
  const inTitle = mentionMatch(search, entry.title);
  const inWords = entry.keywords && entry.keywords !== entry.title ? mentionMatch(search, entry.keywords) : null;
  const byTitle = inTitle ? inTitle.score + titleBonus : null;
  if (byTitle === null && !inWords) return null;
  if (byTitle !== null && (!inWords || byTitle >= inWords.score)) return { entry, score: byTitle, positions: inTitle!.positions };
  return { entry, score: inWords!.score, positions: inTitle?.positions ?? [] };
}

const cut = 5;

export function paletteSections(entries: readonly PaletteEntry[], input: string, recent: readonly string[]): PaletteSection[] {
  const { mode, search } = readInput(input);
  const only = modeGroup[mode];
  const candidates = only ? entries.filter((e) => e.group === only) : entries;
  const shown: ShownEntry[] = search
    ? candidates.flatMap((e) => matchEntry(e, search) ?? [])
    : candidates.map((entry) => ({ entry, score: 0, positions: [] }));
  const sections: PaletteSection[] = [];
  let rest = shown;
  if (!search && mode === 'all') {
    const recentItems = recent.flatMap((id) => shown.find((s) => s.entry.id === id) ?? []).slice(0, cut);
    if (recentItems.length) sections.push({ heading: t.recent, items: recentItems });
    rest = shown.filter((s) => !recentItems.includes(s));
  }
  const groups: PaletteSection[] = [];
  for (const s of rest) {
    let g = groups.find((x) => x.heading === s.entry.group);
    if (!g) groups.push((g = { heading: s.entry.group, items: [] }));
    g.items.push(s);
  }
  if (search) {
    // Stable sorts: equal scores keep the entries' order.
    for (const g of groups) g.items.sort((a, b) => b.score - a.score);
    groups.sort((a, b) => b.items[0]!.score - a.items[0]!.score);
  }
  if (mode === 'all') for (const g of groups) g.items = g.items.slice(0, cut);
  return [...sections, ...groups];
}

// The next highlighted position of a flat list, wrapping.
export function moveIn(at: number, by: 1 | -1, count: number): number {
  return count === 0 ? 0 : (at + by + count) % count;
}
