import { describe, expect, it } from 'vitest';

import { pageLinks, pdfFailure, pdfTexts, type PdfDocument, type PdfPage } from './pdf';

// A page 400 × 200 points shown at scale 2: points map to pixels with the y axis flipped, as pdf.js's viewport does.
const viewport = {
  convertToViewportPoint: (x: number, y: number) => [x * 2, (200 - y) * 2],
} as unknown as Parameters<typeof pageLinks>[2];

const doc = {
  getDestination: async (name: string) => (name === 'chapter-2' ? [{ num: 12, gen: 0 }, { name: 'Fit' }] : null),
  getPageIndex: async (ref: { num: number }) => (ref.num === 12 ? 1 : Promise.reject(new Error('no such page'))),
} as unknown as PdfDocument;

const pageWith = (annotations: unknown[]) => ({ getAnnotations: async () => annotations }) as unknown as PdfPage;
const rect = [10, 150, 110, 170];

describe('the links of a page', () => {
  it.each([
    ['an address', { url: 'https://example.com/a' }, { kind: 'url', url: 'https://example.com/a' }],
    ['a mail address', { url: 'mailto:ada@example.com' }, { kind: 'url', url: 'mailto:ada@example.com' }],
    ['a script address', { url: 'javascript:alert(1)' }, null],
    ['a local file', { url: 'file:///etc/passwd' }, null],
    ['a page by its reference', { dest: [{ num: 12, gen: 0 }, { name: 'XYZ' }] }, { kind: 'page', index: 1 }],
    ['a page by its number', { dest: [3, { name: 'Fit' }] }, { kind: 'page', index: 3 }],
    ['a named destination', { dest: 'chapter-2' }, { kind: 'page', index: 1 }],
    ['an unknown name', { dest: 'nowhere' }, null],
    ['a reference to no page', { dest: [{ num: 99, gen: 0 }] }, null],
    ['a script action alone', { action: 'JavaScript' }, null],
  ])('%s', async (_, fields, action) => {
    const spots = await pageLinks(doc, pageWith([{ subtype: 'Link', rect, ...fields }]), viewport);
    expect(spots).toEqual(action ? [{ action, left: 20, top: 60, width: 200, height: 40 }] : []);
  });

  it('skips annotations that are not links or have no place', async () => {
    const spots = await pageLinks(
      doc,
      pageWith([
        { subtype: 'Widget', rect, url: 'https://example.com/form' },
        { subtype: 'Link', url: 'https://example.com/no-rect' },
        { subtype: 'Link', rect: [1, 2], url: 'https://example.com/short' },
      ]),
      viewport,
    );
    expect(spots).toEqual([]);
  });
});

describe('why a document did not open', () => {
  it.each([
    ['a password', Object.assign(new Error('No password given'), { name: 'PasswordException' }), pdfTexts.locked],
    ['broken bytes', Object.assign(new Error('Invalid PDF structure.'), { name: 'InvalidPDFException' }), pdfTexts.unreadable],
    ['anything else', 'worker gone', pdfTexts.unreadable],
  ])('%s', (_, failure, text) => expect(pdfFailure(failure)).toBe(text));
});
