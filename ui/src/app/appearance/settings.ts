// The appearance settings: one object saved as "quarn:appearance", each field read on its own so that one bad
// value falls back to its default and keeps the others.
import { z } from 'zod';

import { isMac } from '../../core/window-kind';
import { readJson, readText, storageKeys, writeText } from '../../state/storage-keys';
import { glassTones, monoFonts, themeById, uiFonts } from './themes';

export const zoomSteps = [80, 90, 100, 110, 125, 150] as const;
export const fontSizes = [12.5, 13.5, 14.5, 15.5] as const;
export const themeResetMarker = 'quarn-default-2026-11';

const bool = (fallback: boolean) => z.boolean().catch(fallback).default(fallback);
const oneOf = <const T extends readonly [string, ...string[]]>(values: T, fallback: T[number]) =>
  z.enum(values).catch(fallback).default(fallback);
const listed = <T extends number>(values: readonly T[], fallback: T) =>
  z
    .number()
    .refine((v): v is T => (values as readonly number[]).includes(v))
    .catch(fallback)
    .default(fallback) as unknown as z.ZodType<T, z.ZodTypeDef, unknown>;
const int = (min: number, max: number, fallback: number) =>
  z.number().int().min(min).max(max).catch(fallback).default(fallback);

const keys = <T extends object>(o: T) => Object.keys(o) as [keyof T & string, ...(keyof T & string)[]];

export const appearanceSchema = z.object({
  theme: z.string().default('quarn'),
  fontSize: listed(fontSizes, 13.5),
  uiFont: oneOf(keys(uiFonts), 'schibsted'),
  monoFont: oneOf(keys(monoFonts), 'commit'),
  transparencyPercent: int(0, 100, 25),
  glassTone: oneOf(keys(glassTones), 'neutral'),
  showHomeArt: bool(true),
  iconStyle: oneOf(['cells', 'traces'], 'traces'),
  isMotionOn: bool(isMac),
  isSessionBranchShown: bool(true),
  softDark: bool(false),
  appZoom: listed(zoomSteps, 100),
  showsSidebarDiffs: bool(false),
  sidebarSide: oneOf(['left', 'right'], 'left'),
  sidebarGrouping: oneOf(['none', 'status', 'stage', 'project'], 'project'),
  showsSessionPullRequests: bool(true),
  showsSessionPreviews: bool(true),
  showsSessionDelegates: bool(true),
  accessibleColors: oneOf(['theme', 'blue-orange'], 'theme'),
  codeTheme: oneOf(['theme', 'cool', 'warm'], 'theme'),
  codeLigatures: bool(true),
  markdownStyle: oneOf(['default', 'compact', 'reading'], 'default'),
  terminalFont: z.string().max(100).catch('').default(''),
  terminalFontSize: int(10, 24, 13),
});

export type Appearance = z.infer<typeof appearanceSchema>;

export const defaultAppearance: Appearance = appearanceSchema.parse({});

// A stored value: anything that isn't an object gives the defaults; a theme that isn't one falls back by the
// stored `mode` (an older field).
export function readAppearance(stored: unknown): Appearance {
  const record = stored && typeof stored === 'object' && !Array.isArray(stored) ? (stored as Record<string, unknown>) : {};
  const read = appearanceSchema.parse(record);
  if (!themeById(read.theme)) read.theme = record.mode === 'light' ? 'quarn-light' : 'quarn';
  return read;
}

// Loading: the stored settings, then the one-time reset of the theme to the default unless already done.
export function loadAppearance(): Appearance {
  const read = readAppearance(readJson(storageKeys.appearance));
  if (readText(storageKeys.themeReset) !== themeResetMarker) {
    read.theme = defaultAppearance.theme;
    writeText(storageKeys.themeReset, themeResetMarker);
  }
  return read;
}

// Mod with "=", "+" or "-" steps the zoom along the list, Mod with "0" resets it; null: not a zoom key.
export function zoomAfterKey(
  zoom: number,
  e: { key: string; metaKey: boolean; ctrlKey: boolean; altKey: boolean; defaultPrevented?: boolean },
  mac = isMac,
): (typeof zoomSteps)[number] | null {
  if (e.defaultPrevented || e.altKey || !(mac ? e.metaKey : e.ctrlKey)) return null;
  const at = zoomSteps.indexOf(zoom as (typeof zoomSteps)[number]);
  const here = at < 0 ? zoomSteps.indexOf(100) : at;
  if (e.key === '=' || e.key === '+') return zoomSteps[Math.min(here + 1, zoomSteps.length - 1)]!;
  if (e.key === '-') return zoomSteps[Math.max(here - 1, 0)]!;
  if (e.key === '0') return 100;
  return null;
}

export const zoomHint = () => `${isMac ? '⌘' : 'Ctrl'} with +, − or 0 to reset`;
