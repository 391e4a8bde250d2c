// Text and symbol search of a checkout: what is sent, the local pattern that marks the matches, the grouping of
// results, and the plans of a replace-all and its undo.
import { plural } from './format';
import type { SearchOptions } from './keys';

export type SearchToggles = { matchCase: boolean; wholeWord: boolean; isRegex: boolean };
export type MatchedLine = { path: string; line: number; text: string };

export const searchDebounceMs = 250;
export const undoShownMs = 6000;
export const symbolLimit = 80;

// What `checkout_search` is sent for a query; null for an empty one.
export function searchOptions(query: string, t: SearchToggles): SearchOptions | null {
  if (query === '') return null;
  return { pattern: query, syntax: t.isRegex ? 'perl' : 'fixed', ignoresCase: !t.matchCase, matchesWord: t.wholeWord };
}

const escaped = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

// The local pattern of a query, or null when it does not compile (the field is then marked invalid and nothing is
// sent).
export function localPattern(query: string, t: SearchToggles): RegExp | null {
  let source = t.isRegex ? query : escaped(query);
  if (t.wholeWord) source = `\\b(?:${source})\\b`;
  try {
    return new RegExp(source, t.matchCase ? 'g' : 'gi');
  } catch {
    return null;
  }
}

export type Range = { start: number; end: number };

export function matchRanges(text: string, pattern: RegExp): Range[] {
  const out: Range[] = [];
  for (const m of text.matchAll(new RegExp(pattern.source, pattern.flags))) {
    if (m[0] === '') continue;
    out.push({ start: m.index!, end: m.index! + m[0].length });
  }
  return out;
}

export type FileResults = { path: string; lines: (MatchedLine & { ranges: Range[] })[]; matches: number };

// The returned lines with their ranges, lines without a match dropped, grouped by file in the order returned.
export function groupResults(lines: readonly MatchedLine[], pattern: RegExp): FileResults[] {
  const byPath = new Map<string, FileResults>();
  for (const l of lines) {
    const ranges = matchRanges(l.text, pattern);
    if (ranges.length === 0) continue;
    let group = byPath.get(l.path);
    if (!group) byPath.set(l.path, (group = { path: l.path, lines: [], matches: 0 }));
    group.lines.push({ ...l, ranges });
    group.matches += ranges.length;
  }
  return [...byPath.values()];
}

export function resultSummary(groups: readonly FileResults[], truncated: boolean): string {
  const results = groups.reduce((n, g) => n + g.matches, 0);
  return `${plural(results, 'result', 'results')} in ${plural(groups.length, 'file', 'files')}${truncated ? ', showing the first' : ''}`;
}

// The text of a file with every match of the pattern replaced, line by line (the replacement may use groups).
export function replaced(text: string, pattern: RegExp, replacement: string): string {
  return text
    .split('\n')
    .map((line) => line.replace(new RegExp(pattern.source, pattern.flags), replacement))
    .join('\n');
}

export type Read =
  | { kind: 'text'; content: string; contentHash: string; readOnly: string | null; lineEnding: 'lf' | 'crlf'; hasByteOrderMark: boolean }
  | { kind: 'other' };
export type Saved = { kind: 'saved'; contentHash: string } | { kind: 'changed_on_disk' | 'deleted_on_disk' } | { kind: 'failed'; message: string };

export const replaceTexts = {
  notText: (path: string) => `${path} isn't a text file, so it wasn't changed.`,
  readOnly: (path: string) => `${path} is read-only, so it wasn't changed.`,
  changed: (path: string) => `${path} changed on the workstation, so it wasn't replaced.`,
  notUndone: (paths: readonly string[]) => `Not undone, because they changed or couldn't be saved: ${paths.join(', ')}`,
  button: (n: number) => `Replace ${plural(n, 'match', 'matches')}`,
};

export type Replacement = { path: string; previous: string; hash: string; format: { lineEnding: 'lf' | 'crlf'; hasByteOrderMark: boolean } };
export type ReplaceOutcome = { replaced: Replacement[]; failures: string[] };

// Replaces every match in each file, all files at once: read fresh, replace, save with the read hash and format.
export async function replaceAll(
  paths: readonly string[],
  pattern: RegExp,
  replacement: string,
  io: {
    read: (path: string) => Promise<Read>;
    save: (path: string, content: string, hash: string, format: Replacement['format']) => Promise<Saved>;
  },
): Promise<ReplaceOutcome> {
  const results = await Promise.all(
    paths.map(async (path): Promise<Replacement | string> => {
      try {
        const read = await io.read(path);
        if (read.kind !== 'text') return replaceTexts.notText(path);
        if (read.readOnly !== null) return replaceTexts.readOnly(path);
        const format = { lineEnding: read.lineEnding, hasByteOrderMark: read.hasByteOrderMark };
        const saved = await io.save(path, replaced(read.content, pattern, replacement), read.contentHash, format);
        if (saved.kind === 'failed') return saved.message;
        if (saved.kind !== 'saved') return replaceTexts.changed(path);
        return { path, previous: read.content, hash: saved.contentHash, format };
      } catch (failure: unknown) {
        return failure instanceof Error ? failure.message : String(failure);
      }
    }),
  );
  return {
    replaced: results.filter((r): r is Replacement => typeof r !== 'string'),
    failures: results.filter((r): r is string => typeof r === 'string'),
  };
}

