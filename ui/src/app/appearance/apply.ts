// Applying the appearance: the effective palette, the contrast pass, the derived colours, then the root element's
// style and attributes, and the saved copy the page's start-up script reuses before the next load.
import { isLinux } from '../../core/window-kind';
import { storageKeys, writeJson } from '../../state/storage-keys';
import { contrast, luminance, mix, reach, withAlpha } from './colour';
import type { Appearance } from './settings';
import { glassTones, monoFonts, themeById, themes, uiFonts, type Palette, type Scheme, type Theme } from './themes';

const textKeys = ['accent', 'bad', 'warn', 'ok', 'info'] as const;
const syntaxKeys = ['keyword', 'string', 'number', 'function', 'type', 'property', 'comment'] as const;

// Step 1: the theme's palette with the member's changes.
export function effectivePalette(theme: Theme, a: Appearance): Palette {
  const p: Palette = { ...theme.palette, syntax: { ...theme.palette.syntax }, ansi: [...theme.palette.ansi] };
  if (a.softDark && theme.scheme === 'dark') {
    p.canvas = p.chrome;
    p.pane = p.chrome;
  }
  if (theme.material === 'glass') {
    if (a.glassTone !== 'neutral') {
      const tone = glassTones[a.glassTone].colour;
      if (p.canvas) p.canvas = mix(p.canvas, tone, 0.2);
      p.chrome = mix(p.chrome, tone, 0.2);
      p.pane = mix(p.pane, tone, 0.2);
      p.raised = mix(p.raised, tone, 0.2);
    }
    p.hover = mix(p.raised, p.ink, 20 / 255);
    p.active = mix(p.raised, p.ink, 33 / 255);
  }
  if (a.accessibleColors === 'blue-orange') {
    const darkScheme = theme.scheme === 'dark';
    p.ok = p.diffAdd = darkScheme ? '#86cbff' : '#00588f';
    p.bad = p.diffDel = darkScheme ? '#ffba78' : '#994400';
  }
  return p;
}

const surfaceKeys = ['chrome', 'pane', 'raised', 'hover', 'active'] as const;

function backgrounds(p: Palette, scheme: Scheme): string[] {
  const canvas = p.canvas ?? (scheme === 'dark' ? p.chrome : p.pane);
  return [canvas, ...surfaceKeys.map((k) => p[k])];
}

// Step 2: every text colour reaches its ratio against the surfaces it is drawn on.
export function contrastPass(input: Palette, scheme: Scheme): Palette {
  const p: Palette = { ...input, syntax: { ...input.syntax } };
  let bgs = backgrounds(p, scheme);
  const ink = reach(p.ink, 4.5, bgs);
  if (Math.min(...bgs.map((b) => contrast(ink, b))) >= 4.5) p.ink = ink;
  else {
    p.ink = contrast('#000000', p.pane) >= contrast('#ffffff', p.pane) ? '#000000' : '#ffffff';
    if (p.canvas) p.canvas = reach(p.canvas, 4.5, [p.ink]);
    for (const k of surfaceKeys) p[k] = reach(p[k], 4.5, [p.ink]);
    bgs = backgrounds(p, scheme);
  }
  p.ink2 = reach(p.ink2, 4.5, bgs);
  p.ink3 = reach(p.ink3, 4.5, bgs);
  p.ink4 = reach(p.ink4, 3, bgs);
  const panes = [p.pane, p.raised];
  for (const k of textKeys) p[k] = reach(p[k], 4.5, panes);
  for (const k of syntaxKeys) p.syntax[k] = reach(p.syntax[k], 4.5, panes);
  return p;
}

// Step 3: the canvas when the theme has none, and the colour drawn on each filled colour.
export function derivedColours(p: Palette, scheme: Scheme) {
  const darker = luminance(p.chrome) <= luminance(p.pane) ? p.chrome : p.pane;
  const canvas = p.canvas ?? mix(darker, '#000000', scheme === 'dark' ? 0.4 : 0.06);
  const textColour = scheme === 'dark' ? p.pane : p.ink;
  const on = (fill: string) => {
    const white = contrast('#ffffff', fill);
    const text = contrast(textColour, fill);
    if (white >= 4.5 || text >= 4.5) return white >= text ? '#ffffff' : textColour;
    return reach(textColour, 4.5, [fill]);
  };
  const primary = p.primary ?? p.accent;
  return {
    canvas,
    primary,
    onAccent: on(p.accent),
    onBad: on(p.bad),
    onWarn: on(p.warn),
    onOk: on(p.ok),
    onInfo: on(p.info),
    onPrimary: on(primary),
  };
}

export type AppliedLook = { css: string; scheme: Scheme; material: 'solid' | 'glass'; attributes: Record<string, string> };

