// The transcript replay in the page: lines of a long transcript read and replayed through the reducer, against
// JSON.parse of the same lines, in the same run.
import { replay, replayTarget } from '../../ui/src/app/discussions/follow';
import type { Discussion } from '../../ui/src/app/discussions/records';

const record: Discussion = {
  id: 'd_bench',
  title: 'Bench',
  project: 'demo',
  branch: 'main',
  status: 'done',
  updatedAt: 0,
  settledAt: 0,
  changes: [],
  live: { allowed: [], loaded: false, host: { queue: [] } },
};

// A transcript of `n` events in turns: a message, the host's states, streamed text, tool calls and a turn's end.
function transcript(n: number): string[] {
  const lines: string[] = [];
  let turn = 0;
  const at = (i: number) => new Date(Date.UTC(2026, 11, 16, 8) + i * 50).toISOString();
  const add = (kind: string, more: Record<string, unknown>) => lines.push(JSON.stringify({ sequence: lines.length + 1, time: at(lines.length), kind, ...more }));
  while (lines.length < n) {
    turn++;
    add('message_sent', { text: `Change step ${turn} of the plan and run the tests.`, message_id: `m${turn}`, delivery: 'now' });
    add('state_changed', { state: 'working' });
    add('turn_started', {});
    for (let i = 0; i < 12; i++) add('text_delta', { text: `Looking at part ${i} of the change, which touches the page. ` });
    add('text', { text: 'Reading the file first.' });
    for (let k = 0; k < 3; k++) {
      const call = `tc_${turn}_${k}`;
      add('tool_started', { tool: 'Edit', tool_call: call, input: JSON.stringify({ file_path: `/home/dev/demo/src/file${k}.ts`, old_string: 'const a = 1;\nconst b = 2;', new_string: 'const a = 3;\nconst b = 4;\nconst c = 5;' }) });
      add('tool_finished', { tool_call: call, output: 'The file was edited.' });
    }
    add('tool_started', { tool: 'Bash', tool_call: `tb_${turn}`, input: JSON.stringify({ command: 'npm test' }) });
    add('tool_finished', { tool_call: `tb_${turn}`, output: 'ok 1 - all tests passed\n'.repeat(20) });
    add('token_usage', { token_usage: { input_tokens: 1000, output_tokens: 200, cache_read_tokens: 50, cache_write_tokens: 10, reasoning_tokens: 5 } });
    add('turn_ended', { reason: 'completed', agent_turn: `t${turn}` });
    add('state_changed', { state: 'idle' });
  }
  return lines.slice(0, n);
}

function run(n: number, parseFirst: boolean) {
  const lines = transcript(n);
  const parse = () => {
    const t0 = performance.now();
    let kept = 0;
    for (const l of lines) if ((JSON.parse(l) as { kind?: string }).kind) kept++;
    if (kept !== lines.length) throw new Error('lines lost');
    return performance.now() - t0;
  };
  const reduce = () => {
    const target = replayTarget(record);
    const t0 = performance.now();
    replay(target, lines);
    const ms = performance.now() - t0;
    if (target.highest !== lines.length) throw new Error(`replayed to ${target.highest}`);
    return { ms, blocks: target.list.length };
  };
  if (parseFirst) {
    const parsed = parse();
    return { parsed, ...reduce() };
  }
  const reduced = reduce();
  return { parsed: parse(), ...reduced };
}

Object.assign(window, { __transcript: { run } });
