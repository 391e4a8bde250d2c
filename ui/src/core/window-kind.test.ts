import { describe, expect, it } from 'vitest';

import { readWindowInfo } from './window-kind';

describe('readWindowInfo', () => {
  it.each([
    ['main', '', { windowLabel: 'main', windowKind: 'main', isDesktop: true, isPanelView: false }],
    ['popout-3f2a', '?view=panel&chat=d1', { windowLabel: 'popout-3f2a', windowKind: 'popout', isDesktop: true, isPanelView: true }],
    ['popout-3f2a', '?view=other', { windowLabel: 'popout-3f2a', windowKind: 'popout', isDesktop: true, isPanelView: false }],
    ['popout', '', { windowLabel: 'popout', windowKind: 'web', isDesktop: false, isPanelView: false }],
    ['web-1700000000000', '?view=panel', { windowLabel: 'web-1700000000000', windowKind: 'web', isDesktop: false, isPanelView: false }],
    [undefined, '?window=main&view=panel', { windowLabel: 'main', windowKind: 'web', isDesktop: false, isPanelView: false }],
    [undefined, '', { windowLabel: undefined, windowKind: 'web', isDesktop: false, isPanelView: false }],
  ])('label %j, query %j', (label, search, info) => expect(readWindowInfo(label, search)).toEqual(info));
});
