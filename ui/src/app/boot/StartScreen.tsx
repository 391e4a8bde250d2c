// The start screen every window shows while it boots.
import { offlineNotice } from '../../api/offline';
import { useStore } from '../../base/store';

export function StartScreen(props: { openingName?: string | null; onRetry?: () => void }) {
  const offline = useStore(offlineNotice, (s) => s.offline);
  return (
    <div className="start-screen" data-testid="start-screen">
      <div className="drag-strip" />
      <div className="spinner" aria-label="QuarnOS is starting" role="progressbar" />
      {props.openingName && <p className="start-opening">Opening {props.openingName}</p>}
      {offline !== null && (
        <div className="start-offline" role="status">
          <p>{offline}</p>
          {props.onRetry && (
            <button type="button" onClick={props.onRetry}>
              Retry
            </button>
          )}
        </div>
      )}
    </div>
  );
}
