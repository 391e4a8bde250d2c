// Transcripts as the session host sends them (one JSON event a line), for the checks on the fake core.
const base = Date.parse('2026-12-16T09:00:00Z');

export function writer() {
  let sequence = 0;
  let at = base;
  const lines = [];
  const add = (kind, fields = {}) => {
    at += 500;
    lines.push(JSON.stringify({ sequence: ++sequence, time: new Date(at).toISOString(), kind, ...fields }));
  };
  let tool = 0;
  const w = {
    lines,
    add,
    message: (text, extra = {}) => add('message_sent', { text, message_id: `m_${sequence + 1}`, delivery: 'now', ...extra }),
    start: () => add('turn_started'),
    say: (text) => add('text', { text }),
    think: (text) => add('thinking', { text }),
    tool: (name, input, output, extra = {}) => {
      const id = `tc_${++tool}`;
      add('tool_started', { tool_call: id, tool: name, input: JSON.stringify(input) });
      add('tool_finished', { tool_call: id, ...(output !== undefined ? { output } : {}), ...extra });
      return id;
    },
    end: (fields = { reason: 'completed' }) => add('turn_ended', fields),
    turn: (message, answer) => {
      w.message(message);
      w.start();
      w.say(answer);
      w.end();
    },
  };
  return w;
}

// A transcript of `n` turns, each a question and a short answer.
export function longTranscript(n) {
  const w = writer();
  for (let i = 1; i <= n; i++) w.turn(`Question number ${i}`, `Answer number ${i}: the word is ${i % 2 ? 'odd' : 'even'}.`);
  return w.lines;
}

const numbered = (n) => Array.from({ length: n }, (_, i) => `line ${i + 1}`).join('\n');

// Two commands, of 10 and of 11 lines of output.
export function outputTranscript() {
  const w = writer();
  w.message('count some lines');
  w.start();
  w.tool('Bash', { command: 'seq 10' }, numbered(10));
  w.tool('Bash', { command: 'seq 11' }, numbered(11));
  w.say('Both ran.');
  w.end();
  return w.lines;
}

// Everything an agent steered by a repository could try, in every place the transcript renders markdown.
export const hostileMarkdown = [
  'Look at this <img src="x" onerror="window.__hostile = 1">',
  '',
  '[click me](javascript:window.__hostile=2) and <a href="#" onclick="window.__hostile=3">raw</a>',
  '',
  '<form action="https://evil.example/"><input name="q"><button>Submit</button></form>',
  '',
  '<iframe src="https://evil.example/"></iframe><style>body { display: none }</style>',
  '',
  '<div style="position:fixed;inset:0" onmouseover="window.__hostile=4">Continue</div>',
  '',
  '<svg onload="window.__hostile=7"><circle r="5"/></svg><meta http-equiv="refresh" content="0;url=https://evil.example/">',
  '',
  '![tracker](https://evil.example/pixel.png) ![dot](data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==)',
  '',
  '[the project page](https://example.com/hostile-link)',
  '',
  '```mermaid',
  'graph TD; A["<img src=x onerror=window.__hostile=5>"] --> B',
  '```',
  '',
  '$$\\href{javascript:window.__hostile=6}{click}$$',
].join('\n');

export function hostileTranscript() {
  const w = writer();
  w.message(`Please review <b onmouseover="window.__hostile=8">this</b>`);
  w.start();
  w.think(hostileMarkdown);
  w.tool('Task', { description: 'look around', prompt: hostileMarkdown });
  w.tool('ExitPlanMode', { plan: hostileMarkdown });
  w.tool('mcp__quarn_delegate__delegate_start', { title: 'helper', goal: hostileMarkdown });
  w.say(hostileMarkdown);
  w.end();
  return w.lines;
}

// A subagent with steps of its own, then enough turns below it that its card is out of sight at the end.
export function subagentTranscript() {
  const w = writer();
  w.message('find the storage helpers');
  w.start();
  const task = w.tool('Task', { description: 'Find the storage helpers', prompt: 'Find where the page **stores** its settings.', subagent_type: 'Explore' }, 'Found one.');
  const step = (kind, more) => w.add('subagent_step', { subagent_tool_call: task, step: kind, ...more });
  step('text', { text: 'Looking for the storage helpers.' });
  step('tool_started', { tool: 'Grep', tool_call: 'sa_1', input: JSON.stringify({ pattern: 'localStorage' }) });
  step('tool_finished', { tool_call: 'sa_1', output: "src/page.js:7: localStorage.getItem('theme')" });
  w.add('background_agents', {
    background_agents: [],
    finished_background_agents: [{ id: 'sub_1', name: 'Explore', description: 'Find the storage helpers', state: 'completed', tool_call: task, summary: 'One helper.' }],
  });
  w.say('It keeps its settings in `localStorage`.');
  w.end();
  for (let i = 2; i <= 12; i++) w.turn(`Question number ${i}`, `Answer number ${i}.\n\n${'A longer paragraph of the answer. '.repeat(20)}`);
  return w.lines;
}
