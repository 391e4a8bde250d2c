// Continuing a discussion's agent session in a terminal: once the discussion's own turn has ended (the agent can't
// run in two places on one session), a terminal tab of its panel launches the agent with that session.
import { discussionStore, findChat } from '../discussions/store';
import { isOpen, type Discussion } from '../discussions/records';
import { showToast } from '../session/toasts';
import { panelIdOf } from '../windows/session-panels';
import { openTerminalTab } from './tabs';

export const resumeTexts = { couldntResume: "Couldn't resume in the terminal", didntStop: "The agent didn't stop. Try again." };
export const resumeLimits = { stopMs: 15_000 };

// Answers once the discussion is neither working nor waiting, or false when it still is after `limitMs`.
function settled(id: string, limitMs: number): Promise<boolean> {
  const done = () => {
    const d = findChat(id);
    return !d || !isOpen(d.status);
  };
  if (done()) return Promise.resolve(true);
  return new Promise((resolve) => {
    const stop = discussionStore.subscribe(() => {
      if (!done()) return;
      finish(true);
    });
    const timer = setTimeout(() => finish(false), limitMs);
    function finish(ok: boolean) {
      stop();
      clearTimeout(timer);
      resolve(ok);
    }
  });
}

// Answers the new tab's id, or null when nothing opened.
export async function resumeInTerminal(id: string, limitMs = resumeLimits.stopMs): Promise<string | null> {
  if (!(await settled(id, limitMs))) {
    showToast({ title: resumeTexts.couldntResume, body: resumeTexts.didntStop, tone: 'error' });
    return null;
  }
  const d: Discussion | undefined = findChat(id);
  const workstationId = d?.workstationId ?? discussionStore.get().workstationId;
  if (!d || !workstationId) return null;
  const session = d.live?.agentSession;
  return openTerminalTab(panelIdOf(workstationId, d), {
    chatId: d.id,
    launch: { agent: d.agent ?? 'claude', mode: d.mode ?? 'ask_first', ...(session ? { session } : {}), ...(d.model ? { model: d.model } : {}) },
  });
}
