// The terminal emulator of a pane: xterm with the member's terminal font and palette (applied live), fitted to its
// box, with the GPU renderer unless "quarn:renderer" says "dom" (dropped silently when its context is lost or it
// can't start, as under a virtual display).
import { FitAddon } from '@xterm/addon-fit';
import { SearchAddon } from '@xterm/addon-search';
import { WebglAddon } from '@xterm/addon-webgl';
import { Terminal, type ITheme } from '@xterm/xterm';
import '@xterm/xterm/css/xterm.css';

import { contrastPass, effectivePalette } from '../../app/appearance/apply';
import type { Appearance } from '../../app/appearance/settings';
import { appearanceStore } from '../../app/appearance/store';
import { monoFonts, themeById, themes } from '../../app/appearance/themes';
import { readText, storageKeys } from '../../state/storage-keys';
import type { Point, ScreenPort } from './integration';

export const scrollbackLines = 5000;

function fontOf(a: Appearance): { family: string; size: number } {
  return { family: a.terminalFont.trim() || monoFonts[a.monoFont].stack, size: a.terminalFontSize };
}

function themeOf(a: Appearance): ITheme {
  const theme = themeById(a.theme) ?? themes[0]!;
  const p = contrastPass(effectivePalette(theme, a), theme.scheme);
  const names = ['black', 'red', 'green', 'yellow', 'blue', 'magenta', 'cyan', 'white'] as const;
  const ansi: Record<string, string> = {};
  p.ansi.slice(0, 16).forEach((colour, i) => {
    const name = names[i % 8]!;
    ansi[i < 8 ? name : `bright${name[0]!.toUpperCase()}${name.slice(1)}`] = colour;
  });
  return { background: p.pane, foreground: p.ink, cursor: p.accent, selectionBackground: `${p.accent}55`, ...ansi };
}

export type Emulator = {
  term: Terminal;
  fit: FitAddon;
  search: SearchAddon;
  screen: ScreenPort;
  dispose(): void;
};

function screenOf(term: Terminal): ScreenPort {
  return {
    isNormalBuffer: () => term.buffer.active.type === 'normal',
    markCursor(): Point | null {
      const marker = term.registerMarker(0);
      return marker ? { marker, x: term.buffer.active.cursorX } : null;
    },
    textBetween(from, to) {
      const buffer = term.buffer.active;
      let text = '';
      for (let y = from.marker.line; y <= to.marker.line; y++) {
        const line = buffer.getLine(y);
        if (!line) break;
        if (y > from.marker.line && !line.isWrapped) text += '\n';
        const start = y === from.marker.line ? from.x : 0;
        text += y === to.marker.line ? line.translateToString(false, start, to.x) : line.translateToString(true, start);
      }
      return text;
    },
    now: () => Date.now(),
  };
}

// Opens the emulator in `host` once the font is loaded.
export async function openEmulator(host: HTMLElement): Promise<Emulator> {
  const a = appearanceStore.get();
  const font = fontOf(a);
  await document.fonts?.load(`${font.size}px ${font.family}`).catch(() => []);
  const term = new Terminal({
    fontFamily: font.family,
    fontSize: font.size,
    lineHeight: 1.25,
    cursorBlink: true,
    cursorStyle: 'bar',
    scrollback: scrollbackLines,
    theme: themeOf(a),
    allowProposedApi: true,
  });
  const fit = new FitAddon();
  const search = new SearchAddon();
  term.loadAddon(fit);
  term.loadAddon(search);
  term.open(host);
  if (readText(storageKeys.renderer) !== 'dom') {
    try {
      const gpu = new WebglAddon();
      gpu.onContextLoss(() => gpu.dispose());
      term.loadAddon(gpu);
    } catch {
      // No GPU context here: the DOM renderer stays.
    }
  }
  const stopAppearance = appearanceStore.subscribe(() => {
    const next = appearanceStore.get();
    const f = fontOf(next);
    term.options.fontFamily = f.family;
    term.options.fontSize = f.size;
    term.options.theme = themeOf(next);
    fitQuietly(fit);
  });
  return {
    term,
    fit,
    search,
    screen: screenOf(term),
    dispose() {
      stopAppearance();
      term.dispose();
    },
  };
}

// Fits the emulator to its box, unless the box is hidden (a tab not shown has no size to fit).
export function fitQuietly(fit: FitAddon): void {
  const size = fit.proposeDimensions();
  if (size && size.cols > 1 && size.rows > 1 && Number.isFinite(size.cols)) fit.fit();
}
