// The appearance benchmark's page: the interface's own appearance code, bundled as the app's is, driven through
// `window.__appearance`.
import { appearanceLook, applyAppearance } from '../../ui/src/app/appearance/apply';
import { defaultAppearance } from '../../ui/src/app/appearance/settings';
import { themes } from '../../ui/src/app/appearance/themes';

const root = document.documentElement;
// A style read forces the browser to take the new style in, so both paths pay for what they wrote.
const settle = () => getComputedStyle(root).getPropertyValue('--color-ink');

function time(fn: () => void, runs: number): number {
  const start = performance.now();
  for (let i = 0; i < runs; i++) fn();
  return (performance.now() - start) / runs;
}

declare global {
  interface Window {
    __appearance: { benchmark: (runs: number) => { theme: string; apply: number; write: number }[] };
  }
}

window.__appearance = {
  benchmark(runs) {
    // Each run goes from another theme to this one, so the browser has a new style to take in every time.
    return themes.map((theme, i) => {
      const other = themes[(i + 1) % themes.length]!;
      const settings = { ...defaultAppearance, theme: theme.id };
      const away = { ...defaultAppearance, theme: other.id };
      const saved = appearanceLook(settings).css;
      const savedAway = appearanceLook(away).css;
      let apply = 0;
      let write = 0;
      for (let r = 0; r < runs; r++) {
        root.setAttribute('style', savedAway);
        settle();
        apply += time(() => {
          applyAppearance(settings, root);
          settle();
        }, 1);
        root.setAttribute('style', savedAway);
        settle();
        write += time(() => {
          root.setAttribute('style', saved);
          settle();
        }, 1);
      }
      const compute = time(() => void appearanceLook(settings), runs);
      return { theme: theme.id, apply: apply / runs, write: write / runs, compute };
    });
  },
};
