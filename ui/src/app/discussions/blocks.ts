// The display blocks of a transcript, and how a tool call becomes one.
export type Step = { kind: string; running: string; done: string; activity: string; target?: string; detail?: string };
export type DiffLine = { kind: 'add' | 'del'; text: string };

// Something the member pointed the agent at besides the text (a file, a selection), named by its provider.
export type ContextItem = { provider: string; label: string };

export type UserBlock = {
  type: 'user';
  text: string;
  at: number;
  attachments?: { name: string; snapshot?: string }[];
  isSending?: boolean;
  messageId?: string;
  delivery?: 'confirmed' | 'unknown';
  // Why the delivery is unknown: the failure's own sentence.
  deliveryFailure?: string;
  context?: ContextItem[];
  fast?: boolean;
  sentFrom?: unknown;
  requestedBy?: string;
};
export type TextBlock = { type: 'text' | 'thinking'; text: string; isStreaming: boolean };
export type ToolBlock = {
  type: 'tool';
  tool: 'edit' | 'bash' | 'search' | 'agent' | 'read';
  title: string;
  step: Step;
  status: 'running' | 'done' | 'failed';
  toolUseId: string;
  name: string;
  diff?: DiffLine[];
  plan?: { title: string; isDone: boolean; isActive: boolean }[];
  proposedPlan?: string;
  delegateCall?: { verb: string; delegate?: string; title?: string; message?: string };
  brief?: string;
  output?: string;
  path?: string;
  add?: number;
  del?: number;
};
export type Question = {
  id: string;
  header?: string;
  question: string;
  is_secret: boolean;
  options: { label: string; description?: string }[];
  multi_select: boolean;
  allows_free_text: boolean;
};
export type PermissionBlock = {
  type: 'permission';
  requestId: string;
  isQuestion: boolean;
  command: string;
  reason: string;
  toolCall?: string;
  rule?: string;
  questions: Question[];
  resolved?: 'allowed' | 'denied' | 'dropped';
  answer?: string;
  answered?: { label: string; answer: string }[];
};
export type FailureBlock = {
  type: 'failure';
  failure: { cause: string; reason?: string; raw?: string };
};
export type NoticeBlock = { type: 'notice'; text: string };
export type TurnEndBlock = {
  type: 'turn_end';
  durationMs: number;
  at: number;
  isStopped: boolean;
  forkPoint?: number;
  sequence: number;
};
export type Block =
  | UserBlock
  | TextBlock
  | ToolBlock
  | PermissionBlock
  | FailureBlock
  | NoticeBlock
  | { type: 'compacted' }
  | TurnEndBlock;

const lower = (s: string) => s.toLowerCase();
const editTools = ['edit', 'multiedit', 'write', 'notebookedit', 'apply_patch', 'file_change'];
const bashTools = ['bash', 'bashoutput', 'command_execution', 'shell'];
const searchTools = ['grep', 'glob', 'websearch', 'webfetch', 'ls', 'list'];
const agentTools = ['task', 'agent'];

export function toolClass(name: string): ToolBlock['tool'] {
  const n = lower(name);
  if (editTools.includes(n)) return 'edit';
  if (bashTools.includes(n)) return 'bash';
  if (searchTools.includes(n)) return 'search';
  if (agentTools.includes(n)) return 'agent';
  return 'read';
}

export type ToolInput = Record<string, unknown>;
const text = (v: unknown): string | undefined => (typeof v === 'string' ? v : undefined);
const firstLine = (v: unknown): string | undefined => text(v)?.split('\n')[0];

export function shownPath(input: ToolInput): string | undefined {
  const path = text(input.file_path) ?? text(input.notebook_path) ?? text(input.path);
  return path?.startsWith('/home/dev/') ? `~/${path.slice('/home/dev/'.length)}` : path;
}

const imageFile = /\.(png|jpe?g|gif|webp|bmp|ico|avif|svg|heic)$/i;

