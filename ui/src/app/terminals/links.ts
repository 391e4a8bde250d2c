// Links in terminal output, followed only with Ctrl (Cmd on macOS) held: web links (a local address opens the
// workspace's preview on its port, other https links open as links, anything else is refused) and file paths of the
// checkout, opened at their line.

export type LinkToken = { start: number; end: number; text: string };

const webPattern = /\bhttps?:\/\/[^\s"'<>`]+/g;
// Trailing punctuation belongs to the sentence, not the link.
const trailing = /[.,;:!?)\]}]+$/;

export function webLinks(line: string): LinkToken[] {
  return [...line.matchAll(webPattern)].map((m) => {
    const text = m[0].replace(trailing, '');
    return { start: m.index, end: m.index + text.length, text };
  });
}

const localHosts = new Set(['localhost', '127.0.0.1', '0.0.0.0', '[::1]']);

export type WebAction = { kind: 'preview'; port: number } | { kind: 'open'; url: string } | { kind: 'refused' };

export function webAction(text: string): WebAction {
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    return { kind: 'refused' };
  }
  const web = url.protocol === 'http:' || url.protocol === 'https:';
  if (web && localHosts.has(url.hostname)) return { kind: 'preview', port: Number(url.port || (url.protocol === 'https:' ? 443 : 80)) };
  return url.protocol === 'https:' ? { kind: 'open', url: url.href } : { kind: 'refused' };
}

const filePattern = /(?<![A-Za-z0-9_@./-])(?:\.{1,2}\/)?(?:[A-Za-z0-9_@.-]+\/)*[A-Za-z0-9_@-][A-Za-z0-9_@.-]*\.[A-Za-z0-9]+(?::\d+){0,2}/g;

export function fileTokens(line: string): LinkToken[] {
  const links = webLinks(line);
  return [...line.matchAll(filePattern)]
    .filter((m) => !links.some((l) => m.index < l.end && m.index + m[0].length > l.start))
    .map((m) => ({ start: m.index, end: m.index + m[0].length, text: m[0] }));
}

function normalise(parts: string[]): string[] | null {
  const out: string[] = [];
  for (const p of parts) {
    if (p === '' || p === '.') continue;
    if (p === '..') {
      if (out.length === 0) return null;
      out.pop();
    } else out.push(p);
  }
  return out;
}

// The checkout file a token names, with its line: the path taken from the shell's folder, made relative to the
// checkout's, must be a listed file, or else the only listed file ending with "/" and the path.
export function fileTarget(token: string, where: { checkout: string; cwd: string | null; files: readonly string[] }): { path: string; line: number | null } | null {
  const [path, line] = token.split(':') as [string, string | undefined];
  const base = where.cwd && (where.cwd === where.checkout || where.cwd.startsWith(`${where.checkout}/`)) ? where.cwd.slice(where.checkout.length) : '';
  const parts = normalise([...base.split('/'), ...path.split('/')]);
  const lineNumber = line ? Number(line) : null;
  if (parts) {
    const relative = parts.join('/');
    if (where.files.includes(relative)) return { path: relative, line: lineNumber };
  }
  const bare = path.replace(/^\.\//, '');
  const ending = where.files.filter((f) => f.endsWith(`/${bare}`));
  return ending.length === 1 ? { path: ending[0]!, line: lineNumber } : null;
}
