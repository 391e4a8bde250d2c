// Markdown made safe for the page: rendered, then sanitised (DOMPurify after the renderer, never before), with
// every inline SVG and every script-bearing construct removed. Images whose source the caller resolves (a checkout
// file) are swapped for the URL it answers; an SVG is only ever shown through an <img> data URL.
import DOMPurify from 'dompurify';
import { marked } from 'marked';

export type MarkdownOptions = {
  // The URL to show for an image or media source (a data: or blob: URL), or null to drop it.
  resolveSource?: (src: string) => string | null;
};

const allowedUrl = /^(?:https?:|mailto:|data:image\/(?:png|jpeg|gif|webp|avif|bmp|x-icon|svg\+xml);base64,|blob:|#)/i;

export function sanitizedMarkdown(source: string, options: MarkdownOptions = {}): string {
  const html = marked.parse(source, { async: false, gfm: true }) as string;
  const purify = DOMPurify();
  purify.addHook('uponSanitizeElement', (node, data) => {
    // Inline SVG and MathML can carry script and event handlers through foreign content: never kept.
    if (data.tagName === 'svg' || data.tagName === 'math') node.parentNode?.removeChild(node);
  });
  purify.addHook('afterSanitizeAttributes', (node) => {
    const el = node as Element;
    for (const attr of ['src', 'poster'] as const) {
      const value = el.getAttribute?.(attr);
      if (value === null || value === undefined) continue;
      const resolved = options.resolveSource ? options.resolveSource(value) : null;
      if (resolved !== null && allowedUrl.test(resolved)) el.setAttribute(attr, resolved);
      else el.removeAttribute(attr);
    }
    const href = el.getAttribute?.('href');
    if (href !== null && href !== undefined && !allowedUrl.test(href)) el.removeAttribute('href');
  });
  return purify.sanitize(html, {
    USE_PROFILES: { html: true },
    FORBID_TAGS: ['style', 'form', 'input', 'button', 'iframe', 'object', 'embed', 'svg', 'math'],
    FORBID_ATTR: ['style'],
  });
}
