// The transcript's markdown: everything an agent or a member wrote (answers, thinking, plans, briefs, notices) is
// rendered by marked, then sanitised by DOMPurify, never shown as the agent's HTML. No raw HTML survives the
// allow-list below (no forms, frames, styles, scripts, inline handlers or classes); links keep no href and open
// only through openLink on a click; images show only from data: or the hosts the page policy allows. Code blocks
// are drawn by React, and a shell block gets the actions other features contribute (the terminals' Run).
import DOMPurify from 'dompurify';
import { Marked, type Token, type Tokens, type TokensList } from 'marked';
import { memo, useLayoutEffect, useMemo, useRef, useSyncExternalStore, type KeyboardEvent, type MouseEvent } from 'react';

import { contributions } from '../../app/contributions';
import { openLink } from '../../core/commands';
import styles from './Markdown.module.css';
import { Diagram, fillInlineMath, MathBlock } from './rich';

// The image hosts of the page policy (img-src), besides data: URLs.
export const imageHosts = ['tools.quarnos.dev', 'api.quarnos.dev'];
const linkSchemes = ['http:', 'https:', 'mailto:'];
export const shellLanguages = ['sh', 'bash', 'shell', 'zsh', 'console', 'shellsession'];

const allowedTags = [
  'p', 'br', 'hr', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'strong', 'em', 'b', 'i', 'del', 's', 'code', 'pre', 'kbd',
  'sub', 'sup', 'blockquote', 'ul', 'ol', 'li', 'table', 'thead', 'tbody', 'tr', 'th', 'td', 'a', 'img', 'span',
];
const allowedAttributes = ['href', 'src', 'alt', 'title', 'align', 'start', 'colspan', 'rowspan', 'data-math'];

// A link's target when it is one the member may open: an absolute http, https or mailto URL.
export function openableLink(href: string): string | null {
  try {
    const url = new URL(href);
    return linkSchemes.includes(url.protocol) ? url.href : null;
  } catch {
    return null;
  }
}

// Whether an image may be shown: a data: image, or https from an allowed host.
export function showableImage(src: string): boolean {
  if (/^data:image\/(?:png|jpeg|gif|webp|avif|bmp);base64,[a-z0-9+/=\s]*$/i.test(src)) return true;
  try {
    const url = new URL(src);
    return url.protocol === 'https:' && imageHosts.includes(url.hostname);
  } catch {
    return false;
  }
}

type Purifier = ReturnType<typeof DOMPurify>;
let purifiers: { full: Purifier; plain: Purifier } | null = null;

function purifier(plain: boolean): Purifier {
  if (!purifiers) {
    const make = (tags: string[]) => {
      const p = DOMPurify(window);
      // Set once: a configuration passed with every call is parsed again on every call.
      p.setConfig({
        ALLOWED_TAGS: tags,
        ALLOWED_ATTR: allowedAttributes,
        ALLOW_DATA_ATTR: false,
        ALLOW_ARIA_ATTR: false,
        KEEP_CONTENT: true,
        // Not even a raw HTML block's text is parsed as markup twice.
        SAFE_FOR_TEMPLATES: false,
        // The sanitised nodes themselves: no second parse of their serialised text.
        RETURN_DOM_FRAGMENT: true,
      });
      p.addHook('afterSanitizeAttributes', (node) => {
        const el = node as Element;
        const tag = el.tagName;
        // Most elements of an answer (cells, items, emphasis) keep no attribute: nothing below applies to them.
        if (tag !== 'A' && tag !== 'IMG' && !el.hasAttributes()) return;
        if (tag === 'A') {
          const target = openableLink(el.getAttribute('href') ?? '');
          el.removeAttribute('href');
          if (target) {
            el.setAttribute('data-link', target);
            el.setAttribute('role', 'link');
            el.setAttribute('tabindex', '0');
            el.setAttribute('title', target);
          }
        } else if (tag === 'IMG') {
          const src = el.getAttribute('src') ?? '';
          if (!showableImage(src)) {
            el.removeAttribute('src');
            el.setAttribute('data-blocked', '');
          }
        }
        // An inline formula's placeholder is the renderer's own: a number and nothing else.
        const math = el.getAttribute('data-math');
        if (math !== null && (tag !== 'SPAN' || !/^\d{1,4}$/.test(math))) el.removeAttribute('data-math');
        for (const a of [...el.attributes]) if (a.name.startsWith('on')) el.removeAttribute(a.name);
      });
      return p;
    };
    // A section is the wrapper of one run of prose (safeRuns); raw HTML never reaches the sanitiser as markup. The
    // body is the parsed document's own root: were it not allowed, the sanitiser would copy everything under it.
    const tags = [...allowedTags, 'section', 'body'];
    purifiers = { full: make(tags), plain: make(tags.filter((t) => t !== 'a' && t !== 'img')) };
  }
  return plain ? purifiers.plain : purifiers.full;
}

