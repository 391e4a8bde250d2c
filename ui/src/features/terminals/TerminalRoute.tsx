// A terminal tab shown in the main area: found by its tab id among the session panels' tabs placed there.
import { useSyncExternalStore } from 'react';

import { contributions } from '../../app/contributions';
import type { Route } from '../../app/shell/routes';
import { sessionPanels } from '../../app/windows/session-panels';
import { useStore } from '../../base/store';
import { TerminalTab } from './TerminalTab';
import { terminalTexts as t } from './texts';
import styles from './Terminals.module.css';

export function TerminalRoute({ route }: { route: Route }) {
  const tabId = route.kind === 'terminal' ? route.tabId : '';
  const chatId = route.kind === 'terminal' ? route.chatId : '';
  const found = useStore(sessionPanels, (s) => {
    for (const [panelId, panel] of Object.entries(s.panels)) {
      const tab = panel.tabs.find((x) => x.id === tabId && x.location === 'main');
      if (tab) return { panelId, tab };
    }
    return null;
  });
  const sources = useSyncExternalStore(contributions.checkoutSources.subscribe, contributions.checkoutSources.list);
  const checkout = sources[0]?.useCheckout(chatId) ?? null;
  if (!found) return <p className={styles.routeNote}>{t.closedTab}</p>;
  if (!checkout) return <p className={styles.routeNote}>{t.sessionGone}</p>;
  return (
    <div className={styles.route}>
      <TerminalTab panelId={found.panelId} tab={found.tab} checkout={checkout} shown />
    </div>
  );
}
