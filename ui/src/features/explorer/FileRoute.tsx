// A checkout file in the main area (the file route, reopened from the recently closed places): the panel's viewer
// for the discussion's checkout, or a note when the discussion is archived or unknown here.
import { useSyncExternalStore } from 'react';

import { contributions } from '../../app/contributions';
import type { Route } from '../../app/shell/routes';
import { explorerTexts as t } from './texts';
import { Viewer } from './Viewer';
import styles from './Explorer.module.css';

export function FileRoute({ route }: { route: Route }) {
  const chatId = route.kind === 'file' ? route.chatId : '';
  const path = route.kind === 'file' ? route.path : null;
  const sources = useSyncExternalStore(contributions.checkoutSources.subscribe, contributions.checkoutSources.list);
  const checkout = sources[0]?.useCheckout(chatId) ?? null;
  if (!checkout || checkout.archived) return <p className={styles.notice}>{t.unavailable}</p>;
  return (
    <div className={styles.fileRoute} data-testid="file-route">
      <Viewer checkout={checkout} panelId={checkout.panelId} path={path} shown />
    </div>
  );
}
