// The composer's typeahead: checkout paths scored fuzzily for "@", the agent's commands for "/".
export const MENTION_LIMIT = 50;

const boundary = new Set(['/', '.', '_', '-']);

function baseStart(path: string): number {
  const end = path.endsWith('/') ? path.length - 2 : path.length - 1;
  return path.lastIndexOf('/', end) + 1;
}

// Matches the query's characters in order from `from`; the score, or null when they don't all appear.
function matchFrom(query: string, path: string, lower: string, from: number, base: number, hits?: number[]): number | null {
  let score = 0;
  let previous = -2;
  let at = from;
  for (const ch of query) {
    const i = lower.indexOf(ch, at);
    if (i < 0) return null;
    score += 1;
    if (i === previous + 1) score += 6;
    if (i === 0 || boundary.has(path[i - 1]!)) score += 8;
    if (i >= base) score += 4;
    previous = i;
    hits?.push(i);
    at = i + 1;
  }
  return score;
}

const normalise = (query: string) => query.replace(/\s+/g, '').toLowerCase();

function scorePrepared(q: string, path: string, lower: string, base: number): number | null {
  const score = matchFrom(q, path, lower, base, base) ?? matchFrom(q, path, lower, 0, base);
  return score === null ? null : score - path.length / 20;
}

// The query (white space removed, case ignored) against one path: searched from the base name first, then from
// the start; less for a longer path. Null when it doesn't match.
export function mentionScore(query: string, path: string): number | null {
  return mentionMatch(query, path)?.score ?? null;
}

// The same score with the positions of the matched characters, for showing them.
export function mentionMatch(query: string, text: string): { score: number; positions: number[] } | null {
  const q = normalise(query);
  const lower = text.toLowerCase();
  const base = baseStart(text);
  let positions: number[] = [];
  let score = matchFrom(q, text, lower, base, base, positions);
  if (score === null) {
    positions = [];
    score = matchFrom(q, text, lower, 0, base, positions);
  }
  return score === null ? null : { score: score - text.length / 20, positions };
}

// Each list's lower-case paths and base-name starts, made once: a keystroke only scores.
const prepared = new WeakMap<readonly string[], { lower: string[]; base: number[] }>();
function prepare(paths: readonly string[]) {
  let p = prepared.get(paths);
  if (!p) {
    p = { lower: paths.map((x) => x.toLowerCase()), base: paths.map(baseStart) };
    prepared.set(paths, p);
  }
  return p;
}

// The checkout's files and their folders (each with a trailing "/").
export function withFolders(files: readonly string[]): string[] {
  const folders = new Set<string>();
  for (const f of files) {
    let i = f.indexOf('/');
    while (i > 0) {
      folders.add(f.slice(0, i + 1));
      i = f.indexOf('/', i + 1);
    }
  }
  return [...folders, ...files];
}

type Scored = { path: string; score: number };
const better = (a: Scored, b: Scored) =>
  a.score !== b.score ? a.score > b.score : a.path.length !== b.path.length ? a.path.length < b.path.length : a.path < b.path;

// The last query's matches per list: a query that extends it (the next keystroke) can only match among them.
let narrowed: { paths: readonly string[]; q: string; matched: number[] } | null = null;

export function rankMentions(query: string, paths: readonly string[], limit = MENTION_LIMIT): string[] {
  const q = normalise(query);
  const { lower, base } = prepare(paths);
  const from = narrowed && narrowed.paths === paths && q.startsWith(narrowed.q) ? narrowed.matched : null;
  const matched: number[] = [];
  // The best `limit`, best first, kept by insertion: most candidates fall below the last one at once.
  const top: Scored[] = [];
  const consider = (i: number) => {
    const score = scorePrepared(q, paths[i]!, lower[i]!, base[i]!);
    if (score === null) return;
    matched.push(i);
    const s = { path: paths[i]!, score };
    if (top.length === limit && !better(s, top[limit - 1]!)) return;
    let at = top.length;
    while (at > 0 && better(s, top[at - 1]!)) at -= 1;
    top.splice(at, 0, s);
    if (top.length > limit) top.pop();
  };
  if (from) for (const i of from) consider(i);
  else for (let i = 0; i < paths.length; i += 1) consider(i);
  narrowed = { paths, q, matched };
  return top.map((s) => s.path);
}

export type AgentCommand = { name: string; description: string; kind: 'command' | 'skill'; insert: string };

// The commands whose name holds the query: "Commands" then "Skills", those starting with it first in each.
export function matchCommands(query: string, commands: readonly AgentCommand[]): { group: 'command' | 'skill'; items: AgentCommand[] }[] {
  const q = query.toLowerCase();
  const hits = commands.filter((c) => c.name.toLowerCase().includes(q));
  const starts = (c: AgentCommand) => (c.name.toLowerCase().startsWith(q) ? 0 : 1);
  return (['command', 'skill'] as const)
    .map((group) => ({
      group,
      items: hits.filter((c) => c.kind === group).sort((a, b) => starts(a) - starts(b)),
    }))
    .filter((g) => g.items.length > 0);
}
