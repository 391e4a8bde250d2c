// A failure of a turn as its card shows it: the cause read from an agent error's text, the error's code, the text
// cleaned of the AI gateway's wording, and the title, fact and recoveries of each cause.
import type { FailureBlock } from '../../app/discussions/blocks';

export type Cause = 'usage_limit' | 'rate_limited' | 'overloaded' | 'context_full' | 'signed_out' | 'network' | 'crashed';

// The patterns, tried in order; the first that matches names the cause.
const patterns: [Cause, RegExp][] = [
  ['usage_limit', /(?<!not your )usage limit|plan limit|weekly limit|quota|limit reached/i],
  ['rate_limited', /\b429\b|rate[ _-]?limit|limiting requests/i],
  ['overloaded', /\b529\b|overloaded/i],
  ['context_full', /context (?:window|length)|prompt is too long|too many tokens/i],
  ['signed_out', /\b401\b|unauthori[sz]ed|invalid api key|signed out|token expired|log in again/i],
  ['network', /\bENOTFOUND\b|\bECONNREFUSED\b|\bECONNRESET\b|\bETIMEDOUT\b|\bEAI_AGAIN\b|can(?:'|’)t reach|network/i],
];

export function classify(raw: string): Cause {
  for (const [cause, re] of patterns) if (re.test(raw)) return cause;
  return 'crashed';
}

// The error's code: the first E with three or more capitals or underscores (ECONNRESET), or the first three-digit
// status of 4xx or 5xx; null when the text has neither.
export function errorCode(raw: string): string | null {
  const m = /\b(E[A-Z_]{3,}|[45]\d\d)\b/.exec(raw);
  return m ? m[1]! : null;
}

// The raw text without the AI gateway, ignoring case: its lines (starting with the word litellm) dropped, its
// "litellm.<Word>: " prefixes cut, the organization's model aliases (org_<word>--<name>, quoted or bare) as
// "the model", other mentions of it as "the AI gateway"; trimmed.
export function cleanRaw(raw: string): string {
  return raw
    .split('\n')
    .filter((line) => !/^\s*litellm\b/i.test(line) || /^\s*litellm\.\w+:\s/i.test(line))
    .map((line) =>
      line
        .replace(/litellm\.\w+:\s/gi, '')
        .replace(/(["'`]?)\borg_\w+?--[\w.:/-]+\1/gi, 'the model')
        .replace(/litellm/gi, 'the AI gateway'),
    )
    .join('\n')
    .trim();
}

export type Recovery = 'retry' | 'retry_new_chat' | 'continue_other' | 'sign_in' | 'compact' | 'ask_fix';
export type FailureCard = {
  cause: string;
  title: string;
  fact: string;
  // A second line under the fact (a refused send's "back in the composer").
  note: string | null;
  code: string | null;
  raw: string;
  recoveries: { id: Recovery; label: string }[];
};

// What a card reads besides the block: the usage windows of the agent's account that are used up (label and reset
// time, as the usage popover words them), and whether the agent runs on the member's own subscription (null while
// the workspace's tools are unknown: then the member's sign-in is assumed).
export type FailureContext = { exhausted?: readonly { label: string; resets: string }[]; subscription?: boolean | null };

export const agentLabels: Record<string, string> = { claude: 'Claude', codex: 'Codex', opencode: 'OpenCode' };
const providers: Record<string, string> = { claude: 'Anthropic', codex: 'OpenAI', opencode: 'the provider' };
export const otherAgent = (agent: string): 'claude' | 'codex' => (agent === 'codex' ? 'claude' : 'codex');

export const failureTexts = {
  back: 'Your message is back in the composer.',
  notSent: 'Message not sent',
  usedUp: (windows: readonly { label: string; resets: string }[]) => `Used up: ${windows.map((w) => `${w.label}, resets ${w.resets}`).join('; ')}`,
  adminReconnect: (provider: string) => `An admin needs to connect the organization's ${provider} account again.`,
  recoveries: {
    retry: 'Retry',
    retry_new_chat: 'Retry in new chat',
    continue_other: (agent: string) => `Continue with ${agentLabels[agent] ?? agent}`,
    sign_in: (agent: string) => `Sign in to ${agentLabels[agent] ?? agent}`,
    compact: 'Compact chat',
    ask_fix: 'Ask agent to fix',
  },
  code: (code: string) => `Code ${code}`,
};

type Text = { title: string; fact: string; recoveries: Recovery[] };

function agentError(cause: Cause, raw: string, agent: string, ctx: FailureContext): Text {
  const a = agentLabels[agent] ?? agent;
  const p = providers[agent] ?? 'the provider';
  switch (cause) {
    case 'network': {
      const host = /ENOTFOUND\s+([\w.-]+)/.exec(raw)?.[1];
      return {
        title: `Can't reach ${p}`,
        fact: host ? `The workstation couldn't resolve ${host}.` : 'The workstation lost its connection to the provider.',
        recoveries: ['retry', 'retry_new_chat'],
      };
    }
    case 'rate_limited':
      return { title: `${p} rate limit`, fact: 'Too many requests in a short time.', recoveries: ['retry', 'continue_other'] };
    case 'usage_limit':
      return {
        title: 'Plan limit reached',
        fact: ctx.exhausted && ctx.exhausted.length > 0 ? failureTexts.usedUp(ctx.exhausted) : "The plan's usage limit is reached.",
        recoveries: ['continue_other', 'retry_new_chat'],
      };
    case 'overloaded':
      return { title: `${p} is overloaded`, fact: 'The provider is turning requests away.', recoveries: ['retry', 'continue_other'] };
    case 'context_full':
      return { title: 'Context is full', fact: "The chat no longer fits the model's context.", recoveries: ['compact', 'retry_new_chat'] };
    case 'signed_out':
      // Off subscription the organization's key signs the agent in: the member can't, an admin can.
      if (ctx.subscription === false) return { title: `${a} is signed out`, fact: failureTexts.adminReconnect(p), recoveries: ['retry'] };
      return { title: `${a} is signed out`, fact: `${a} needs you to sign in again.`, recoveries: ['sign_in'] };
    case 'crashed':
      return { title: 'Turn failed', fact: `${a} ended the turn with an error.`, recoveries: ['retry', 'retry_new_chat'] };
  }
}

function otherFailure(cause: string, reason: string | undefined, raw: string, agent: string): Text {
  const a = agentLabels[agent] ?? agent;
  if (cause === 'turn_stopped') {
    const stopped: Record<string, [string, string]> = {
      killed: ['Turn ended', "The agent didn't stop, so the session host ended it."],
      workstation_stopped: ['Workstation stopped', 'The workstation stopped during this turn.'],
      host_restarted: ['Session host restarted', 'The session host restarted during this turn.'],
      host_updating: ['Session host updated', 'The session host restarted for an update during this turn.'],
    };
    const [title, fact] = stopped[reason ?? ''] ?? stopped.killed!;
    return { title, fact, recoveries: ['retry'] };
  }
  if (cause === 'agent_exited') {
    if (reason === 'out_of_memory') return { title: 'Out of memory', fact: `${a} ran out of memory. Retry resumes it.`, recoveries: ['retry', 'retry_new_chat'] };
    if (reason === 'start_failed')
      return { title: `${a} didn't start`, fact: `${a} exited before it could take the message.`, recoveries: ['retry', 'continue_other'] };
    return { title: `${a} exited`, fact: `${a} exited during the turn. Retry resumes it.`, recoveries: ['retry', 'retry_new_chat'] };
  }
  if (cause === 'agent_unsupported') return { title: `${a} version not supported`, fact: raw, recoveries: ['continue_other'] };
  if (cause === 'worktree_setup') return { title: 'Worktree setup failed', fact: 'The setup command failed.', recoveries: ['ask_fix'] };
  if (cause === 'queue_returned') return { title: 'Queued message not sent', fact: failureTexts.back, recoveries: [] };
  if (cause === 'send_refused') return { title: failureTexts.notSent, fact: raw, recoveries: reason === 'not_signed_in' ? ['sign_in'] : [] };
  return { title: 'Turn failed', fact: `${a} ended the turn with an error.`, recoveries: ['retry'] };
}

function label(id: Recovery, agent: string): string {
  const r = failureTexts.recoveries;
  if (id === 'continue_other') return r.continue_other(otherAgent(agent));
  if (id === 'sign_in') return r.sign_in(agent);
  return r[id];
}

// The card of a failure block for a discussion of `agent`; the first recovery is the primary one.
export function failureCard(b: FailureBlock, agent: string, ctx: FailureContext = {}): FailureCard {
  const { cause, reason } = b.failure;
  const raw = b.failure.raw ?? '';
  const classified = cause === 'agent_error' ? classify(raw) : null;
  if (cause === 'send_refused') {
    // A refused send names its own code; the refusal's message is the fact, not a raw text to unfold.
    const unsignable = reason === 'not_signed_in' && ctx.subscription === false;
    const text = otherFailure(cause, reason, raw, agent);
    return {
      cause,
      title: text.title,
      fact: unsignable ? failureTexts.back : text.fact || failureTexts.back,
      note: unsignable || !text.fact ? null : failureTexts.back,
      code: unsignable ? null : (reason ?? null),
      raw: '',
      recoveries: unsignable ? [] : text.recoveries.map((id) => ({ id, label: label(id, agent) })),
    };
  }
  const text = classified ? agentError(classified, raw, agent, ctx) : otherFailure(cause, reason, raw, agent);
  return {
    cause: classified ?? cause,
    title: text.title,
    fact: text.fact,
    note: null,
    code: errorCode(raw),
    raw: cause === 'agent_unsupported' ? '' : cleanRaw(raw),
    recoveries: text.recoveries.map((id) => ({ id, label: label(id, agent) })),
  };
}
