// Key combinations as the registry stores and compares them: the held modifiers in the order ctrl, alt, shift,
// mod, meta, then the key, lowercase ("shift+mod+e", "alt+mod+c", "f2"). Mod is Command on a Mac and Control
// elsewhere, so ctrl is only met on a Mac and meta only elsewhere.
import { isMac } from '../../core/window-kind';

const modifierOrder = ['ctrl', 'alt', 'shift', 'mod', 'meta'] as const;
type Modifier = (typeof modifierOrder)[number];

export type KeyPress = {
  key: string;
  code?: string;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  metaKey: boolean;
};

const modifierKeys = new Set(['control', 'alt', 'shift', 'meta', 'os', 'altgraph', 'capslock', 'fn', 'dead', 'unidentified', 'process']);

// The combination of a key press; null for a lone modifier (or a key the page can't name).
export function comboOf(e: KeyPress, mac = isMac): string | null {
  let key = e.key.toLowerCase();
  if (!key || modifierKeys.has(key)) return null;
  if (key === ' ') key = 'space';
  // Alt changes the letter a key types on some layouts; the physical letter names the combination.
  if (e.altKey && e.code && /^Key[A-Z]$/.test(e.code)) key = e.code.slice(3).toLowerCase();
  const held: Record<Modifier, boolean> = {
    ctrl: mac && e.ctrlKey,
    alt: e.altKey,
    shift: e.shiftKey,
    mod: mac ? e.metaKey : e.ctrlKey,
    meta: !mac && e.metaKey,
  };
  return [...modifierOrder.filter((m) => held[m]), key].join('+');
}

// A combination as written anywhere ("mod+shift+e", "Mod+Shift+E", "mod++") in the stored order; null when it
// names no key.
export function normalizeKeys(keys: string): string | null {
  const text = keys.trim().toLowerCase();
  if (!text) return null;
  // A last "+" after a separator is the plus key itself.
  const plus = text.endsWith('++') || text === '+';
  const parts = (plus ? text.slice(0, -1) : text).split('+').filter(Boolean);
  const key = plus ? '+' : parts.pop();
  if (!key) return null;
  const mods = new Set(parts);
  if ([...mods].some((m) => !(modifierOrder as readonly string[]).includes(m))) return null;
  return [...modifierOrder.filter((m) => mods.has(m)), key].join('+');
}

function split(combo: string): { mods: Set<string>; key: string } {
  const plus = combo.endsWith('++') || combo === '+';
  const parts = (plus ? combo.slice(0, -1) : combo).split('+').filter(Boolean);
  const key = plus ? '+' : (parts.pop() ?? '');
  return { mods: new Set(parts), key };
}

export const isFunctionKey = (key: string) => /^f([1-9]|1[0-9]|2[0-4])$/.test(key);

// Whether the combination holds Mod, Ctrl or Alt: only those may be chosen as a shortcut, and only those (or a
// function key) run while the focus is in a text field.
export function hasCommandModifier(combo: string): boolean {
  const { mods } = split(combo);
  return mods.has('mod') || mods.has('ctrl') || mods.has('alt');
}

export function runsInTextField(combo: string): boolean {
  return hasCommandModifier(combo) || isFunctionKey(split(combo).key);
}

const keyNames: Record<string, string> = {
  arrowup: '↑',
  arrowdown: '↓',
  arrowleft: '←',
  arrowright: '→',
  enter: 'Enter',
  escape: 'Esc',
  space: 'Space',
  backspace: 'Backspace',
  tab: 'Tab',
};

// The combination as the member reads it: ⌃ ⌥ ⇧ ⌘ on a Mac ("⇧⌘E"), else "Ctrl+Shift+E".
export function displayKeys(combo: string, mac = isMac): string {
  const { mods, key } = split(combo);
  const name = keyNames[key] ?? (key.length === 1 ? key.toUpperCase() : key.replace(/^f(\d+)$/, 'F$1'));
  const symbols: Record<Modifier, string> = mac
    ? { ctrl: '⌃', alt: '⌥', shift: '⇧', mod: '⌘', meta: '' }
    : { ctrl: '', alt: 'Alt', shift: 'Shift', mod: 'Ctrl', meta: 'Win' };
  // Elsewhere the control key comes first.
  const order: readonly Modifier[] = mac ? ['ctrl', 'alt', 'shift', 'mod'] : ['mod', 'alt', 'shift', 'meta'];
  const held = order.filter((m) => mods.has(m)).map((m) => symbols[m]);
  return mac ? [...held, name].join('') : [...held, name].join('+');
}

const reserved = new Set(
  ['mod+enter', 'shift+mod+z', ...'123456789acvxzqhm'.split('').map((k) => `mod+${k}`)].map((k) => normalizeKeys(k)!),
);

export const isReserved = (combo: string) => reserved.has(combo);
