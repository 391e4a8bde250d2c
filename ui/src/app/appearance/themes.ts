// The themes: identifier, name, scheme and material, and each one's palette. A palette is written from a theme's
// few published colours; the surfaces in between, the text steps and the syntax and terminal colours follow from
// them the same way for every theme.
import { mix } from './colour';

export type Scheme = 'dark' | 'light';
export type Material = 'solid' | 'glass';

export type Syntax = Record<'keyword' | 'string' | 'number' | 'function' | 'type' | 'property' | 'comment', string>;

export type Palette = {
  canvas?: string;
  chrome: string;
  pane: string;
  raised: string;
  hover: string;
  active: string;
  line: string;
  lineStrong: string;
  ink: string;
  ink2: string;
  ink3: string;
  ink4: string;
  accent: string;
  primary?: string;
  ok: string;
  warn: string;
  bad: string;
  info: string;
  violet: string;
  claude: string;
  codex: string;
  diffAdd: string;
  diffDel: string;
  syntax: Syntax;
  ansi: string[];
};

export type Theme = { id: string; name: string; scheme: Scheme; material: Material; palette: Palette };

// A theme's published colours.
type Base = {
  canvas?: string;
  chrome: string;
  pane: string;
  raised: string;
  ink: string;
  accent: string;
  red: string;
  green: string;
  yellow: string;
  blue: string;
  magenta: string;
  cyan: string;
  orange: string;
  comment: string;
};

function palette(b: Base): Palette {
  return {
    ...(b.canvas ? { canvas: b.canvas } : {}),
    chrome: b.chrome,
    pane: b.pane,
    raised: b.raised,
    hover: mix(b.raised, b.ink, 0.07),
    active: mix(b.raised, b.ink, 0.12),
    line: mix(b.pane, b.ink, 0.12),
    lineStrong: mix(b.pane, b.ink, 0.22),
    ink: b.ink,
    ink2: mix(b.ink, b.pane, 0.22),
    ink3: mix(b.ink, b.pane, 0.38),
    ink4: mix(b.ink, b.pane, 0.55),
    accent: b.accent,
    ok: b.green,
    warn: b.yellow,
    bad: b.red,
    info: b.blue,
    violet: b.magenta,
    claude: '#d97757',
    codex: mix(b.ink, b.blue, 0.35),
    diffAdd: b.green,
    diffDel: b.red,
    syntax: {
      keyword: b.magenta,
      string: b.green,
      number: b.orange,
      function: b.blue,
      type: b.yellow,
      property: b.cyan,
      comment: b.comment,
    },
    ansi: [
      b.chrome,
      b.red,
      b.green,
      b.yellow,
      b.blue,
      b.magenta,
      b.cyan,
      mix(b.ink, b.pane, 0.2),
      b.comment,
      mix(b.red, b.ink, 0.2),
      mix(b.green, b.ink, 0.2),
      mix(b.yellow, b.ink, 0.2),
      mix(b.blue, b.ink, 0.2),
      mix(b.magenta, b.ink, 0.2),
      mix(b.cyan, b.ink, 0.2),
      b.ink,
    ],
  };
}

const dark = (id: string, name: string, b: Base): Theme => ({ id, name, scheme: 'dark', material: 'solid', palette: palette(b) });
const light = (id: string, name: string, b: Base): Theme => ({ id, name, scheme: 'light', material: 'solid', palette: palette(b) });

