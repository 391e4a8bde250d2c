// The control that restarts a workstation's session host to install its staged update, with its question when the
// restart would stop running chats or terminals; without a staged update it opens the dashboard.
import { useStore } from '../../base/store';
import { openLink } from '../../core/commands';
import { Button } from '../../ui-kit/Button';
import { Dialog } from '../../ui-kit/Dialog';
import { appStore } from '../session/stores';
import { noticeTexts as t } from './notice-texts';
import { requestRestart, restartAsk, restartNow, updateStateOf, updateStore } from './restart';

export function RestartControl(props: { workstationId: string }) {
  const { staged, restarting } = useStore(updateStore, () => updateStateOf(props.workstationId));
  const dashboardUrl = useStore(appStore, (s) => s.dashboardUrl);
  if (!staged)
    return (
      <Button data-testid="restart-to-update" data-state="none" onClick={() => void openLink(dashboardUrl)}>
        {t.updateInDashboard}
      </Button>
    );
  return (
    <Button
      tone="primary"
      data-testid="restart-to-update"
      data-state={restarting ? 'restarting' : 'staged'}
      disabled={restarting}
      onClick={() => requestRestart(props.workstationId)}
    >
      {restarting ? t.restarting : t.restartToUpdate}
    </Button>
  );
}

// The question, drawn once over the shell.
export function RestartQuestion() {
  const { workstationId, question } = useStore(restartAsk, (s) => s);
  if (workstationId === null) return null;
  const close = () => restartAsk.set({ workstationId: null, question: '' });
  return (
    <Dialog
      title={t.restartTitle}
      onClose={close}
      actions={
        <>
          <Button onClick={close}>{t.cancel}</Button>
          <Button
            tone="primary"
            onClick={() => {
              close();
              void restartNow(workstationId);
            }}
          >
            {t.restartAndUpdate}
          </Button>
        </>
      }
    >
      <p>{question}</p>
    </Dialog>
  );
}
