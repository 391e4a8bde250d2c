// A PDF being attached shows its first page. pdf.js loads only when the first PDF is attached.
import { entriesOf, setPreview } from '../../app/discussions/composer-store';
import { firstPagePng } from '../../ui-kit/pdf';

export const PDF_PREVIEW_WIDTH = 192;

export const isPdf = (file: File): boolean => file.type === 'application/pdf' || /\.pdf$/i.test(file.name);

// An unreadable document simply has no preview: the file is still attached and sent as it is.
export async function previewPdf(discussionId: string, entryId: string, file: File): Promise<void> {
  try {
    const pageUrl = await firstPagePng(new Uint8Array(await file.arrayBuffer()), PDF_PREVIEW_WIDTH);
    if (entriesOf(discussionId).some((e) => e.id === entryId)) setPreview(entryId, { kind: 'pdf', pageUrl, source: file.name });
  } catch {
    // No preview.
  }
}