export const themes: readonly Theme[] = [
  dark('quarn', 'QuarnOS', { canvas: '#0e0e0d', chrome: '#1b1b1a', pane: '#151514', raised: '#201f1e', ink: '#ecebe7', accent: '#d5683b', red: '#ea6a5a', green: '#57c28a', yellow: '#e6b450', blue: '#6ea8f2', magenta: '#c792ea', cyan: '#5fc7c7', orange: '#f0a35e', comment: '#8a8985' }),
  dark('studio-dark', 'Studio dark', { chrome: '#181818', pane: '#1f1f1f', raised: '#252526', ink: '#cccccc', accent: '#0078d4', red: '#f14c4c', green: '#89d185', yellow: '#dcdcaa', blue: '#569cd6', magenta: '#c586c0', cyan: '#4ec9b0', orange: '#ce9178', comment: '#6a9955' }),
  dark('darcula', 'Darcula', { chrome: '#3c3f41', pane: '#2b2b2b', raised: '#313335', ink: '#a9b7c6', accent: '#4a88c7', red: '#ff6b68', green: '#6a8759', yellow: '#ffc66d', blue: '#6897bb', magenta: '#9876aa', cyan: '#299999', orange: '#cc7832', comment: '#808080' }),
  dark('one-dark', 'One Dark', { chrome: '#21252b', pane: '#282c34', raised: '#2c313a', ink: '#abb2bf', accent: '#61afef', red: '#e06c75', green: '#98c379', yellow: '#e5c07b', blue: '#61afef', magenta: '#c678dd', cyan: '#56b6c2', orange: '#d19a66', comment: '#7f848e' }),
  dark('dracula', 'Dracula', { chrome: '#21222c', pane: '#282a36', raised: '#343746', ink: '#f8f8f2', accent: '#bd93f9', red: '#ff5555', green: '#50fa7b', yellow: '#f1fa8c', blue: '#8be9fd', magenta: '#ff79c6', cyan: '#8be9fd', orange: '#ffb86c', comment: '#6272a4' }),
  dark('tokyo-night', 'Tokyo Night', { chrome: '#16161e', pane: '#1a1b26', raised: '#24283b', ink: '#c0caf5', accent: '#7aa2f7', red: '#f7768e', green: '#9ece6a', yellow: '#e0af68', blue: '#7aa2f7', magenta: '#bb9af7', cyan: '#7dcfff', orange: '#ff9e64', comment: '#565f89' }),
  dark('github-dark', 'GitHub Dark', { chrome: '#010409', pane: '#0d1117', raised: '#161b22', ink: '#e6edf3', accent: '#2f81f7', red: '#f85149', green: '#3fb950', yellow: '#d29922', blue: '#58a6ff', magenta: '#bc8cff', cyan: '#39c5cf', orange: '#ffa657', comment: '#8b949e' }),
  dark('catppuccin-mocha', 'Catppuccin Mocha', { chrome: '#181825', pane: '#1e1e2e', raised: '#313244', ink: '#cdd6f4', accent: '#cba6f7', red: '#f38ba8', green: '#a6e3a1', yellow: '#f9e2af', blue: '#89b4fa', magenta: '#f5c2e7', cyan: '#94e2d5', orange: '#fab387', comment: '#7f849c' }),
  dark('nord', 'Nord', { chrome: '#2e3440', pane: '#3b4252', raised: '#434c5e', ink: '#eceff4', accent: '#88c0d0', red: '#bf616a', green: '#a3be8c', yellow: '#ebcb8b', blue: '#81a1c1', magenta: '#b48ead', cyan: '#8fbcbb', orange: '#d08770', comment: '#616e88' }),
  dark('gruvbox-dark', 'Gruvbox Dark', { chrome: '#1d2021', pane: '#282828', raised: '#3c3836', ink: '#ebdbb2', accent: '#fe8019', red: '#fb4934', green: '#b8bb26', yellow: '#fabd2f', blue: '#83a598', magenta: '#d3869b', cyan: '#8ec07c', orange: '#fe8019', comment: '#928374' }),
  dark('solarized-dark', 'Solarized Dark', { chrome: '#00212b', pane: '#002b36', raised: '#073642', ink: '#93a1a1', accent: '#268bd2', red: '#dc322f', green: '#859900', yellow: '#b58900', blue: '#268bd2', magenta: '#d33682', cyan: '#2aa198', orange: '#cb4b16', comment: '#586e75' }),
  dark('monokai', 'Monokai', { chrome: '#1e1f1c', pane: '#272822', raised: '#3e3d32', ink: '#f8f8f2', accent: '#a6e22e', red: '#f92672', green: '#a6e22e', yellow: '#e6db74', blue: '#66d9ef', magenta: '#ae81ff', cyan: '#66d9ef', orange: '#fd971f', comment: '#75715e' }),
  dark('rose-pine', 'Rosé Pine', { chrome: '#191724', pane: '#1f1d2e', raised: '#26233a', ink: '#e0def4', accent: '#ebbcba', red: '#eb6f92', green: '#31748f', yellow: '#f6c177', blue: '#9ccfd8', magenta: '#c4a7e7', cyan: '#9ccfd8', orange: '#ebbcba', comment: '#6e6a86' }),
  dark('ayu-dark', 'Ayu Dark', { chrome: '#0b0e14', pane: '#0d1017', raised: '#131721', ink: '#bfbdb6', accent: '#e6b450', red: '#f07178', green: '#aad94c', yellow: '#ffb454', blue: '#59c2ff', magenta: '#d2a6ff', cyan: '#95e6cb', orange: '#ff8f40', comment: '#5c6773' }),
  dark('ayu-mirage', 'Ayu Mirage', { chrome: '#1f2430', pane: '#242936', raised: '#2d3343', ink: '#cccac2', accent: '#ffcc66', red: '#f28779', green: '#d5ff80', yellow: '#ffd173', blue: '#73d0ff', magenta: '#dfbfff', cyan: '#95e6cb', orange: '#ffad66', comment: '#6e7c8f' }),
  dark('everforest', 'Everforest', { chrome: '#232a2e', pane: '#2d353b', raised: '#343f44', ink: '#d3c6aa', accent: '#a7c080', red: '#e67e80', green: '#a7c080', yellow: '#dbbc7f', blue: '#7fbbb3', magenta: '#d699b6', cyan: '#83c092', orange: '#e69875', comment: '#859289' }),
  dark('kanagawa', 'Kanagawa', { chrome: '#16161d', pane: '#1f1f28', raised: '#2a2a37', ink: '#dcd7ba', accent: '#7e9cd8', red: '#e82424', green: '#98bb6c', yellow: '#e6c384', blue: '#7e9cd8', magenta: '#957fb8', cyan: '#7aa89f', orange: '#ffa066', comment: '#727169' }),
  dark('night-owl', 'Night Owl', { chrome: '#010e1a', pane: '#011627', raised: '#0b2942', ink: '#d6deeb', accent: '#7e57c2', red: '#ef5350', green: '#addb67', yellow: '#ecc48d', blue: '#82aaff', magenta: '#c792ea', cyan: '#7fdbca', orange: '#f78c6c', comment: '#637777' }),
  dark('catppuccin-frappe', 'Catppuccin Frappé', { chrome: '#292c3c', pane: '#303446', raised: '#414559', ink: '#c6d0f5', accent: '#ca9ee6', red: '#e78284', green: '#a6d189', yellow: '#e5c890', blue: '#8caaee', magenta: '#f4b8e4', cyan: '#81c8be', orange: '#ef9f76', comment: '#838ba7' }),
  dark('catppuccin-macchiato', 'Catppuccin Macchiato', { chrome: '#1e2030', pane: '#24273a', raised: '#363a4f', ink: '#cad3f5', accent: '#c6a0f6', red: '#ed8796', green: '#a6da95', yellow: '#eed49f', blue: '#8aadf4', magenta: '#f5bde6', cyan: '#8bd5ca', orange: '#f5a97f', comment: '#8087a2' }),
  { ...dark('transparent', 'Transparent', { chrome: '#1b1b1a', pane: '#151514', raised: '#201f1e', ink: '#ecebe7', accent: '#d5683b', red: '#ea6a5a', green: '#57c28a', yellow: '#e6b450', blue: '#6ea8f2', magenta: '#c792ea', cyan: '#5fc7c7', orange: '#f0a35e', comment: '#8a8985' }), material: 'glass' },
  light('quarn-light', 'QuarnOS Light', { chrome: '#efede8', pane: '#faf9f6', raised: '#ffffff', ink: '#22211f', accent: '#c2552a', red: '#c0392b', green: '#23844f', yellow: '#a46a00', blue: '#2f6fc6', magenta: '#8a4fc2', cyan: '#1d8080', orange: '#b45a12', comment: '#77756f' }),
  light('catppuccin-latte', 'Catppuccin Latte', { chrome: '#e6e9ef', pane: '#eff1f5', raised: '#ffffff', ink: '#4c4f69', accent: '#8839ef', red: '#d20f39', green: '#40a02b', yellow: '#df8e1d', blue: '#1e66f5', magenta: '#ea76cb', cyan: '#179299', orange: '#fe640b', comment: '#8c8fa1' }),
  light('solarized-light', 'Solarized Light', { chrome: '#eee8d5', pane: '#fdf6e3', raised: '#fffbf0', ink: '#586e75', accent: '#268bd2', red: '#dc322f', green: '#859900', yellow: '#b58900', blue: '#268bd2', magenta: '#d33682', cyan: '#2aa198', orange: '#cb4b16', comment: '#93a1a1' }),
  light('github-light', 'GitHub Light', { chrome: '#f6f8fa', pane: '#ffffff', raised: '#ffffff', ink: '#1f2328', accent: '#0969da', red: '#cf222e', green: '#1a7f37', yellow: '#9a6700', blue: '#0969da', magenta: '#8250df', cyan: '#1b7c83', orange: '#bc4c00', comment: '#6e7781' }),
  light('gruvbox-light', 'Gruvbox Light', { chrome: '#ebdbb2', pane: '#fbf1c7', raised: '#f9f5d7', ink: '#3c3836', accent: '#af3a03', red: '#9d0006', green: '#79740e', yellow: '#b57614', blue: '#076678', magenta: '#8f3f71', cyan: '#427b58', orange: '#af3a03', comment: '#928374' }),
  light('rose-pine-dawn', 'Rosé Pine Dawn', { chrome: '#f2e9e1', pane: '#faf4ed', raised: '#fffaf3', ink: '#575279', accent: '#d7827e', red: '#b4637a', green: '#286983', yellow: '#ea9d34', blue: '#56949f', magenta: '#907aa9', cyan: '#56949f', orange: '#d7827e', comment: '#9893a5' }),
  light('ayu-light', 'Ayu Light', { chrome: '#f3f4f5', pane: '#fcfcfc', raised: '#ffffff', ink: '#5c6166', accent: '#ff9940', red: '#f07171', green: '#86b300', yellow: '#f2ae49', blue: '#399ee6', magenta: '#a37acc', cyan: '#4cbf99', orange: '#fa8d3e', comment: '#adaeb1' }),
];

