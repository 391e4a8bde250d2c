// The screen of a command run: its output as plain lines. Bytes are decoded as a stream (a character split over two
// chunks arrives whole), escape sequences are removed (CSI, OSC ended by BEL or ESC "\", two-character ESC
// sequences), a line feed starts a new line, a carriage return goes back to column 0, and every other character at
// or above U+0020 (and TAB) overwrites at the column. Only the last 2000 lines are kept.

export const screenLines = 2000;

type Escape = 'none' | 'esc' | 'csi' | 'osc' | 'osc-esc';

export type Screen = { lines: string[]; column: number; escape: Escape; decoder: TextDecoder };

export function createScreen(): Screen {
  return { lines: [''], column: 0, escape: 'none', decoder: new TextDecoder('utf-8') };
}

function put(screen: Screen, ch: string): void {
  const at = screen.lines.length - 1;
  const line = screen.lines[at]!;
  const chars = [...line];
  while (chars.length < screen.column) chars.push(' ');
  chars[screen.column] = ch;
  screen.lines[at] = chars.join('');
  screen.column++;
}

export function feedScreen(screen: Screen, bytes: Uint8Array): void {
  const text = screen.decoder.decode(bytes, { stream: true });
  for (const ch of text) {
    switch (screen.escape) {
      case 'esc':
        screen.escape = ch === '[' ? 'csi' : ch === ']' ? 'osc' : 'none';
        continue;
      case 'csi':
        // Parameters and intermediates run from 0x20 to 0x3F; the final byte ends it.
        if (ch >= '@' && ch <= '~') screen.escape = 'none';
        continue;
      case 'osc':
        if (ch === '\x07') screen.escape = 'none';
        else if (ch === '\x1b') screen.escape = 'osc-esc';
        continue;
      case 'osc-esc':
        screen.escape = ch === '\\' ? 'none' : 'osc';
        continue;
      case 'none':
        break;
    }
    if (ch === '\x1b') screen.escape = 'esc';
    else if (ch === '\n') {
      screen.lines.push('');
      screen.column = 0;
      if (screen.lines.length > screenLines) screen.lines.splice(0, screen.lines.length - screenLines);
    } else if (ch === '\r') screen.column = 0;
    else if (ch === '\t' || ch >= ' ') {
      put(screen, ch);
    }
  }
}

// The output as shown: the lines with the trailing empty ones and trailing white space at the end removed.
export function screenText(screen: Screen): string {
  return screen.lines.join('\n').trimEnd();
}

export function lastNonEmptyLine(screen: Screen): string | null {
  for (let i = screen.lines.length - 1; i >= 0; i--) if (screen.lines[i]!.trim()) return screen.lines[i]!;
  return null;
}
