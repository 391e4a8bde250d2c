import { beforeEach, describe, expect, it } from 'vitest';

import { storageKeys } from '../../state/storage-keys';
import { installStorage } from '../../test/fake-storage';
import { appearanceLook, contrastPass, effectivePalette } from './apply';
import { contrast, reach } from './colour';
import { defaultAppearance, loadAppearance, readAppearance, themeResetMarker, zoomAfterKey } from './settings';
import { themes, type Palette, type Theme } from './themes';

function surfaces(p: Palette, theme: Theme): string[] {
  return [p.canvas ?? (theme.scheme === 'dark' ? p.chrome : p.pane), p.chrome, p.pane, p.raised, p.hover, p.active];
}

describe('contrast', () => {
  const variants = [false, true].flatMap((softDark) =>
    (['theme', 'blue-orange'] as const).map((accessibleColors) => ({ softDark, accessibleColors })),
  );
  it.each(themes.flatMap((theme) => variants.map((v) => [theme.id, v.softDark, v.accessibleColors, theme, v] as const)))(
    '%s soft dark %s, colours %s: every text colour meets its ratio',
    (_id, _soft, _colours, theme, v) => {
      const p = contrastPass(effectivePalette(theme, { ...defaultAppearance, ...v }), theme.scheme);
      const worst = (c: string, on: string[]) => Math.min(...on.map((b) => contrast(c, b)));
      const on = surfaces(p, theme);
      expect(worst(p.ink, on)).toBeGreaterThanOrEqual(4.5);
      expect(worst(p.ink2, on)).toBeGreaterThanOrEqual(4.5);
      expect(worst(p.ink3, on)).toBeGreaterThanOrEqual(4.5);
      expect(worst(p.ink4, on)).toBeGreaterThanOrEqual(3);
      for (const c of [p.accent, p.bad, p.warn, p.ok, p.info, ...Object.values(p.syntax)])
        expect(worst(c, [p.pane, p.raised])).toBeGreaterThanOrEqual(4.5);
    },
  );

  it('gives an ink no mix can make readable black or white, and moves the surfaces away from it', () => {
    // Surfaces from near black to near white: no ink reaches 4.5 against all of them.
    const grey = '#777777';
    const theme: Theme = { ...themes[0]!, palette: { ...themes[0]!.palette, canvas: '#111111', chrome: grey, pane: grey, raised: '#eeeeee', hover: grey, active: grey, ink: '#7a7a7a' } };
    const p = contrastPass(theme.palette, 'dark');
    expect(p.ink).toBe('#000000');
    for (const s of surfaces(p, theme)) expect(contrast(p.ink, s)).toBeGreaterThanOrEqual(4.5);
    expect(contrast(p.ink2, p.pane)).toBeGreaterThanOrEqual(4.5);
  });

  it('tries black before white at each step', () => {
    // Mid grey on mid grey: a step towards black or white both reach 1.05 at the first step; black is taken.
    const out = reach('#808080', 1.05, ['#808080']);
    expect(contrast(out, '#000000')).toBeLessThan(contrast('#808080', '#000000'));
  });
});

describe('loading the appearance', () => {
  beforeEach(() => void installStorage());

  it('falls back field by field', () => {
    const read = readAppearance({ fontSize: 13, appZoom: 125, sidebarSide: 'right', terminalFontSize: 40, theme: 'nord' });
    expect(read).toEqual({ ...defaultAppearance, appZoom: 125, sidebarSide: 'right', theme: 'nord' });
    expect(readAppearance('not an object')).toEqual(defaultAppearance);
    expect(readAppearance({ theme: 'gone', mode: 'light' }).theme).toBe('quarn-light');
    expect(readAppearance({ theme: 'gone' }).theme).toBe('quarn');
  });

  it('resets the theme once, unless the marker is stored', () => {
    localStorage.setItem(storageKeys.appearance, JSON.stringify({ theme: 'nord', fontSize: 14.5 }));
    expect(loadAppearance()).toMatchObject({ theme: 'quarn', fontSize: 14.5 });
    expect(localStorage.getItem(storageKeys.themeReset)).toBe(themeResetMarker);
    expect(loadAppearance().theme).toBe('nord');
  });
});

describe('the look', () => {
  it('writes the zoom, the scale and the glass alphas', () => {
    const look = appearanceLook({ ...defaultAppearance, theme: 'transparent', appZoom: 110, fontSize: 15.5, transparencyPercent: 40 });
    expect(look.css).toContain('zoom: 1.1');
    expect(look.css).toContain('--ui-scale: 1.1481');
    expect(look.css).toContain('background-color: transparent');
    expect(look.css).toMatch(/--color-canvas: #[0-9a-f]{6}99/);
    expect(look.css).toMatch(/--color-pane: #00000099/);
    expect(look.attributes['data-material']).toBe('glass');
    expect(appearanceLook({ ...defaultAppearance, theme: 'github-light' }).attributes['data-scheme']).toBe('light');
  });
});

describe('keyboard zoom', () => {
  const key = (k: string, mods: { ctrlKey?: boolean; altKey?: boolean; metaKey?: boolean } = { ctrlKey: true }) => ({
    key: k,
    metaKey: false,
    ctrlKey: false,
    altKey: false,
    ...mods,
  });
  it.each<[number, ReturnType<typeof key>, number | null]>([
    [100, key('='), 110],
    [100, key('+'), 110],
    [150, key('='), 150],
    [80, key('-'), 80],
    [125, key('-'), 110],
    [125, key('0'), 100],
    [100, key('=', { ctrlKey: true, altKey: true }), null],
    [100, key('='), 110],
    [100, key('=', {}), null],
  ])('%i with %o gives %s', (zoom, e, next) => expect(zoomAfterKey(zoom, e, false)).toBe(next));
});
