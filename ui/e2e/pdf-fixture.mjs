// A small two-page PDF for the viewer and the composer's preview: a heading on a coloured band, a link to an
// address, a link to the second page, and the ways a document could try to run script (an open action, a
// JavaScript link, a javascript: address) that must all do nothing. The cross-reference table is exact, so the
// document opens without repair.
export function manualPdf() {
  const page = (body, annots) =>
    `<</Type/Page/Parent 2 0 R/MediaBox[0 0 420 297]/Resources<</Font<</F1 9 0 R>>>>/Contents ${body} 0 R${annots ? `/Annots[${annots}]` : ''}>>`;
  const stream = (text) => `<</Length ${text.length}>>\nstream\n${text}\nendstream`;
  const objects = [
    `<</Type/Catalog/Pages 2 0 R/OpenAction<</S/JavaScript/JS(window.__hostile = 'pdf open action')>>>>`,
    '<</Type/Pages/Kids[3 0 R 4 0 R]/Count 2>>',
    page(5, '6 0 R 7 0 R 8 0 R'),
    page(10, ''),
    stream(
      '0.2 0.45 0.8 rg 0 237 420 60 re f\n' +
        'BT /F1 28 Tf 1 1 1 rg 24 256 Td (Demo manual) Tj ET\n' +
        'BT /F1 14 Tf 0 0 0 rg 24 200 Td (Read the guide online) Tj ET\n' +
        'BT /F1 14 Tf 0 0 0 rg 24 170 Td (Go to page two) Tj ET\n' +
        'BT /F1 14 Tf 0 0 0 rg 24 140 Td (Run a script) Tj ET',
    ),
    '<</Type/Annot/Subtype/Link/Rect[20 194 200 216]/Border[0 0 0]/A<</S/URI/URI(https://example.com/manual)>>>>',
    '<</Type/Annot/Subtype/Link/Rect[20 164 200 186]/Border[0 0 0]/Dest[4 0 R/Fit]>>',
    `<</Type/Annot/Subtype/Link/Rect[20 134 200 156]/Border[0 0 0]/A<</S/JavaScript/JS(window.__hostile = 'pdf link')/Next<</S/URI/URI(javascript:window.__hostile='pdf uri')>>>>>>`,
    '<</Type/Font/Subtype/Type1/BaseFont/Helvetica>>',
    stream('0.9 0.5 0.1 rg 0 237 420 60 re f\nBT /F1 28 Tf 1 1 1 rg 24 256 Td (Page two) Tj ET'),
  ];
  let out = '%PDF-1.7\n';
  const offsets = [];
  objects.forEach((body, i) => {
    offsets.push(out.length);
    out += `${i + 1} 0 obj\n${body}\nendobj\n`;
  });
  const xref = out.length;
  out += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const o of offsets) out += `${String(o).padStart(10, '0')} 00000 n \n`;
  out += `trailer\n<</Size ${objects.length + 1}/Root 1 0 R>>\nstartxref\n${xref}\n%%EOF\n`;
  return Buffer.from(out, 'latin1');
}
