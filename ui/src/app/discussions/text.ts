// The composer's text: plain text with inline tokens (U+E000, kind, ":", payload, U+E001), the limits of what a
// message carries, and the text a message is sent as.
export const TOKEN_OPEN = '\uE000';
export const TOKEN_CLOSE = '\uE001';

export type ElementPayload = { selector: string; text: string; errors: string[] };
export type LogPayload = { label: string; text: string };
export type Part =
  | { kind: 'text'; text: string }
  | { kind: 'file'; id: string }
  | { kind: 'path'; path: string }
  | { kind: 'element'; element: ElementPayload }
  | { kind: 'log'; log: LogPayload };

export const composerTexts = {
  tooManyFiles: 'A message can carry at most 10 files.',
  tooLarge: (name: string, bytes: number) =>
    `${name} is ${Math.ceil(bytes / MIB)} MiB. Attach files of at most ${MAX_FILE_BYTES / MIB} MiB.`,
  pastedTextName: 'pasted-text.txt',
  pastedImage: 'Pasted image',
  planInstruction: 'Make a plan first and wait for my go-ahead before you change any files.',
  previewInstruction: 'After you change code, check the change in the preview and report what you checked.',
};

const MIB = 1_048_576;
export const MAX_FILES = 10;
export const MAX_FILE_BYTES = 20 * MIB;
const PASTE_CHARS = 8_000;
const PASTE_LINES = 120;

const markers = /[\uE000\uE001]/g;
export const stripMarkers = (s: string): string => s.replace(markers, '');

function token(kind: string, payload: string): string {
  return `${TOKEN_OPEN}${kind}:${stripMarkers(payload)}${TOKEN_CLOSE}`;
}

export const fileToken = (id: string) => token('file', id);
export const pathToken = (path: string) => token('path', path);
export const elementToken = (e: ElementPayload) =>
  token('element', JSON.stringify({ selector: stripMarkers(e.selector), text: stripMarkers(e.text), errors: e.errors.map(stripMarkers) }));
export const logToken = (l: LogPayload) => token('log', JSON.stringify({ label: stripMarkers(l.label), text: stripMarkers(l.text) }));

function readJson(payload: string): Record<string, unknown> | null {
  try {
    const v: unknown = JSON.parse(payload);
    return v && typeof v === 'object' && !Array.isArray(v) ? (v as Record<string, unknown>) : null;
  } catch {
    return null;
  }
}

const str = (v: unknown) => (typeof v === 'string' ? v : '');

// One token's part, or null for a token this version can't read (it is dropped).
function readToken(kind: string, payload: string): Part | null {
  switch (kind) {
    case 'file':
      return payload ? { kind: 'file', id: payload } : null;
    case 'path':
      return payload ? { kind: 'path', path: payload } : null;
    case 'element': {
      const j = readJson(payload);
      if (!j || typeof j.selector !== 'string') return null;
      const errors = Array.isArray(j.errors) ? j.errors.filter((e): e is string => typeof e === 'string') : [];
      return { kind: 'element', element: { selector: j.selector, text: str(j.text), errors } };
    }
    case 'log': {
      const j = readJson(payload);
      return j ? { kind: 'log', log: { label: str(j.label), text: str(j.text) } } : null;
    }
    default:
      return null;
  }
}

// The text as its parts; adjacent text is joined. An unclosed token is read as text.
export function parseText(text: string): Part[] {
  const parts: Part[] = [];
  const pushText = (t: string) => {
    if (!t) return;
    const last = parts[parts.length - 1];
    if (last?.kind === 'text') last.text += t;
    else parts.push({ kind: 'text', text: t });
  };
  let at = 0;
  while (at < text.length) {
    const open = text.indexOf(TOKEN_OPEN, at);
    if (open < 0) break;
    const close = text.indexOf(TOKEN_CLOSE, open + 1);
    if (close < 0) break;
    pushText(text.slice(at, open).replace(markers, ''));
    const inner = text.slice(open + 1, close);
    const colon = inner.indexOf(':');
    const part = colon > 0 ? readToken(inner.slice(0, colon), inner.slice(colon + 1)) : null;
    if (part) parts.push(part);
    at = close + 1;
  }
  pushText(text.slice(at).replace(markers, ''));
  return parts;
}

export function joinParts(parts: readonly Part[]): string {
  return parts
    .map((p) => {
      switch (p.kind) {
        case 'text':
          return stripMarkers(p.text);
        case 'file':
          return fileToken(p.id);
        case 'path':
          return pathToken(p.path);
        case 'element':
          return elementToken(p.element);
        case 'log':
          return logToken(p.log);
      }
    })
    .join('');
}

export function hasContent(text: string): boolean {
  return parseText(text).some((p) => p.kind !== 'text' || p.text.trim() !== '');
}

export const hasTokens = (text: string): boolean => parseText(text).some((p) => p.kind !== 'text');

export function fileIdsOf(text: string): string[] {
  return parseText(text).flatMap((p) => (p.kind === 'file' ? [p.id] : []));
}

// Whether a paste is attached as a file instead of going into the text.
export function pasteBecomesFile(text: string): boolean {
  return text.length > PASTE_CHARS || text.split('\n').length > PASTE_LINES;
}

const ticks = (s: string) => s.replace(/`/g, "'");

// A fence one backtick longer than the longest run inside, and at least three.
export function fenceFor(text: string): string {
  let longest = 0;
  for (const run of text.match(/`+/g) ?? []) longest = Math.max(longest, run.length);
  return '`'.repeat(Math.max(3, longest + 1));
}

const fileReference = (name: string) => `\`[file: ${name}]\``;