// Saves each file's previous text with the hash its replace returned; answers the paths not undone.
export async function undoReplace(
  done: readonly Replacement[],
  save: (path: string, content: string, hash: string, format: Replacement['format']) => Promise<Saved>,
): Promise<string[]> {
  const results = await Promise.all(
    done.map(async (r) => {
      try {
        return (await save(r.path, r.previous, r.hash, r.format)).kind === 'saved' ? null : r.path;
      } catch {
        return r.path;
      }
    }),
  );
  return results.filter((p): p is string => p !== null);
}

// Definition lines of JavaScript/TypeScript (functions, exported interfaces, types, classes and constants) and Go
// (functions, methods, struct and interface types), as one perl pattern whose name part contains `query`.
export function symbolPattern(query: string): string {
  const name = `[A-Za-z0-9_$]*${query.replace(/[^A-Za-z0-9_$]/g, (c) => `\\${c}`)}[A-Za-z0-9_$]*`;
  const js = `^\\s*(export\\s+)?(default\\s+)?(async\\s+)?function\\*?\\s+${name}\\b`;
  const jsDecl = `^\\s*export\\s+(declare\\s+)?(abstract\\s+)?(interface|type|class|const|enum)\\s+${name}\\b`;
  const cls = `^\\s*(abstract\\s+)?class\\s+${name}\\b`;
  const goFunc = `^func\\s+(\\([^)]*\\)\\s*)?${name}\\s*[\\[(]`;
  const goType = `^type\\s+${name}\\s+(struct|interface)\\b`;
  return `(${js})|(${jsDecl})|(${cls})|(${goFunc})|(${goType})`;
}

export type SymbolKind = 'function' | 'method' | 'interface' | 'type' | 'class' | 'constant' | 'struct';
export type SymbolEntry = { name: string; kind: SymbolKind; path: string; line: number; column: number; signature: string };

const trimmedSignature = (text: string) => text.trim().replace(/\s*=?\s*\{\s*$/, '');

// A definition line as a symbol; null when it isn't one. `next` gives the lines after it (struct and interface
// bodies show up to 8 of them through the closing "}").
export function parseSymbol(line: MatchedLine, next: readonly string[] = []): SymbolEntry | null {
  const t = line.text;
  const tries: [RegExp, (m: RegExpExecArray) => SymbolKind][] = [
    [/^\s*func\s+\([^)]*\)\s*([A-Za-z0-9_]+)/, () => 'method'],
    [/^\s*func\s+([A-Za-z0-9_]+)/, () => 'function'],
    [/^\s*type\s+([A-Za-z0-9_]+)\s+(struct|interface)\b/, (m) => (m[2] === 'struct' ? 'struct' : 'interface')],
    [/^\s*(?:export\s+)?(?:default\s+)?(?:async\s+)?function\*?\s+([A-Za-z0-9_$]+)/, () => 'function'],
    [/^\s*(?:export\s+)?(?:declare\s+)?(?:abstract\s+)?(interface|type|class|const|enum)\s+([A-Za-z0-9_$]+)/, (m) => {
      const k = m[1]!;
      return k === 'const' ? 'constant' : k === 'enum' ? 'type' : (k as SymbolKind);
    }],
  ];
  for (const [re, kind] of tries) {
    const m = re.exec(t);
    if (!m) continue;
    const k = kind(m);
    const name = (re.source.includes('(interface|type|class|const|enum)') ? m[2] : m[1])!;
    let signature = trimmedSignature(t);
    if (k === 'struct' || (k === 'interface' && /^\s*type\s/.test(t))) {
      const body: string[] = [];
      for (const l of next.slice(0, 8)) {
        body.push(l);
        if (/^\s*\}/.test(l)) break;
      }
      signature = [t.trimEnd(), ...body].join('\n');
    }
    return { name, kind: k, path: line.path, line: line.line, column: t.indexOf(name) + 1, signature };
  }
  return null;
}

// A small fuzzy score: every query character in order, earlier and contiguous runs rank higher; -1 when missing.
export function fuzzyScore(name: string, query: string): number {
  if (query === '') return 0;
  const n = name.toLowerCase();
  const q = query.toLowerCase();
  let score = 0;
  let at = 0;
  let run = 0;
  for (const c of q) {
    const found = n.indexOf(c, at);
    if (found < 0) return -1;
    run = found === at ? run + 1 : 1;
    score += 10 * run - found;
    at = found + 1;
  }
  return score;
}

export function rankSymbols(symbols: readonly SymbolEntry[], query: string): SymbolEntry[] {
  return symbols
    .map((s) => ({ s, score: fuzzyScore(s.name, query) }))
    .filter((x) => x.score >= 0)
    .sort((a, b) => b.score - a.score || (a.s.name < b.s.name ? -1 : a.s.name > b.s.name ? 1 : 0))
    .slice(0, symbolLimit)
    .map((x) => x.s);
}
