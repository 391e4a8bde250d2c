// The layer rule of the interface: a folder imports only from folders above it in `order`; the shell (app/) never
// imports a feature; only the composition root (main.tsx) imports a feature, and only its index.ts; a feature never
// imports another feature. What two features share moves up to state/, app/ or ui-kit/.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { dirname, join, relative, resolve } from 'node:path';

import { describe, expect, it } from 'vitest';

const src = dirname(new URL(import.meta.url).pathname);
const order = ['base', 'core', 'api', 'telemetry', 'state', 'ui-kit', 'app', 'features'];
const root = 'main.tsx';

function files(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const p = join(dir, name);
    return statSync(p).isDirectory() ? files(p) : /\.tsx?$/.test(name) && !/\.test\.tsx?$/.test(name) ? [p] : [];
  });
}

// Relative specifiers of static imports and re-exports, side-effect imports and `import()`, in either quote.
const specifier = /(?:\bfrom\s*|\bimport\s*\(\s*|\bimport\s+)(['"])(\.{1,2}\/[^'"]*)\1/g;

type Place = { layer: number; feature?: string; rest: string };

function placeOf(path: string): Place | null {
  const [top, feature, ...rest] = path.split('/');
  const layer = order.indexOf(top ?? '');
  if (layer < 0) return null;
  return top === 'features' ? { layer, feature, rest: rest.join('/') } : { layer, rest: '' };
}

const isIndex = (rest: string) => /^(index(\.tsx?)?)?$/.test(rest);

// Each import that breaks the rule, as "importer -> specifier". Paths are relative to src/.
function brokenImports(sources: readonly { path: string; text: string }[]): string[] {
  const broken: string[] = [];
  for (const { path, text } of sources) {
    const from = placeOf(path);
    for (const m of text.matchAll(specifier)) {
      const target = relative(src, resolve(src, dirname(path), m[2]!));
      const to = placeOf(target);
      if (!to) continue;
      const line = `${path} -> ${m[2]}`;
      if (to.feature !== undefined) {
        const allowed = path === root ? isIndex(to.rest) : from?.feature === to.feature;
        if (!allowed) broken.push(line);
      } else if (from && to.layer > from.layer) broken.push(line);
    }
  }
  return broken;
}

it('imports follow the layers', () => {
  const sources = files(src).map((p) => ({ path: relative(src, p), text: readFileSync(p, 'utf8') }));
  expect(sources.some((s) => s.path === root)).toBe(true);
  expect(brokenImports(sources)).toEqual([]);
});

describe('the check', () => {
  const feature = "import { x } from './state';\nexport {};";
  it.each([
    ['app/shell/Shell.tsx', "import { WorkstationPage } from '../../features/workstation/WorkstationPage';"],
    ['app/shell/Shell.tsx', 'const page = await import("../../features/workstation/WorkstationPage");'],
    ['app/shell/Shell.tsx', "import '../../features/workstation/index';"],
    ['features/tasks/board.ts', "import { connectionStore } from '../workstation/connection';"],
    ['features/tasks/board.ts', 'export { workstationTexts } from "../workstation/texts";'],
    ['main.tsx', "import { attach } from './features/workstation/connection';"],
    ['ui-kit/Button.tsx', "import { texts } from '../app/session/texts';"],
    ['core/call.ts', "const routes = import('../api/routes');"],
  ])('refuses %s: %s', (path, text) => {
    expect(brokenImports([{ path, text }])).toEqual([`${path} -> ${/(['"])(\..*?)\1/.exec(text)![2]}`]);
  });

  it('lets a feature import its own files and everything below, and main.tsx each index', () => {
    expect(
      brokenImports([
        { path: 'features/tasks/board.ts', text: feature + "\nimport { queries } from '../../api/queries';" },
        { path: 'features/tasks/Board.tsx', text: "import styles from './Board.module.css';\nimport { x } from './board';" },
        { path: 'main.tsx', text: "import './features/tasks/index';\nimport \"./features/workstation\";" },
        { path: 'app/shell/Shell.tsx', text: "import { contributions } from '../contributions';" },
      ]),
    ).toEqual([]);
  });
});