export function stepOf(name: string, input: ToolInput | null): Step {
  const i = input ?? {};
  const path = shownPath(i);
  const s = (kind: string, running: string, done: string, activity: string, target?: string, detail?: string): Step => {
    const step: Step = { kind, running, done, activity };
    if (target) step.target = target;
    if (detail) step.detail = detail;
    return step;
  };
  switch (name) {
    case 'Bash':
      return s('command', 'Running', 'Ran', 'Running command', firstLine(i.command));
    case 'BashOutput':
      return s('command', 'Reading output', 'Read output', 'Reading command output');
    case 'KillShell':
    case 'KillBash':
      return s('command', 'Stopping command', 'Stopped command', 'Stopping command');
    case 'Read':
      return path && imageFile.test(path)
        ? s('image', 'Reading image', 'Read image', 'Reading image', path)
        : s('read', 'Reading', 'Read', 'Reading file', path);
    case 'Write':
      return s('write', 'Writing', 'Wrote', 'Writing file', path);
    case 'Edit':
    case 'MultiEdit':
    case 'NotebookEdit':
      return s('edit', 'Editing', 'Edited', 'Editing file', path);
    case 'apply_patch':
      return s('edit', 'Patching files', 'Patched files', 'Editing files');
    case 'Grep':
      return s('search', 'Searching for', 'Searched for', 'Searching files', text(i.pattern));
    case 'Glob':
      return s('search', 'Searching', 'Searched', 'Searching files', text(i.pattern));
    case 'LS':
      return s('list', 'Listing', 'Listed', 'Listing files', path);
    case 'WebSearch':
      return s('web_search', 'Searching the web for', 'Searched the web for', 'Searching the web', text(i.query));
    case 'WebFetch': {
      let host: string | undefined;
      try {
        host = text(i.url) ? new URL(text(i.url)!).host : undefined;
      } catch {
        host = undefined;
      }
      return s('fetch', 'Fetching', 'Fetched', host ? `Fetching ${host}` : 'Fetching a page', host);
    }
    case 'Task':
    case 'Agent':
      return s(
        'agent',
        'Agent',
        'Agent',
        'Running agent',
        text(i.description) ?? firstLine(i.prompt),
        text(i.model) ?? text(i.subagent_type),
      );
    case 'TodoWrite':
      return s('plan', 'Updating plan', 'Updated plan', 'Updating plan');
    case 'EnterPlanMode':
      return s('plan', 'Entering plan mode', 'Entered plan mode', 'Entering plan mode');
    case 'ExitPlanMode':
      return s('plan', 'Proposing plan', 'Proposed plan', 'Proposing plan');
    case 'AskUserQuestion':
      return s('question', 'Asking', 'Asked', 'Waiting for you');
    case 'Skill':
      return s('tool', 'Using skill', 'Used skill', 'Using skill', text(i.skill));
    case 'ImageGeneration':
      return s('image_generation', 'Generating image', 'Generated image', 'Generating image', firstLine(i.prompt));
  }
  const mcp = /^mcp__([^_]+(?:_[^_]+)*)__(.+)$/.exec(name);
  if (mcp) {
    const target = `${mcp[1]} · ${mcp[2]}`;
    return s('mcp', 'Calling', 'Called', `Calling ${target}`, target);
  }
  return s('tool', name, name, `Running ${name}`);
}

const lines = (v: unknown): string[] => (typeof v === 'string' && v !== '' ? v.split('\n') : []);
// As many as `lines` gives, counted without splitting (the reducer counts every edit's lines).
export function lineCount(v: unknown): number {
  if (typeof v !== 'string' || v === '') return 0;
  let n = 1;
  for (let i = v.indexOf('\n'); i >= 0; i = v.indexOf('\n', i + 1)) n++;
  return n;
}

const delegateVerbs = ['delegate_start', 'delegate_send', 'delegate_answer', 'delegate_stop', 'delegate_merge', 'delegate_read'];

function delegateCall(name: string, i: ToolInput): ToolBlock['delegateCall'] | undefined {
  const prefix = ['mcp__quarn_delegate__', 'quarn_delegate_'].find((p) => name.startsWith(p));
  if (!prefix) return undefined;
  const verb = name.slice(prefix.length);
  if (!delegateVerbs.includes(verb)) return undefined;
  const keep = (v: unknown) => (typeof v === 'string' && v.trim() !== '' ? v : undefined);
  const call: NonNullable<ToolBlock['delegateCall']> = { verb };
  const delegate = keep(i.delegate);
  const title = keep(i.title);
  const message = keep(verb === 'delegate_start' ? i.goal : verb === 'delegate_send' ? i.message : undefined);
  if (delegate) call.delegate = delegate;
  if (title) call.title = title;
  if (message) call.message = message;
  return call;
}

export function toolTitle(name: string, i: ToolInput): string {
  const cls = toolClass(name);
  const path = shownPath(i) ?? '';
  if (cls === 'bash') return firstLine(i.command) || 'command';
  if (name === 'Read') return `Read ${path}`;
  if (name === 'Write') return `Created ${path}`;
  if (cls === 'edit') return `Edited ${path}`;
  if (name === 'Grep') return `Searched for ${text(i.pattern) ?? ''}`;
  if (name === 'Glob') return `Listed ${text(i.pattern) ?? ''}`;
  if (name === 'TodoWrite') return 'Updated the plan';
  return name;
}

export function toolBlock(name: string, toolCall: string, i: ToolInput): ToolBlock {
  const cls = toolClass(name);
  const block: ToolBlock = {
    type: 'tool',
    tool: cls,
    name,
    title: toolTitle(name, i),
    step: stepOf(name, i),
    status: 'running',
    toolUseId: toolCall,
  };
  if (cls === 'edit') {
    const diff: DiffLine[] = [
      ...lines(i.content).map((text) => ({ kind: 'add' as const, text })),
      ...lines(i.old_string).map((text) => ({ kind: 'del' as const, text })),
      ...lines(i.new_string).map((text) => ({ kind: 'add' as const, text })),
    ];
    block.diff = diff;
    const path = shownPath(i);
    if (path) block.path = path;
    block.add = lineCount(i.content) + lineCount(i.new_string);
    block.del = lineCount(i.old_string);
  }
  if (name === 'TodoWrite' && Array.isArray(i.todos))
    block.plan = (i.todos as { content?: string; status?: string }[])
      .filter((todo) => todo.status !== 'cancelled')
      .map((todo) => ({ title: todo.content ?? '', isDone: todo.status === 'completed', isActive: todo.status === 'in_progress' }));
  if (name === 'ExitPlanMode' && typeof i.plan === 'string' && i.plan.trim() !== '') block.proposedPlan = i.plan.trim();
  if (cls === 'agent' && typeof i.prompt === 'string') block.brief = i.prompt;
  const call = delegateCall(name, i);
  if (call) block.delegateCall = call;
  return block;
}
