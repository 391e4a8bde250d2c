// PDF documents drawn with pdf.js, which loads on first use (the library and its worker are chunks of their own).
// The worker is a module worker started here from the app's own assets, so pdf.js never wraps it in a blob: URL
// and the page's policy needs no worker source beyond 'self'. Documents are read from bytes only: nothing is
// fetched, no WebAssembly is compiled, and a document's JavaScript never runs (pdf.js runs it only through its
// scripting sandbox, which is never loaded here). Links reach the member's browser only through `openLink`.
import type { PDFDocumentProxy, PDFPageProxy, PageViewport, PDFWorker, RenderTask } from 'pdfjs-dist';

import { openLink } from '../core/commands';

export const pdfTexts = {
  unreadable: 'Couldn’t read this PDF.',
  locked: 'This PDF is protected by a password.',
  pages: (n: number) => (n === 1 ? '1 page' : `${n.toLocaleString('en-US')} pages`),
  page: (n: number) => `Page ${n}`,
};

export type PdfDocument = PDFDocumentProxy;
// An open document and the one way to let it go (its worker-side copy goes with it).
export type OpenPdf = { doc: PdfDocument; close: () => void };
export type PdfPage = PDFPageProxy;
export type PdfRenderTask = RenderTask;

type Loaded = { pdfjs: typeof import('pdfjs-dist'); worker: PDFWorker; failed: Promise<never> };
let loading: Promise<Loaded> | null = null;

function load(): Promise<Loaded> {
  loading ??= Promise.all([import('pdfjs-dist'), import('pdfjs-dist/build/pdf.worker.min.mjs?url')])
    .then(([pdfjs, { default: workerUrl }]) => {
      const port = new Worker(workerUrl, { type: 'module', name: 'pdf' });
      // A worker that can't start reports only an error event; without this a document would wait forever.
      const failed = new Promise<never>((_, reject) =>
        port.addEventListener(
          'error',
          (e) => {
            loading = null;
            e.preventDefault();
            reject(new Error(pdfTexts.unreadable));
          },
          { once: true },
        ),
      );
      failed.catch(() => {});
      // The types name no port, though the constructor takes one.
      return { pdfjs, worker: new pdfjs.PDFWorker({ port } as unknown as ConstructorParameters<typeof pdfjs.PDFWorker>[0]), failed };
    })
    .catch((e: unknown) => {
      loading = null;
      throw e;
    });
  return loading;
}

// The member-facing reason a document didn't open.
export function pdfFailure(e: unknown): string {
  return e instanceof Error && e.name === 'PasswordException' ? pdfTexts.locked : pdfTexts.unreadable;
}

// Opens a document from its bytes. The bytes are handed to the worker, so the caller's array is emptied.
export async function openPdf(bytes: Uint8Array): Promise<OpenPdf> {
  const { pdfjs, worker, failed } = await load();
  const task = pdfjs.getDocument({
    data: bytes,
    worker,
    useWasm: false,
    useWorkerFetch: false,
    enableXfa: false,
    stopAtErrors: false,
  });
  try {
    const doc = await Promise.race([task.promise, failed]);
    return { doc, close: () => void task.destroy() };
  } catch (e: unknown) {
    void task.destroy();
    throw new Error(pdfFailure(e), { cause: e });
  }
}

// The scale at which a page is `cssWidth` CSS pixels wide.
const scaleForWidth = (pageWidth: number, cssWidth: number): number => (pageWidth > 0 ? cssWidth / pageWidth : 1);

// Draws a page `cssWidth` CSS pixels wide into the canvas, sharp at the screen's pixel ratio (`pixelRatio` 1 draws
// exactly `cssWidth` pixels). Answers the task, which the caller cancels when the page goes away first.
export function drawPage(page: PdfPage, canvas: HTMLCanvasElement, cssWidth: number, pixelRatio = window.devicePixelRatio || 1): { task: PdfRenderTask; viewport: PageViewport } {
  const scale = scaleForWidth(page.getViewport({ scale: 1 }).width, cssWidth);
  const viewport = page.getViewport({ scale });
  const pixels = page.getViewport({ scale: scale * pixelRatio });
  canvas.width = Math.max(1, Math.floor(pixels.width));
  canvas.height = Math.max(1, Math.floor(pixels.height));
  canvas.style.width = `${Math.floor(viewport.width)}px`;
  canvas.style.height = `${Math.floor(viewport.height)}px`;
  return { task: page.render({ canvas, viewport: pixels }), viewport };
}

// The first page of a document as a PNG data URL, `width` pixels wide.
export async function firstPagePng(bytes: Uint8Array, width: number): Promise<string> {
  const { doc, close } = await openPdf(bytes);
  try {
    const page = await doc.getPage(1);
    const canvas = document.createElement('canvas');
    await drawPage(page, canvas, width, 1).task.promise;
    return canvas.toDataURL('image/png');
  } finally {
    close();
  }
}

// What a link annotation does when clicked: open an address in the member's browser, or go to a page of the
// same document. Other actions (scripts, launching files, form submits) do nothing.
export type LinkAction = { kind: 'url'; url: string } | { kind: 'page'; index: number };
export type LinkSpot = { action: LinkAction; left: number; top: number; width: number; height: number };

type LinkAnnotation = { subtype?: unknown; url?: unknown; dest?: unknown; rect?: unknown };

const openable = /^(?:https?:|mailto:)/i;

function linkUrl(annotation: LinkAnnotation): string | null {
  return annotation.subtype === 'Link' && typeof annotation.url === 'string' && openable.test(annotation.url) ? annotation.url : null;
}

async function destinationPage(doc: PdfDocument, dest: unknown): Promise<number | null> {
  const explicit = typeof dest === 'string' ? await doc.getDestination(dest) : dest;
  if (!Array.isArray(explicit) || explicit.length === 0) return null;
  const target: unknown = explicit[0];
  if (typeof target === 'number') return target;
  if (target && typeof target === 'object' && 'num' in target && 'gen' in target) return doc.getPageIndex(target as { num: number; gen: number });
  return null;
}

// The page's links placed in the viewport's CSS pixels.
export async function pageLinks(doc: PdfDocument, page: PdfPage, viewport: PageViewport): Promise<LinkSpot[]> {
  const spots: LinkSpot[] = [];
  for (const a of (await page.getAnnotations({ intent: 'display' })) as LinkAnnotation[]) {
    if (a.subtype !== 'Link' || !Array.isArray(a.rect) || a.rect.length !== 4) continue;
    const url = linkUrl(a);
    let action: LinkAction | null = url ? { kind: 'url', url } : null;
    if (!action && a.dest !== undefined && a.dest !== null) {
      const index = await destinationPage(doc, a.dest).catch(() => null);
      if (index !== null) action = { kind: 'page', index };
    }
    if (!action) continue;
    const [r0, r1, r2, r3] = a.rect as [number, number, number, number];
    const [x1, y1] = viewport.convertToViewportPoint(r0, r1) as [number, number];
    const [x2, y2] = viewport.convertToViewportPoint(r2, r3) as [number, number];
    spots.push({ action, left: Math.min(x1, x2), top: Math.min(y1, y2), width: Math.abs(x2 - x1), height: Math.abs(y2 - y1) });
  }
  return spots;
}

// Answers the browser's promise for an address, so the caller can tell the member when it didn't open.
export function followLink(action: LinkAction, showPage: (index: number) => void): Promise<unknown> {
  if (action.kind === 'url') return openLink(action.url);
  showPage(action.index);
  return Promise.resolve(null);
}
