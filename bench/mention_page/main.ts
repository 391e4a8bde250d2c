// The mention typeahead in the page: a query typed one key at a time over a checkout of `n` paths (with their
// folders), each keystroke ranked by the composer's scoring, against `filter` with `includes` over the same list.
import { rankMentions, withFolders } from '../../ui/src/app/discussions/mentions';

const words = ['src', 'app', 'lib', 'components', 'features', 'discussions', 'composer', 'drafts', 'tests', 'page', 'util', 'index', 'store', 'views', 'styles'];

function checkout(n: number): string[] {
  const files: string[] = [];
  let seed = 7;
  const next = () => (seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648;
  while (files.length < n) {
    const depth = 1 + Math.floor(next() * 4);
    const parts = Array.from({ length: depth }, () => words[Math.floor(next() * words.length)]!);
    files.push(`${parts.join('/')}/${words[Math.floor(next() * words.length)]}-${files.length}.ts`);
  }
  return withFolders(files);
}

const query = 'compdraft';

function run(n: number, plainFirst: boolean) {
  const paths = checkout(n);
  const keys = Array.from({ length: query.length }, (_, i) => query.slice(0, i + 1));
  const ranked = () => {
    const t0 = performance.now();
    let kept = 0;
    for (const q of keys) kept += rankMentions(q, paths).length;
    return { ms: (performance.now() - t0) / keys.length, kept };
  };
  const plain = () => {
    const t0 = performance.now();
    let kept = 0;
    for (const q of keys) kept += paths.filter((p) => p.toLowerCase().includes(q)).slice(0, 50).length;
    return { ms: (performance.now() - t0) / keys.length, kept };
  };
  const a = plainFirst ? plain() : ranked();
  const b = plainFirst ? ranked() : plain();
  const [r, p] = plainFirst ? [b, a] : [a, b];
  return { paths: paths.length, ranked: r.ms, plain: p.ms, kept: r.kept };
}

(window as unknown as { __mentions: unknown }).__mentions = { run };
