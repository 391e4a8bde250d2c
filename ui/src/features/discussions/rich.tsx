// Diagrams and mathematics of the transcript's markdown, loaded only when a text has one. Mermaid runs with
// securityLevel 'strict' and plain-text labels, and its SVG is shown as an image (a script in it never runs, a
// style in it never reaches the page); KaTeX runs with trust false, so \href, \url and the like draw no link.
import { useEffect, useRef, useState } from 'react';

import styles from './Markdown.module.css';

type Katex = typeof import('katex').default;
let katexLoad: Promise<Katex> | null = null;
export function loadKatex(): Promise<Katex> {
  katexLoad ??= Promise.all([import('katex'), import('katex/dist/katex.min.css')]).then(([k]) => k.default);
  return katexLoad;
}

export const katexOptions = { throwOnError: false, trust: false, strict: 'ignore' as const, maxExpand: 1000, maxSize: 50 };

type Mermaid = typeof import('mermaid').default;
let mermaidLoad: Promise<Mermaid> | null = null;
let theme: string | null = null;
function loadMermaid(scheme: string): Promise<Mermaid> {
  mermaidLoad ??= import('mermaid').then((m) => m.default);
  return mermaidLoad.then((m) => {
    if (theme !== scheme) {
      theme = scheme;
      m.initialize({ startOnLoad: false, securityLevel: 'strict', htmlLabels: false, theme: scheme === 'light' ? 'default' : 'dark' });
    }
    return m;
  });
}

let diagrams = 0;
// Renders are one at a time: mermaid keeps state between them.
let queue: Promise<unknown> = Promise.resolve();

// A diagram drawn from its source; the source as code until it is drawn, or when it can't be.
export function Diagram({ code, fallback }: { code: string; fallback: React.ReactNode }) {
  const [src, setSrc] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    const scheme = document.documentElement.dataset.scheme ?? 'dark';
    const id = `transcript-diagram-${++diagrams}`;
    const drawn = queue.then(async () => {
      const m = await loadMermaid(scheme);
      const { svg } = await m.render(id, code);
      if (live) setSrc(`data:image/svg+xml;base64,${btoa(unescape(encodeURIComponent(svg)))}`);
    });
    queue = drawn.catch(() => {
      document.getElementById(id)?.remove();
      document.getElementById(`d${id}`)?.remove();
    });
    return () => {
      live = false;
    };
  }, [code]);
  if (!src) return <>{fallback}</>;
  return (
    <div className={styles.diagram} data-testid="diagram">
      <img src={src} alt="" />
    </div>
  );
}

// A display formula.
export function MathBlock({ tex }: { tex: string }) {
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    let live = true;
    void loadKatex().then((k) => {
      if (live && ref.current) k.render(tex, ref.current, { ...katexOptions, displayMode: true });
    });
    return () => {
      live = false;
    };
  }, [tex]);
  return (
    <div className={styles.math} ref={ref} data-testid="math">
      {tex}
    </div>
  );
}

// Fills a rendered text's inline formula placeholders (data-math="N") with KaTeX.
export function fillInlineMath(root: HTMLElement, formulas: readonly string[]): () => void {
  const spots = root.querySelectorAll<HTMLElement>('span[data-math]');
  if (spots.length === 0) return () => {};
  let live = true;
  void loadKatex().then((k) => {
    if (!live) return;
    for (const spot of spots) {
      const tex = formulas[Number(spot.dataset.math)];
      if (tex !== undefined) k.render(tex, spot, { ...katexOptions, displayMode: false });
    }
  });
  return () => {
    live = false;
  };
}
