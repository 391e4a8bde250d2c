// The agents section: the accounts of the coding agents that run on the member's subscription, and the levels of
// the desktop notifications a discussion raises.
import { useQuery } from '@tanstack/react-query';

import { queries } from '../../api/queries';
import { AgentAccountRows, subscriptionToolsOf } from '../../app/discussions/SignIn';
import { levelsStore, setLevel, type Attention, type Level } from '../../app/discussions/notifications';
import { noticeTexts } from '../../app/discussions/notice-texts';
import { discussionStore } from '../../app/discussions/store';
import { appStore } from '../../app/session/stores';
import { useStore } from '../../base/store';
import { isMac } from '../../core/window-kind';
import styles from './Settings.module.css';
import { settingsTexts as t } from './texts';

const attentions: readonly Attention[] = ['finished', 'needs_you', 'failed'];

// The choices a row offers here: on a Mac sound and banner apart; elsewhere only on (a banner) and off, where a
// stored sound shows as on.
export function levelChoices(mac: boolean): { value: Level; label: string }[] {
  return mac
    ? [
        { value: 'sound', label: t.levels.sound },
        { value: 'banner', label: t.levels.banner },
        { value: 'off', label: t.levels.off },
      ]
    : [
        { value: 'banner', label: t.levels.on },
        { value: 'off', label: t.levels.off },
      ];
}
export const shownLevel = (level: Level, mac: boolean): Level => (!mac && level === 'sound' ? 'banner' : level);

function NotificationRows() {
  const levels = useStore(levelsStore, (s) => s);
  const choices = levelChoices(isMac);
  return (
    <div role="group" aria-label={t.notifications} data-testid="notification-levels">
      <h4 className={styles.rowGroup}>{t.notifications}</h4>
      {attentions.map((attention) => (
        <label key={attention} className={styles.row} data-attention={attention}>
          <span className={styles.rowTitle}>{noticeTexts.levelRows[attention]}</span>
          <select
            className={styles.keys}
            value={shownLevel(levels[attention], isMac)}
            onChange={(e) => setLevel(attention, e.currentTarget.value as Level)}
          >
            {choices.map((c) => (
              <option key={c.value} value={c.value}>
                {c.label}
              </option>
            ))}
          </select>
        </label>
      ))}
    </div>
  );
}

function AccountRows() {
  const workspaceId = useStore(appStore, (s) => (s.phase === 'signed_in' ? s.workspaceId : null));
  const workstationId = useStore(discussionStore, (s) => s.workstationId);
  const tools = useQuery(queries.aiTools(workspaceId));
  // Only with a current workstation and a tool on the member's subscription.
  if (workspaceId === null || workstationId === null || subscriptionToolsOf(tools.data).length === 0) return null;
  return (
    <div role="group" aria-label={t.agentAccounts} data-testid="agent-accounts">
      <h4 className={styles.rowGroup}>{t.agentAccounts}</h4>
      <AgentAccountRows workspaceId={workspaceId} workstationId={workstationId} rowClass={styles.row} titleClass={styles.rowTitle} />
    </div>
  );
}

export function AgentsSection() {
  return (
    <div data-testid="agents-settings">
      <h2 className={styles.heading}>{t.agents}</h2>
      <AccountRows />
      <NotificationRows />
    </div>
  );
}