// The sanitised nodes of rendered markdown; `plain` drops links (keeping their text) and images.
export function safeFragment(html: string, plain = false): DocumentFragment {
  return purifier(plain).sanitize(html) as unknown as DocumentFragment;
}

// The same as markup, for what wants text.
export function safeHtml(html: string, plain = false): string {
  const box = document.createElement('div');
  box.append(safeFragment(html, plain));
  return box.innerHTML;
}

type Part =
  | { kind: 'html'; nodes: DocumentFragment; formulas: string[]; owner?: Element }
  | { kind: 'code'; language: string; code: string }
  | { kind: 'math'; tex: string };

function escapeHtml(s: string): string {
  return s.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
}

// The formulas of the HTML being rendered: an inline one becomes a numbered placeholder.
let formulas: string[] = [];

// A renderer of its own (the explorer's markdown keeps the defaults): raw HTML shows as its text, an agent's markup
// is never markup; "$$…$$" is a display formula and "$…$" an inline one.
const md = new Marked({ async: false, gfm: true, breaks: false });
md.use({
  renderer: { html: ({ text }: Tokens.HTML | Tokens.Tag) => escapeHtml(text) },
  extensions: [
    {
      name: 'blockMath',
      level: 'block',
      start: (src: string) => src.match(/^\$\$/m)?.index,
      tokenizer: (src: string) => {
        const m = /^\$\$([\s\S]+?)\$\$[^\S\n]*(?:\n|$)/.exec(src);
        return m ? { type: 'blockMath', raw: m[0], text: m[1]!.trim() } : undefined;
      },
      renderer: (t) => `<p>${escapeHtml(`$$${String(t.text)}$$`)}</p>`,
    },
    {
      name: 'inlineMath',
      level: 'inline',
      start: (src: string) => src.indexOf('$'),
      tokenizer: (src: string) => {
        const m = /^\$\$([^$\n]+?)\$\$/.exec(src) ?? /^\$(?!\s)((?:\\.|[^\\$\n])+?)(?<!\s)\$(?!\d)/.exec(src);
        return m ? { type: 'inlineMath', raw: m[0], text: m[1]! } : undefined;
      },
      renderer: (t) => {
        formulas.push(String(t.text));
        return `<span data-math="${formulas.length - 1}">${escapeHtml(String(t.text))}</span>`;
      },
    },
  ],
});

// The runs of one text sanitised in one pass (a pass builds a whole document, which costs more than most runs):
// each run in a section of its own, the renderer's only use of that tag, split apart again afterwards. Should the
// sections not come back one per run, each run is sanitised alone.
function safeRuns(runs: readonly string[], plain: boolean): DocumentFragment[] {
  if (runs.length <= 1) return runs.map((r) => safeFragment(r, plain));
  const all = safeFragment(runs.map((r) => `<section>${r}</section>`).join(''), plain);
  const sections = [...all.childNodes];
  if (sections.length !== runs.length || sections.some((n) => n.nodeName !== 'SECTION')) return runs.map((r) => safeFragment(r, plain));
  return sections.map((section) => {
    const nodes = document.createDocumentFragment();
    nodes.append(...section.childNodes);
    return nodes;
  });
}

const cache = new Map<string, Part[]>();
const CACHE_LIMIT = 2_000;

// The parts of a markdown text: sanitised HTML, and the code blocks and display formulas between them.
// A text's parts before sanitising: the prose runs' markup waits in `runs`, their parts' nodes unset.
function unsanitised(source: string): { parts: Part[]; runs: string[] } {
  const tokens = md.lexer(source);
  const parts: Part[] = [];
  const runs: string[] = [];
  let run: Token[] = [];
  const flush = () => {
    if (run.length === 0) return;
    const list = Object.assign(run, { links: tokens.links }) as TokensList;
    formulas = [];
    runs.push(md.parser(list));
    // Its nodes come with the pass over every run.
    parts.push({ kind: 'html', nodes: null as unknown as DocumentFragment, formulas });
    formulas = [];
    run = [];
  };
  for (const t of tokens) {
    if (t.type === 'code') {
      flush();
      const c = t as Tokens.Code;
      parts.push({ kind: 'code', language: (c.lang ?? '').trim().split(/\s/)[0]!.toLowerCase(), code: c.text });
    } else if (t.type === 'blockMath') {
      flush();
      parts.push({ kind: 'math', tex: (t as unknown as { text: string }).text });
    } else run.push(t);
  }
  flush();
  return { parts, runs };
}

