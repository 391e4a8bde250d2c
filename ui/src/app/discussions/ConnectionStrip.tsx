// The engine's connection strip on a workstation's views: nothing while connected (or while first connecting);
// else "Connecting", the refusal or "Disconnected", when it was last heard from, and "Retry now". A disconnection of
// the workstation's connection itself retries that connection; any other retries the engine stream.
import { useStore } from '../../base/store';
import { Button } from '../../ui-kit/Button';
import { retryConnection } from '../connection';
import { connectionStrip, engineStore, retryEngineNow } from './engine';
import { reportStore } from './report';
import styles from './ConnectionStrip.module.css';
import { discussionTexts as t } from './texts';

function retryStrip(workstationId: string): void {
  const m = engineStore.get().mirrors[workstationId];
  if (m?.connection.state === 'disconnected' && m.connection.source === 'connection') void retryConnection(false);
  else retryEngineNow(workstationId);
}

export function ConnectionStrip(props: { workstationId: string }) {
  const uses = useStore(reportStore, (s) => s.reports[props.workstationId]?.capabilities.uses_engine_state === true);
  // The strip is derived from the mirror on each render: a new object per snapshot would loop a selector.
  const strip = connectionStrip(useStore(engineStore, (s) => s.mirrors[props.workstationId]));
  if (!uses || !strip) return null;
  return (
    <div className={styles.strip} role="status" data-testid="engine-strip" data-tone={strip.tone}>
      <span className={strip.tone === 'warning' ? styles.warning : styles.progress}>{strip.text}</span>
      {strip.lastHeardAt !== null && (
        <span className={styles.muted}>
          {t.lastUpdate} {new Date(strip.lastHeardAt).toLocaleTimeString()}
        </span>
      )}
      <Button tone="quiet" onClick={() => retryStrip(props.workstationId)}>
        {t.retryNow}
      </Button>
    </div>
  );
}
