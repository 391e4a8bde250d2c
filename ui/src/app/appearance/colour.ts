// Colours as "#rrggbb" texts: mixing, WCAG 2 contrast, and pushing a colour towards black or white until it
// reaches a contrast ratio against a set of backgrounds.
type Rgb = [number, number, number];

export function parseHex(hex: string): Rgb {
  const n = Number.parseInt(hex.slice(1, 7), 16);
  return [(n >> 16) & 255, (n >> 8) & 255, n & 255];
}

export function toHex([r, g, b]: Rgb): string {
  const part = (v: number) => Math.round(Math.min(255, Math.max(0, v))).toString(16).padStart(2, '0');
  return `#${part(r)}${part(g)}${part(b)}`;
}

// `amount` of `towards` over `from` (0: from, 1: towards).
export function mix(from: string, towards: string, amount: number): string {
  const a = parseHex(from);
  const b = parseHex(towards);
  return toHex([0, 1, 2].map((i) => a[i]! + (b[i]! - a[i]!) * amount) as Rgb);
}

const linear = (v: number) => {
  const c = v / 255;
  return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
};

// The contrast pass asks for the same few hundred colours many times over.
const luminances = new Map<string, number>();

export function luminance(hex: string): number {
  const known = luminances.get(hex);
  if (known !== undefined) return known;
  const [r, g, b] = parseHex(hex);
  const value = 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
  if (luminances.size < 65_536) luminances.set(hex, value);
  return value;
}

export function contrast(a: string, b: string): number {
  const la = luminance(a);
  const lb = luminance(b);
  return (Math.max(la, lb) + 0.05) / (Math.min(la, lb) + 0.05);
}

const worst = (colour: string, backgrounds: readonly string[]) =>
  Math.min(...backgrounds.map((b) => contrast(colour, b)));

// In steps of 1/20, black tried before white at each step; when no step reaches the ratio, the pure black or white
// whose worst case is better.
export function reach(colour: string, ratio: number, backgrounds: readonly string[]): string {
  if (backgrounds.length === 0 || worst(colour, backgrounds) >= ratio) return colour;
  for (let step = 1; step <= 20; step++) {
    for (const end of ['#000000', '#ffffff']) {
      const tried = mix(colour, end, step / 20);
      if (worst(tried, backgrounds) >= ratio) return tried;
    }
  }
  return worst('#000000', backgrounds) >= worst('#ffffff', backgrounds) ? '#000000' : '#ffffff';
}

export function withAlpha(hex: string, alpha: string): string {
  return `${hex.slice(0, 7)}${alpha}`;
}