function remember(key: string, parts: Part[]): void {
  if (cache.size >= CACHE_LIMIT) cache.delete(cache.keys().next().value!);
  cache.set(key, parts);
}

// The parts of a markdown text: sanitised HTML, and the code blocks and display formulas between them.
export function partsOf(source: string, plain = false): Part[] {
  const key = (plain ? 'p:' : 'f:') + source;
  const hit = cache.get(key);
  if (hit) return hit;
  const { parts, runs } = unsanitised(source);
  const sanitised = safeRuns(runs, plain);
  let at = 0;
  for (const p of parts) if (p.kind === 'html') p.nodes = sanitised[at++]!;
  remember(key, parts);
  return parts;
}

// Readies the texts a view is about to show in one sanitising pass for all of them (each pass builds a document).
export function prepareTexts(sources: readonly string[]): void {
  const fresh = [...new Set(sources)].filter((s) => !cache.has(`f:${s}`)).map((s) => ({ source: s, ...unsanitised(s) }));
  const sanitised = safeRuns(fresh.flatMap((f) => f.runs), false);
  let at = 0;
  for (const f of fresh) {
    for (const p of f.parts) if (p.kind === 'html') p.nodes = sanitised[at++]!;
    remember(`f:${f.source}`, f.parts);
  }
}

// A click or Enter on a kept link opens it outside; nothing in rendered markdown ever navigates the window.
function onLink(e: MouseEvent<HTMLElement> | KeyboardEvent<HTMLElement>) {
  if ('key' in e && e.key !== 'Enter') return;
  const a = (e.target as Element).closest?.('a');
  if (!a) return;
  e.preventDefault();
  const target = a.getAttribute('data-link');
  if (target) void openLink(target).catch(() => {});
}

export type CodeContext = { discussionId: string; workstationId: string | null };

function useShellActions() {
  const registry = contributions.shellBlockActions;
  return useSyncExternalStore(registry.subscribe, registry.list, registry.list);
}

export function CodeBlock({ language, code, context }: { language: string; code: string; context?: CodeContext }) {
  const all = useShellActions();
  const actions = all.filter(({ offers }) => (offers ? offers(language) : shellLanguages.includes(language)));
  return (
    <div className={styles.code} data-testid="code-block" data-language={language || undefined}>
      <pre>
        <code>{code}</code>
      </pre>
      {context && actions.length > 0 && (
        <div className={styles.codeActions} data-testid="shell-block-actions">
          {[...actions]
            .sort((a, b) => a.order - b.order)
            .map(({ id, View }) => (
              <View key={id} code={code} language={language} discussionId={context.discussionId} workstationId={context.workstationId} />
            ))}
        </div>
      )}
    </div>
  );
}

type HtmlPart = Extract<Part, { kind: 'html' }>;

// The sanitised nodes, put in before the view is laid out: the first view of a text takes them as they are, later
// ones copy that first view's (so a text is sanitised once, and copied only when shown twice).
function Html({ part }: { part: HtmlPart }) {
  const ref = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    if (!part.owner) {
      el.replaceChildren(part.nodes);
      part.owner = el;
    } else if (part.owner !== el) el.replaceChildren(...Array.from(part.owner.childNodes, (n) => n.cloneNode(true)));
    return fillInlineMath(el, part.formulas);
  }, [part]);
  return <div ref={ref} />;
}

// Markdown as the transcript shows it. `plain`: no links and no images (thinking).
export const Markdown = memo(function Markdown({ text, plain = false, context }: { text: string; plain?: boolean; context?: CodeContext }) {
  const parts = useMemo(() => partsOf(text, plain), [text, plain]);
  return (
    <div className={styles.markdown} data-testid="markdown" onClick={onLink} onKeyDown={onLink}>
      {parts.map((p, i) => {
        if (p.kind === 'html') return <Html key={i} part={p} />;
        if (p.kind === 'math') return <MathBlock key={i} tex={p.tex} />;
        const code = <CodeBlock key={i} language={p.language} code={p.code} {...(context ? { context } : {})} />;
        return p.language === 'mermaid' ? <Diagram key={i} code={p.code} fallback={code} /> : code;
      })}
    </div>
  );
});