export function themeById(id: string): Theme | undefined {
  return themes.find((t) => t.id === id);
}

export const glassTones = {
  neutral: { colour: '#8a8a93', name: 'Neutral' },
  blue: { colour: '#6ea8f2', name: 'Blue' },
  green: { colour: '#70c9a7', name: 'Green' },
  purple: { colour: '#b09af6', name: 'Purple' },
  amber: { colour: '#e5ba77', name: 'Amber' },
} as const;

const emoji = "'Apple Color Emoji', 'Segoe UI Emoji', 'Noto Color Emoji'";
export const uiFonts = {
  schibsted: { name: 'Schibsted Grotesk', stack: `'Schibsted Grotesk', 'Inter', system-ui, sans-serif, ${emoji}` },
  inter: { name: 'Inter', stack: `'Inter', system-ui, sans-serif, ${emoji}` },
  system: { name: 'System', stack: `system-ui, -apple-system, 'Segoe UI', 'Cantarell', sans-serif, ${emoji}` },
} as const;
export const monoFonts = {
  jetbrains: { name: 'JetBrains Mono', stack: `'JetBrains Mono', ui-monospace, monospace, ${emoji}` },
  commit: { name: 'Commit Mono', stack: `'Commit Mono', ui-monospace, monospace, ${emoji}` },
  sf: { name: 'SF Mono', stack: `'SF Mono', ui-monospace, monospace, ${emoji}` },
  menlo: { name: 'Menlo', stack: `'Menlo', ui-monospace, monospace, ${emoji}` },
  cascadia: { name: 'Cascadia / Consolas', stack: `'Cascadia Code', 'Consolas', ui-monospace, monospace, ${emoji}` },
  system: { name: 'System monospace', stack: `ui-monospace, 'DejaVu Sans Mono', monospace, ${emoji}` },
} as const;
