// The session panel's Agents tab: the chat's own agent, its delegates and the subagents of its transcript, and a
// subagent's page with its brief and its steps.
import { useEffect, useMemo, useState } from 'react';

import type { PanelTabProps } from '../../app/contributions';
import type { Block, ToolBlock } from '../../app/discussions/blocks';
import { agentNames, modelName } from '../../app/discussions/choices';
import { statusLabel, type BackgroundAgent } from '../../app/discussions/records';
import { can } from '../../app/discussions/report';
import { sendHooks } from '../../app/discussions/sending';
import { discussionStore } from '../../app/discussions/store';
import { useStore } from '../../base/store';
import { Button } from '../../ui-kit/Button';
import { Markdown } from './markdown';
import { showToolCall, StepsView } from './Transcript';
import styles from './Transcript.module.css';

export const agentsTexts = {
  title: 'Agents',
  chatAgent: 'Chat agent',
  delegates: 'Delegates',
  subagents: 'Subagents',
  noAgents: 'No agents. Ask the agent to hand part of the work to a delegate or a subagent.',
  noSubagents: 'No subagents. Ask the agent to run a search in a subagent.',
  back: 'Back to agents',
  brief: 'Brief from this chat',
  showInChat: 'Show in chat',
  noStepsYet: 'No steps yet.',
  noSteps: 'No steps recorded.',
  open: 'Open',
  states: { running: 'Running', completed: 'Done', failed: 'Failed', stopped: 'Stopped' } as Record<BackgroundAgent['state'], string>,
};
const t = agentsTexts;
const providers: Record<string, string> = { claude: 'Anthropic', codex: 'OpenAI', opencode: 'OpenCode' };

const noBlocks: Block[] = [];
type Subagent = BackgroundAgent & { summary?: string; tool_call?: string };

// The brief of a subagent: the prompt of the tool call that started it.
function briefOf(blocks: readonly Block[], toolCall: string | undefined): string | null {
  if (!toolCall) return null;
  const b = blocks.find((x): x is ToolBlock => x.type === 'tool' && x.toolUseId === toolCall);
  return b?.brief ?? null;
}

function SubagentPage({ agent, brief, steps, chatId, onBack }: { agent: Subagent; brief: string | null; steps: readonly Block[]; chatId: string; onBack: () => void }) {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') onBack();
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [onBack]);
  return (
    <div className={styles.agents} data-testid="subagent-page">
      <Button tone="quiet" onClick={onBack}>
        {t.back}
      </Button>
      <div className={styles.stepLine}>
        <span className={styles.badge}>{t.states[agent.state]}</span>
        <span className={styles.verb}>{agent.description ?? agent.id}</span>
        {agent.name && <span className={styles.meta}>{agent.name}</span>}
      </div>
      {brief && (
        <div className={styles.card}>
          <div className={styles.stepLine}>
            <span className={styles.meta}>{t.brief}</span>
            {agent.tool_call && (
              <Button
                tone="quiet"
                onClick={() => {
                  if (discussionStore.get().shown !== chatId) sendHooks.openChat(chatId);
                  showToolCall(chatId, agent.tool_call!);
                }}
              >
                {t.showInChat}
              </Button>
            )}
          </div>
          <Markdown text={brief} />
        </div>
      )}
      {steps.length > 0 ? (
        <StepsView steps={steps} ended={agent.state !== 'running'} />
      ) : (
        <div className={styles.meta}>{agent.state === 'running' ? t.noStepsYet : (agent.summary ?? t.noSteps)}</div>
      )}
    </div>
  );
}

export function AgentsTab({ tab }: PanelTabProps) {
  const chatId = useStore(discussionStore, (s) => tab.chatId ?? s.shown);
  const d = useStore(discussionStore, (s) => s.chats.find((c) => c.id === chatId));
  const chats = useStore(discussionStore, (s) => s.chats);
  const delegates = useMemo(() => chats.filter((c) => !c.archived && c.parent?.id === chatId && c.parent.relation === 'delegate'), [chats, chatId]);
  const blocks = useStore(discussionStore, (s) => (chatId ? s.blocksByChat[chatId] : undefined)) ?? noBlocks;
  const [openId, setOpenId] = useState<string | null>(null);
  if (!d) return null;
  const host = d.live?.host;
  const subagents: Subagent[] = [...(host?.backgroundAgents ?? []), ...(host?.finishedBackgroundAgents ?? [])];
  const opened = subagents.find((a) => a.id === openId);
  if (opened)
    return (
      <SubagentPage
        agent={opened}
        brief={briefOf(blocks, opened.tool_call)}
        steps={(opened.tool_call ? host?.subagentStepsByToolCall?.[opened.tool_call] : undefined) ?? noBlocks}
        chatId={d.id}
        onBack={() => setOpenId(null)}
      />
    );
  const agent = d.agent ?? 'claude';
  const delegating = !!d.workstationId && can(d.workstationId, 'links_discussions');
  return (
    <div className={styles.agents} data-testid="agents-tab">
      <section>
        <h3>{t.chatAgent}</h3>
        <div className={styles.stepLine}>
          <span className={styles.verb}>{agentNames[agent]}</span>
          <span className={styles.meta}>{[providers[agent], d.model ? modelName(d.model) : null].filter(Boolean).join(' · ')}</span>
        </div>
      </section>
      {delegates.length > 0 && (
        <section>
          <h3>{t.delegates}</h3>
          {delegates.map((x) => (
            <div key={x.id} className={styles.stepLine} data-testid="delegate-row">
              <span className={styles.verb}>{x.title}</span>
              <span className={styles.meta}>{statusLabel(x).label}</span>
              <Button tone="quiet" onClick={() => sendHooks.openChat(x.id)}>
                {t.open}
              </Button>
            </div>
          ))}
        </section>
      )}
      {subagents.length > 0 && (
        <section>
          <h3>{t.subagents}</h3>
          {subagents.map((a) => (
            <button key={a.id} type="button" className={styles.stepLine} data-testid="subagent-row" onClick={() => setOpenId(a.id)}>
              <span className={styles.badge}>{t.states[a.state]}</span>
              <span className={styles.verb}>{a.description ?? a.id}</span>
              {a.name && <span className={styles.meta}>{a.name}</span>}
            </button>
          ))}
        </section>
      )}
      {delegates.length === 0 && subagents.length === 0 && <p className={styles.meta}>{delegating ? t.noAgents : t.noSubagents}</p>}
    </div>
  );
}
