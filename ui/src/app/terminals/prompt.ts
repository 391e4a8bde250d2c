// Whether a command run's last line asks the member for input, which a run can't give: the run shows a note.
const asks: readonly RegExp[] = [
  /\[y\/n\]/i,
  /\(y\/n\)/i,
  /\(yes\/no\)/i,
  /\(y\)\s*$/i,
  /proceed\?(\s*\([^)]*\))?\s*$/i,
  /(password|passphrase)[^:]*:\s*$/i,
  /press (enter|any key)/i,
];

export function asksForInput(line: string | null): boolean {
  return line !== null && asks.some((pattern) => pattern.test(line));
}
