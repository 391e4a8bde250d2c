// The "New terminal" chooser's model: each coding agent with what stops it from running in a terminal here, from
// the workspace's AI tools, the agents installed on the workstation and the member's sign-in there.
import type { AiTool } from '../../app/discussions/choices';
import { isSubscriptionTool, type SubscriptionTool, type ToolState } from '../../app/discussions/sign-in';
import type { TerminalAgent } from '../../app/terminals/names';
import { terminalTexts } from './texts';

const t = terminalTexts.chooser;

export const chooserAgents: readonly { agent: TerminalAgent; tool: string; name: string }[] = [
  { agent: 'claude', tool: 'claude-code', name: 'Claude Code' },
  { agent: 'codex', tool: 'codex', name: 'Codex' },
  { agent: 'opencode', tool: 'opencode', name: 'OpenCode' },
];

export type ChooserRow = { agent: TerminalAgent; name: string } & (
  | { state: 'ready'; model?: string }
  | { state: 'sign_in'; tool: SubscriptionTool; text: string }
  | { state: 'blocked'; text: string }
);

// What a tool's readiness on the service says, when it isn't ready.
const readinessTexts: Record<string, string> = {
  disabled: t.enableAgent,
  gateway_outdated: t.updateGateway,
  provider_missing: t.providerMissing,
  provider_disabled: t.providerDisabled,
  provider_failed: t.providerFailed,
  model_unavailable: t.providerModel,
};

export const supportedTools = (tools: readonly AiTool[]) => tools.filter((x) => chooserAgents.some((a) => a.tool === x.id));

export function chooserRows(tools: readonly AiTool[], installed: readonly string[], signIn: (tool: SubscriptionTool) => ToolState): ChooserRow[] {
  return chooserAgents.map(({ agent, tool: id, name }) => {
    const blocked = (text: string): ChooserRow => ({ agent, name, state: 'blocked', text });
    const tool = tools.find((x) => x.id === id);
    if (!tool) return blocked(t.enableAgent);
    if (tool.readiness && tool.readiness !== 'ready') return blocked(readinessTexts[tool.readiness] ?? t.enableAgent);
    if (tool.models.length === 0) return blocked(t.providerModel);
    if (!installed.includes(agent)) return blocked(t.notInstalled);
    const model = tool.models[0];
    if (tool.access === 'subscription' && isSubscriptionTool(id)) {
      const state = signIn(id);
      if (state.kind === 'checking') return blocked(t.checkingSignIn);
      if (state.kind === 'agent_outdated') return blocked(t.updateAgent);
      if (state.kind !== 'signed_in') return { agent, name, state: 'sign_in', tool: id, text: t.signInHere };
    }
    return { agent, name, state: 'ready', ...(model ? { model } : {}) };
  });
}

// The chooser's one line above the rows (null: the rows speak).
export function chooserNote(at: { tools: 'pending' | 'failed' | readonly AiTool[]; agents: 'pending' | 'failed' | 'idle' | readonly string[] }): string | null {
  if (at.tools === 'failed') return t.toolsFailed;
  if (at.tools === 'pending') return t.checking;
  if (supportedTools(at.tools).length === 0) return t.noTools;
  if (at.agents === 'failed') return t.agentsFailed;
  if (at.agents === 'pending' || at.agents === 'idle') return t.checking;
  return null;
}