export type UploadedFile = { id: string; name: string };

// The message text of a composer's text: tokens written out, each file once, the files no token named after a
// blank line, trimmed.
export function composeText(text: string, uploaded: readonly UploadedFile[]): string {
  const names = new Map(uploaded.map((f) => [f.id, f.name]));
  const named = new Set<string>();
  let out = '';
  for (const p of parseText(text)) {
    switch (p.kind) {
      case 'text':
        out += p.text;
        break;
      case 'path':
        out += `\`${ticks(p.path)}\``;
        break;
      case 'element': {
        const quoted = p.element.text ? ` "${Array.from(p.element.text).slice(0, 60).join('')}"` : '';
        out += `\`${ticks(p.element.selector + quoted)}\``;
        break;
      }
      case 'log': {
        const fence = fenceFor(p.log.text);
        out += `${p.log.label}:\n${fence}\n${p.log.text}\n${fence}`;
        break;
      }
      case 'file': {
        const name = names.get(p.id);
        if (name === undefined || named.has(p.id)) break;
        named.add(p.id);
        out += fileReference(name);
        break;
      }
    }
  }
  const rest = uploaded.filter((f) => !named.has(f.id)).map((f) => fileReference(f.name));
  if (rest.length) out += `\n\n${rest.join(' ')}`;
  return out.trim();
}

export type Snapshot = { id: string; kind: 'transcript' | 'plan'; title: string; text: string };
export type TaskLink = {
  identifier: string;
  title: string;
  url: string;
  project?: string | null;
  description?: string | null;
};
export type Extras = {
  plan?: boolean;
  preview?: boolean;
  snapshots?: readonly Snapshot[];
  sourceContext?: string | null;
  task?: TaskLink | null;
};

const attribute = (s: string) => s.replace(/"/g, "'").replace(/\r?\n|\r/g, ' ');

export function contextBlock(s: Snapshot): string {
  return `<quarn-context kind="${s.kind}" title="${attribute(s.title)}">\n${s.text}\n</quarn-context>`;
}

// What follows the composed text: the plan and preview instructions, the attached snapshots, the linked source's
// context and the task.
export function withExtras(composed: string, extras: Extras): string {
  let out = composed;
  const add = (block: string) => (out = out ? `${out}\n\n${block}` : block);
  if (extras.plan) add(composerTexts.planInstruction);
  if (extras.preview) add(composerTexts.previewInstruction);
  for (const s of extras.snapshots ?? []) add(contextBlock(s));
  if (extras.sourceContext) add(extras.sourceContext);
  const task = extras.task;
  if (task) {
    let block = `${task.identifier} ${task.title}\n${task.url}`;
    if (task.project) block += `\n\nProject: ${task.project}`;
    if (task.description) block += `\n\n${task.description}`;
    add(block);
  }
  return out;
}

// A sent text as it comes back into a composer (recall, a returned message): without its context blocks and the
// plan and preview instructions.
export function cleanSentText(text: string): string {
  let out = text.replace(/<quarn-context\b[^>]*>[\s\S]*?<\/quarn-context>/g, '');
  for (const instruction of [composerTexts.planInstruction, composerTexts.previewInstruction])
    out = out.split(instruction).join('');
  return out.trim();
}

// The list recall walks: own texts then the workstation's, cleaned, without blanks and repeats.
export function recallList(own: readonly string[], recent: readonly string[]): string[] {
  const seen = new Set<string>();
  const out: string[] = [];
  for (const t of [...own, ...recent]) {
    const c = cleanSentText(t);
    if (!c || seen.has(c)) continue;
    seen.add(c);
    out.push(c);
  }
  return out;
}

// A transcript attached to another discussion: "Member:"/"Agent:" blocks, cut to the last 24,000 characters.
export const TRANSCRIPT_KEEP = 24_000;
export function transcriptText(turns: readonly { user: string; answers: readonly string[] }[]): string {
  const blocks: string[] = [];
  for (const t of turns) {
    blocks.push(`Member:\n${cleanSentText(t.user)}`);
    for (const a of t.answers) blocks.push(`Agent:\n${a}`);
  }
  const all = blocks.join('\n\n');
  return all.length > TRANSCRIPT_KEEP ? all.slice(all.length - TRANSCRIPT_KEEP) : all;
}

export function planText(steps: readonly { title: string; isDone: boolean }[]): string {
  return steps.map((s, i) => `${i + 1}. ${s.isDone ? '[done] ' : ''}${s.title}`).join('\n');
}

// The word before the caret, back to white space, and where it starts.
export function wordBeforeCaret(text: string, caret: number): { word: string; start: number } {
  let start = caret;
  while (start > 0 && !/\s/.test(text[start - 1]!) && text[start - 1] !== TOKEN_CLOSE) start -= 1;
  return { word: text.slice(start, caret), start };
}

// Which typeahead the caret's word opens: mentions after "@", commands after "/" at the very start.
export function typeaheadAt(text: string, caret: number): { kind: 'mention' | 'command'; query: string; start: number } | null {
  const { word, start } = wordBeforeCaret(text, caret);
  if (word.startsWith('@')) return { kind: 'mention', query: word.slice(1), start };
  if (word.startsWith('/') && start === 0) return { kind: 'command', query: word.slice(1), start };
  return null;
}

// The text with the caret's word replaced by `insert`, and a space after it unless one follows.
export function replaceWord(text: string, start: number, caret: number, insert: string): { text: string; caret: number } {
  const after = text.slice(caret);
  const spaced = /^\s/.test(after) ? insert : `${insert} `;
  return { text: text.slice(0, start) + spaced + after, caret: start + spaced.length };
}
