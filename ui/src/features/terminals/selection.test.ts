import { describe, expect, it } from 'vitest';

import { barPlace } from './Selection';

describe('the selection toolbar', () => {
  const pane = { cellWidth: 10, cellHeight: 20, width: 400, height: 200 };
  it.each([
    ['under a one-line selection, centred', { startRow: 1, endRow: 1, startCol: 10, endCol: 20 }, { left: 150, top: 44 }],
    ['over a selection at the bottom', { startRow: 8, endRow: 9, startCol: 0, endCol: 30 }, { left: 150, top: 126 }],
    ['76 px from the left edge', { startRow: 0, endRow: 0, startCol: 0, endCol: 2 }, { left: 76, top: 24 }],
    ['76 px from the right edge', { startRow: 0, endRow: 0, startCol: 36, endCol: 40 }, { left: 324, top: 24 }],
  ])('%s', (_, cells, place) => {
    expect(barPlace({ ...pane, ...cells })).toEqual(place);
  });
});
