// Telemetry areas: lowercased, "-" made "_", and "other" for anything that still isn't a plain word.
export function normaliseArea(area: string): string {
  const a = area.toLowerCase().replaceAll('-', '_');
  return /^[a-z][a-z0-9_]{0,39}$/.test(a) ? a : 'other';
}
