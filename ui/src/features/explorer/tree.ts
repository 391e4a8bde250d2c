// The file tree of a checkout: listed paths and empty created folders, filtered, split at "/", folders first then
// names in numeric-aware order, flattened into the rows the list shows.
export type Row = { path: string; name: string; depth: number; folder: boolean; expanded: boolean };

type Node = { name: string; path: string; folders: Map<string, Node>; files: string[] };

const isDigit = (c: number) => c >= 48 && c <= 57;

// Names in numeric-aware order ("file2" before "file10"), ignoring case, then by their exact text. A plain loop:
// a locale collator made drawing a 20,000-path listing several times slower.
export function byName(a: string, b: string): number {
  const x = a.toLowerCase();
  const y = b.toLowerCase();
  let i = 0;
  let j = 0;
  while (i < x.length && j < y.length) {
    const c = x.charCodeAt(i);
    const d = y.charCodeAt(j);
    if (isDigit(c) && isDigit(d)) {
      let i2 = i;
      let j2 = j;
      while (i2 < x.length && isDigit(x.charCodeAt(i2))) i2++;
      while (j2 < y.length && isDigit(y.charCodeAt(j2))) j2++;
      const m = x.slice(i, i2).replace(/^0+(?=\d)/, '');
      const n = y.slice(j, j2).replace(/^0+(?=\d)/, '');
      if (m.length !== n.length) return m.length - n.length;
      if (m !== n) return m < n ? -1 : 1;
      i = i2;
      j = j2;
      continue;
    }
    if (c !== d) return c - d;
    i++;
    j++;
  }
  if (x.length - i !== y.length - j) return x.length - i - (y.length - j);
  return a < b ? -1 : a > b ? 1 : 0;
}

// Created folders (paths ending in "/") stay listed until a listed file lies below them.
export function keptCreatedFolders(created: readonly string[], paths: readonly string[]): string[] {
  return created.filter((f) => !paths.some((p) => p.startsWith(f)));
}

export function ancestors(path: string): string[] {
  const parts = path.split('/');
  return parts.slice(0, -1).map((_, i) => parts.slice(0, i + 1).join('/'));
}

export function treeRows(paths: readonly string[], created: readonly string[], filter: string, expanded: ReadonlySet<string>): Row[] {
  const needle = filter.toLowerCase();
  const root: Node = { name: '', path: '', folders: new Map(), files: [] };
  const folderOf = (parts: string[]) => {
    let node = root;
    for (const part of parts) {
      let next = node.folders.get(part);
      if (!next) node.folders.set(part, (next = { name: part, path: node.path ? `${node.path}/${part}` : part, folders: new Map(), files: [] }));
      node = next;
    }
    return node;
  };
  for (const p of paths) {
    if (needle && !p.toLowerCase().includes(needle)) continue;
    const parts = p.split('/');
    folderOf(parts.slice(0, -1)).files.push(parts[parts.length - 1]!);
  }
  for (const f of keptCreatedFolders(created, paths)) {
    const clean = f.replace(/\/+$/, '');
    if (needle && !clean.toLowerCase().includes(needle)) continue;
    folderOf(clean.split('/'));
  }
  const rows: Row[] = [];
  const walk = (node: Node, depth: number) => {
    for (const name of [...node.folders.keys()].sort(byName)) {
      const f = node.folders.get(name)!;
      const open = needle !== '' || expanded.has(f.path);
      rows.push({ path: f.path, name, depth, folder: true, expanded: open });
      if (open) walk(f, depth + 1);
    }
    for (const name of [...node.files].sort(byName)) rows.push({ path: node.path ? `${node.path}/${name}` : name, name, depth, folder: false, expanded: false });
  };
  walk(root, 0);
  return rows;
}

// The rows a virtual list draws: those in view plus `overscan` on each side, and the focused row wherever it is.
export function visibleRange(count: number, rowPx: number, scrollTop: number, viewPx: number, overscan = 12): { first: number; last: number } {
  const first = Math.max(0, Math.floor(scrollTop / rowPx) - overscan);
  const last = Math.min(count - 1, Math.ceil((scrollTop + viewPx) / rowPx) + overscan);
  return { first, last };
}

// An entry's path as typed in the inline field: leading and trailing "/" removed; an answer of "already exists"
// when the path is listed or listed paths lie below it (no call is made then).
export function entryPath(typed: string): string {
  return typed.trim().replace(/^\/+|\/+$/g, '');
}

export function alreadyExists(path: string, paths: readonly string[], created: readonly string[]): boolean {
  return paths.some((p) => p === path || p.startsWith(path + '/')) || created.some((f) => f === path + '/');
}
