// The discussion view in the page: the latest 30 turns of a 2,000-turn transcript rendered by the view (turns,
// step runs, markdown sanitised), against the same texts written as plain paragraphs into a DOM list, in the same run.
import { createElement } from 'react';
import { flushSync } from 'react-dom';
import { createRoot } from 'react-dom/client';

import type { Block } from '../../ui/src/app/discussions/blocks';
import { replay, replayTarget } from '../../ui/src/app/discussions/follow';
import type { Discussion } from '../../ui/src/app/discussions/records';
import { Transcript } from '../../ui/src/features/discussions/Transcript';

const record: Discussion = {
  id: 'd_bench',
  title: 'Bench',
  project: 'demo',
  branch: 'main',
  status: 'done',
  updatedAt: 0,
  settledAt: 0,
  changes: [],
  live: { allowed: [], loaded: true, host: { queue: [] } },
};

const answer = (turn: number, run: number) =>
  [
    `Turn ${turn} (run ${run}): I changed **the page** and ran the tests; see [the guide](https://example.com/${turn}).`,
    '',
    '| File | Added | Removed |',
    '|---|---:|---:|',
    `| src/page${turn}.ts | ${turn % 7} | ${turn % 3} |`,
    '',
    '```sh',
    'npm test',
    '```',
    '',
    `- the heading of step ${turn}`,
    '- the toggle',
  ].join('\n');

// `turns` turns of a message, a thought, two tools and a markdown answer; texts differ per run.
function transcript(turns: number, run: number): string[] {
  const lines: string[] = [];
  const at = (i: number) => new Date(Date.UTC(2026, 11, 16, 8) + i * 50).toISOString();
  const add = (kind: string, more: Record<string, unknown>) => lines.push(JSON.stringify({ sequence: lines.length + 1, time: at(lines.length), kind, ...more }));
  for (let t = 1; t <= turns; t++) {
    add('message_sent', { text: `Change step ${t} of the plan (run ${run}).`, message_id: `m${t}`, delivery: 'now' });
    add('turn_started', {});
    add('thinking', { text: `Step ${t} touches the page.` });
    add('tool_started', { tool: 'Read', tool_call: `r${t}`, input: JSON.stringify({ file_path: `/home/dev/demo/src/page${t}.ts` }) });
    add('tool_finished', { tool_call: `r${t}`, output: 'export const page = 1;' });
    add('tool_started', { tool: 'Bash', tool_call: `b${t}`, input: JSON.stringify({ command: 'npm test' }) });
    add('tool_finished', { tool_call: `b${t}`, output: 'ok 1 - all tests passed\n'.repeat(5) });
    add('text', { text: answer(t, run) });
    add('turn_ended', { reason: 'completed' });
  }
  return lines;
}

function blocksOf(run: number): Block[] {
  const target = replayTarget(record);
  replay(target, transcript(2000, run));
  return target.list;
}

// The texts the view shows of the latest 30 turns: each message and answer.
function latestTexts(blocks: Block[]): string[] {
  const texts: string[] = [];
  let turns = 0;
  for (let i = blocks.length - 1; i >= 0 && turns < 30; i--) {
    const b = blocks[i]!;
    if (b.type === 'text') texts.unshift(b.text);
    if (b.type === 'user') {
      texts.unshift(b.text);
      turns++;
    }
  }
  return texts;
}

// Waits for the view's whole window to be drawn (it draws the turns in sight first, the rest after the first paint).
function settled(host: HTMLElement): Promise<number> {
  return new Promise((resolve) => {
    const done = () => host.querySelector('[data-settled]') !== null;
    if (done()) return resolve(performance.now());
    const watch = new MutationObserver(() => {
      if (!done()) return;
      watch.disconnect();
      resolve(performance.now());
    });
    watch.observe(host, { subtree: true, attributes: true, attributeFilter: ['data-settled'] });
  });
}

async function run(index: number, viewFirst: boolean) {
  const blocks = blocksOf(index);
  const texts = latestTexts(blocks);
  const view = async () => {
    // Bounded as the chat view bounds it: a column whose transcript takes the height left.
    const host = document.createElement('div');
    host.style.height = '800px';
    host.style.display = 'flex';
    host.style.flexDirection = 'column';
    document.body.appendChild(host);
    const root = createRoot(host);
    const t0 = performance.now();
    flushSync(() => root.render(createElement(Transcript, { d: record, blocks })));
    void host.offsetHeight;
    const ms = performance.now() - t0;
    const turns = host.querySelectorAll('[data-testid=turn]').length;
    const drawn = host.querySelectorAll('[data-testid=turn]:not([data-waiting])').length;
    // A turn not drawn yet must be out of sight: above the transcript's top.
    const sight = host.querySelector<HTMLElement>('[data-testid=transcript]')!.getBoundingClientRect();
    for (const t of host.querySelectorAll<HTMLElement>('[data-testid=turn][data-waiting]'))
      if (t.getBoundingClientRect().bottom > sight.top) throw new Error(`turn ${t.dataset.turn} is in sight and not drawn`);
    // The rest of the window, drawn after the first paint: the time until all of it is drawn.
    const whole = (await settled(host)) - t0;
    root.unmount();
    host.remove();
    if (turns !== 30) throw new Error(`rendered ${turns} turns`);
    return { ms, drawn, whole };
  };
  const plain = () => {
    const list = document.createElement('ul');
    document.body.appendChild(list);
    const t0 = performance.now();
    for (const text of texts) {
      const p = document.createElement('p');
      p.textContent = text;
      list.appendChild(p);
    }
    void list.offsetHeight;
    const ms = performance.now() - t0;
    list.remove();
    return ms;
  };
  if (viewFirst) {
    const v = await view();
    return { ...v, plain: plain(), blocks: blocks.length };
  }
  const p = plain();
  return { ...(await view()), plain: p, blocks: blocks.length };
}

Object.assign(window, { __view: { run } });
