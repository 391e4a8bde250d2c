// A checkout PDF: its pages one under another, as wide as the viewer (up to a reading width), each drawn when it
// comes near the visible area and dropped again when the width changes. Links open in the member's browser or
// move to the page they name.
import { useEffect, useMemo, useRef, useState } from 'react';

import { bytesFromBase64 } from '../../base/base64';
import { failureMessage } from '../../core/failures';
import { drawPage, followLink, openPdf, pageLinks, pdfFailure, pdfTexts, type LinkSpot, type OpenPdf, type PdfDocument } from '../../ui-kit/pdf';
import { explorerTexts as t } from './texts';
import styles from './PdfView.module.css';

const MAX_WIDTH = 960;
const GUTTER = 32;

type Loaded = { status: 'loading' } | { status: 'failed'; message: string } | { status: 'ready'; doc: PdfDocument; ratio: number };

function usePdf(dataBase64: string): Loaded {
  const [state, setState] = useState<Loaded>({ status: 'loading' });
  useEffect(() => {
    let live = true;
    let open: OpenPdf | null = null;
    setState({ status: 'loading' });
    void (async () => {
      try {
        open = await openPdf(bytesFromBase64(dataBase64));
        if (!live) return open.close();
        const first = (await open.doc.getPage(1)).getViewport({ scale: 1 });
        if (live) setState({ status: 'ready', doc: open.doc, ratio: first.height / first.width });
      } catch (e: unknown) {
        if (live) setState({ status: 'failed', message: pdfFailure(e) });
      }
    })();
    return () => {
      live = false;
      open?.close();
    };
  }, [dataBase64]);
  return state;
}

function Page(props: { doc: PdfDocument; index: number; width: number; ratio: number; near: boolean; onPage: (index: number) => void; onLinkFailed: (message: string) => void }) {
  const { doc, index, width, near } = props;
  const canvas = useRef<HTMLCanvasElement>(null);
  const [ratio, setRatio] = useState(props.ratio);
  const [drawn, setDrawn] = useState(false);
  const [links, setLinks] = useState<LinkSpot[]>([]);
  useEffect(() => {
    if (!canvas.current || width <= 0) return;
    if (!near) {
      // A page far from view gives its bitmap back; its place keeps its size.
      canvas.current.width = 0;
      canvas.current.height = 0;
      setDrawn(false);
      return;
    }
    let live = true;
    let cancel = () => {};
    setDrawn(false);
    void (async () => {
      try {
        const page = await doc.getPage(index + 1);
        if (!live || !canvas.current) return;
        const base = page.getViewport({ scale: 1 });
        setRatio(base.height / base.width);
        const { task, viewport } = drawPage(page, canvas.current, width);
        cancel = () => task.cancel();
        await task.promise;
        if (!live) return;
        setDrawn(true);
        const spots = await pageLinks(doc, page, viewport);
        if (live) setLinks(spots);
      } catch {
        // Cancelled by a new width or by leaving; a page that can't be drawn stays blank.
      }
    })();
    return () => {
      live = false;
      cancel();
    };
  }, [doc, index, width, near]);
  return (
    <div
      className={styles.page}
      style={{ width, height: Math.round(width * ratio) }}
      data-testid="pdf-page"
      data-page={index + 1}
      data-drawn={drawn ? 'true' : 'false'}
      aria-label={pdfTexts.page(index + 1)}
    >
      <canvas ref={canvas} className={styles.canvas} />
      {drawn &&
        links.map((l, k) => (
          <a
            key={k}
            className={styles.link}
            style={{ left: l.left, top: l.top, width: l.width, height: l.height }}
            href={l.action.kind === 'url' ? l.action.url : `#page-${l.action.index + 1}`}
            title={l.action.kind === 'url' ? l.action.url : pdfTexts.page(l.action.index + 1)}
            data-testid="pdf-link"
            onClick={(e) => {
              e.preventDefault();
              followLink(l.action, props.onPage).catch((failure: unknown) => props.onLinkFailed(failureMessage(failure)));
            }}
          />
        ))}
    </div>
  );
}

export function PdfView(props: { dataBase64: string }) {
  const loaded = usePdf(props.dataBase64);
  const scroller = useRef<HTMLDivElement>(null);
  const [width, setWidth] = useState(0);
  const [near, setNear] = useState<ReadonlySet<number>>(new Set([0]));
  const [linkError, setLinkError] = useState<string | null>(null);
  const count = loaded.status === 'ready' ? loaded.doc.numPages : 0;

  useEffect(() => {
    const el = scroller.current;
    if (!el) return;
    // A hidden tab measures zero: its pages keep their last width rather than being drawn again when shown.
    const measure = () => el.clientWidth > GUTTER && setWidth(Math.min(MAX_WIDTH, el.clientWidth - GUTTER));
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
  }, [loaded.status]);

  // Pages within a screen of the visible area are drawn; the others keep their place empty.
  useEffect(() => {
    const el = scroller.current;
    if (!el || count === 0) return;
    const observer = new IntersectionObserver(
      (seen) =>
        setNear((prev) => {
          const next = new Set(prev);
          for (const s of seen) {
            const index = Number((s.target as HTMLElement).dataset.page) - 1;
            if (s.isIntersecting) next.add(index);
            else next.delete(index);
          }
          return next;
        }),
      { root: el, rootMargin: '100% 0px' },
    );
    for (const page of el.querySelectorAll('[data-testid=pdf-page]')) observer.observe(page);
    return () => observer.disconnect();
  }, [count, width]);

  const indices = useMemo(() => Array.from({ length: count }, (_, i) => i), [count]);
  const showPage = (index: number) => scroller.current?.querySelector(`[data-page="${index + 1}"]`)?.scrollIntoView({ block: 'start' });

  if (loaded.status === 'failed') return <p className={styles.notice} role="alert">{loaded.message}</p>;
  return (
    <div className={styles.frame} data-testid="pdf-view" data-pages={count}>
      <div className={styles.count}>{loaded.status === 'ready' ? pdfTexts.pages(count) : t.loading}</div>
      {linkError && (
        <div className={styles.error} role="alert">
          {linkError}
        </div>
      )}
      <div className={styles.scroller} ref={scroller} tabIndex={0}>
        {loaded.status === 'ready' &&
          width > 0 &&
          indices.map((i) => (
            <Page key={i} doc={loaded.doc} index={i} width={width} ratio={loaded.ratio} near={near.has(i)} onPage={showPage} onLinkFailed={setLinkError} />
          ))}
      </div>
    </div>
  );
}
