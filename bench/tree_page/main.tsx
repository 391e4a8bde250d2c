// The explorer's file tree in the page: a listing of `n` paths drawn, then scrolled a few rows per frame; the frame
// times (from one animation frame to the next) and the time to the first drawn frame.
import { createRoot } from 'react-dom/client';

import { Tree } from '../../ui/src/features/explorer/FilesTab';
import { treeRows } from '../../ui/src/features/explorer/tree';

function listing(n: number): string[] {
  const paths: string[] = [];
  for (let i = 0; paths.length < n; i++) paths.push(`src/module${Math.floor(i / 50)}/part${Math.floor(i / 10) % 5}/file${i}.ts`);
  return paths;
}

const frame = () => new Promise<number>((r) => requestAnimationFrame((t) => r(t)));

async function run(n: number, frames: number) {
  const host = document.getElementById('root')!;
  host.innerHTML = '';
  const mount = document.createElement('div');
  mount.style.cssText = 'display:flex;flex-direction:column;height:640px';
  host.appendChild(mount);
  const paths = listing(n);
  const folders = new Set(paths.flatMap((p) => p.split('/').slice(0, -1).map((_, i, a) => a.slice(0, i + 1).join('/'))));
  const root = createRoot(mount);
  const start = performance.now();
  root.render(<Tree rows={treeRows(paths, [], '', folders)} opened={null} onOpen={() => {}} onMenu={() => {}} />);
  await frame();
  await frame();
  const drawnMs = performance.now() - start;
  const box = mount.querySelector<HTMLElement>('[data-testid=file-tree]')!;
  box.style.maxHeight = 'none';
  box.style.height = '640px';
  const times: number[] = [];
  let last = await frame();
  for (let i = 0; i < frames; i++) {
    box.scrollTop += 84;
    box.dispatchEvent(new Event('scroll'));
    const now = await frame();
    times.push(now - last);
    last = now;
  }
  root.unmount();
  times.sort((a, b) => a - b);
  return { n, rows: Number(box.dataset.rows), drawnMs, p95: times[Math.min(times.length - 1, Math.ceil(times.length * 0.95) - 1)]! };
}

(window as unknown as { __tree: unknown }).__tree = { run };
