// The start screen a window shows while it boots. The spinner (the only animation) is drawn only while something
// loads: once the service is offline the window waits for the retry and shows the notice and "Retry" instead.
import { offlineNotice } from '../../api/offline';
import { useStore } from '../../base/store';
import { texts } from '../session/texts';

export function StartScreen(props: { openingName?: string | null; onRetry?: () => void }) {
  const offline = useStore(offlineNotice, (s) => s.offline);
  return (
    <div className="start-screen" data-testid="start-screen">
      <div className="drag-strip" />
      {offline === null && <div className="spinner" aria-label={texts.starting} role="progressbar" />}
      {offline === null && props.openingName && <p className="start-opening">{texts.opening(props.openingName)}</p>}
      {offline !== null && (
        <div className="start-offline" role="status">
          <p>{offline}</p>
          {props.onRetry && (
            <button type="button" onClick={props.onRetry}>
              {texts.retry}
            </button>
          )}
        </div>
      )}
    </div>
  );
}
