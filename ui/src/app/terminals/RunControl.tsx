// The Run control under a shell code block of an agent's answer: Run (Stop while it runs), then the run's status,
// its output and, when its last line asks for input, the note that a run can't answer.
import { useStore } from '../../base/store';
import { Button } from '../../ui-kit/Button';
import { commandRuns, dismissRun, runKey, runView, startRun, stopRun, type RunPlace } from './runs';
import { runTexts as t } from './texts';
import styles from './RunControl.module.css';

export function RunControl(props: { command: string; where: RunPlace }) {
  const { command, where } = props;
  const key = runKey(where.discussionId, command);
  const entry = useStore(commandRuns, (s) => s.byKey[key]);
  const run = entry?.run;
  const running = run?.status.kind === 'running';
  const view = run ? runView(run) : null;
  return (
    <div className={styles.run} data-testid="command-run" data-status={run?.status.kind ?? 'idle'}>
      <div className={styles.bar}>
        {running ? (
          <Button tone="quiet" onClick={() => stopRun(key)}>
            {t.stop}
          </Button>
        ) : (
          <Button tone="quiet" onClick={() => void startRun(command, where)}>
            {t.run}
          </Button>
        )}
        {view && <span className={styles.status}>{view.status}</span>}
        {run && !running && (
          <Button tone="quiet" onClick={() => dismissRun(key)}>
            {t.dismiss}
          </Button>
        )}
      </div>
      {view && view.output && <pre className={styles.output}>{view.output}</pre>}
      {view?.asksForInput && <p className={styles.note}>{t.asksForInput}</p>}
    </div>
  );
}