// Steps 1 to 5 as text: the root's style and attributes for these settings.
export function appearanceLook(a: Appearance): AppliedLook {
  const theme = themeById(a.theme) ?? themes[0]!;
  const dark = theme.scheme === 'dark';
  const p = contrastPass(effectivePalette(theme, a), theme.scheme);
  const d = derivedColours(p, theme.scheme);
  const vars: [string, string][] = [
    ['zoom', String(a.appZoom / 100)],
    ['--app-zoom', String(a.appZoom / 100)],
    ['color-scheme', theme.scheme],
    ['--color-canvas', d.canvas],
    ['--color-chrome', p.chrome],
    ['--color-pane', p.pane],
    ['--color-raised', p.raised],
    ['--color-toast', dark ? '#000000' : p.raised],
    ['--color-hover', p.hover],
    ['--color-active', p.active],
    ['--color-line', p.line],
    ['--color-line-strong', p.lineStrong],
    ['--color-ink', p.ink],
    ['--color-ink-2', p.ink2],
    ['--color-ink-3', p.ink3],
    ['--color-ink-4', p.ink4],
    ['--color-accent', p.accent],
    ['--color-accent-soft', withAlpha(p.accent, '26')],
    ['--color-on-accent', d.onAccent],
    ['--color-on-bad', d.onBad],
    ['--color-on-warn', d.onWarn],
    ['--color-on-ok', d.onOk],
    ['--color-on-info', d.onInfo],
    ['--color-primary', d.primary],
    ['--color-on-primary', d.onPrimary],
    ['--color-on-ink', p.pane],
    ['--color-claude', p.claude],
    ['--color-codex', p.codex],
    ['--color-opencode', p.ink2],
    ['--color-ok', p.ok],
    ['--color-warn', p.warn],
    ['--color-bad', p.bad],
    ['--color-info', p.info],
    ['--color-violet', p.violet],
    ['--color-diff-add', p.diffAdd],
    ['--color-diff-del', p.diffDel],
    ...syntaxKeys.map((k): [string, string] => [`--syntax-${k}`, p.syntax[k]]),
    ['--color-shadow', dark ? '#00000099' : '#2a201629'],
    ['--color-knob', dark ? p.ink : '#ffffff'],
    ['--color-scrollbar', withAlpha(p.ink, dark ? '26' : '33')],
    ['--color-scrollbar-active', withAlpha(p.ink, dark ? '4d' : '59')],
    ['--color-selection', withAlpha(p.accent, dark ? '4d' : '38')],
    ['--ui-scale', (a.fontSize / 13.5).toFixed(4)],
    ['--font-sans', uiFonts[a.uiFont].stack],
    ['--font-mono', monoFonts[a.monoFont].stack],
  ];
  if (theme.material === 'glass') {
    const alpha = Math.round(255 * (1 - a.transparencyPercent / 100))
      .toString(16)
      .padStart(2, '0');
    const set = (name: string, value: string) => {
      const at = vars.findIndex(([n]) => n === name);
      if (at >= 0) vars[at] = [name, value];
      else vars.push([name, value]);
    };
    set('background-color', 'transparent');
    set('--color-frame', withAlpha(d.canvas, alpha));
    set('--color-canvas', withAlpha(d.canvas, alpha));
    set('--color-chrome', withAlpha(p.chrome, alpha));
    set('--color-pane', a.glassTone === 'neutral' ? withAlpha('#000000', alpha) : withAlpha(p.pane, alpha));
    set('--color-glass-sheet', withAlpha(p.pane, 'e0'));
    set('--color-hover', withAlpha(p.ink, '14'));
    set('--color-active', withAlpha(p.ink, '21'));
    set('--color-line', withAlpha(p.ink, '17'));
    set('--color-line-strong', withAlpha(p.ink, '26'));
  }
  const css = vars.map(([k, v]) => `${k}: ${v}`).join('; ');
  const attributes: Record<string, string> = {
    'data-scheme': theme.scheme,
    'data-code-theme': a.codeTheme,
    'data-code-ligatures': a.codeLigatures ? 'on' : 'off',
    'data-markdown-style': a.markdownStyle,
    'data-material': theme.material,
    'data-home-art': a.showHomeArt ? 'on' : 'off',
    'data-motion': a.isMotionOn ? 'on' : 'off',
  };
  if (isLinux) attributes['data-platform'] = 'linux';
  return { css, scheme: theme.scheme, material: theme.material, attributes };
}

// Steps 4 to 6 on the page.
export function applyAppearance(a: Appearance, root: HTMLElement = document.documentElement): AppliedLook {
  const look = appearanceLook(a);
  root.setAttribute('style', look.css);
  // An attribute set to its own value still invalidates the styles that match on it.
  for (const [name, value] of Object.entries(look.attributes)) if (root.getAttribute(name) !== value) root.setAttribute(name, value);
  writeJson(storageKeys.appearance, a);
  writeJson(storageKeys.appearanceCss, { scheme: look.scheme, material: look.material, css: look.css });
  return look;
}
