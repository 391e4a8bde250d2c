// The layer rule of the interface: a folder imports only from folders above it, and a feature never from another
// feature.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { dirname, join, relative, resolve } from 'node:path';

import { expect, it } from 'vitest';

const src = dirname(new URL(import.meta.url).pathname);
const order = ['base', 'core', 'api', 'telemetry', 'state', 'ui-kit', 'app', 'features'];

function files(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const p = join(dir, name);
    return statSync(p).isDirectory() ? files(p) : /\.tsx?$/.test(name) && !/\.test\.tsx?$/.test(name) ? [p] : [];
  });
}

function layerOf(path: string): { layer: number; feature?: string } | null {
  const [top, feature] = relative(src, path).split('/');
  const layer = order.indexOf(top ?? '');
  return layer < 0 ? null : { layer, feature: top === 'features' ? feature : undefined };
}

it('imports follow the layers', () => {
  const broken: string[] = [];
  for (const file of files(src)) {
    const from = layerOf(file);
    if (!from) continue;
    for (const m of readFileSync(file, 'utf8').matchAll(/from '(\.[^']+)'/g)) {
      const to = layerOf(resolve(dirname(file), m[1]!));
      if (!to) continue;
      const sameFeature = from.feature === to.feature;
      if (to.layer > from.layer || (to.feature && from.feature && !sameFeature && to.layer === from.layer))
        broken.push(`${relative(src, file)} -> ${m[1]}`);
    }
  }
  expect(broken).toEqual([]);
});
