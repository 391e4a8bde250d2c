// The workstation's own tools on its page: the session host's restart to update, and the agent's memories.
import { RestartControl } from '../../app/discussions/RestartControl';
import { noticeTexts } from '../../app/discussions/notice-texts';
import { tabs } from '../../app/shell/state';
import { Button } from '../../ui-kit/Button';
import styles from './WorkstationPage.module.css';

export function WorkstationTools(props: { workspaceId: string; workstationId: string }) {
  return (
    <div className={styles.tools} data-testid="workstation-tools">
      <RestartControl workstationId={props.workstationId} />
      <Button onClick={() => tabs.openRoute({ kind: 'memories', workspaceId: props.workspaceId })}>
        {noticeTexts.memories}
      </Button>
    </div>
  );
}
