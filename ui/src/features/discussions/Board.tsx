// The board of discussions: a lane per status the member sees, newest settled first. It is an overview: while it is
// shown no discussion counts as on screen.
import { useEffect } from 'react';

import { useStore } from '../../base/store';
import { ConnectionStrip } from '../../app/discussions/ConnectionStrip';
import { openDiscussion } from '../../app/discussions/follow';
import { byNewestSettled, statusLabel, type Discussion, type DisplayStatus } from '../../app/discussions/records';
import { openedDiscussion } from '../../app/discussions/sessions';
import { discussionStore } from '../../app/discussions/store';
import { discussionTexts as t } from '../../app/discussions/texts';
import { tabs } from '../../app/shell/state';
import { sendHooks } from '../../app/discussions/sending';
import styles from './Board.module.css';

const lanes: readonly DisplayStatus[] = ['working', 'needs_you', 'failed', 'unread', 'review', 'done'];

function Card({ d }: { d: Discussion }) {
  const label = statusLabel(d);
  const checkout = d.checkout && d.checkout.state !== 'fresh' ? t.checkout[d.checkout.state] : null;
  const open = () => {
    openedDiscussion(d.id);
    void openDiscussion(d.id);
    tabs.closeOverview();
    sendHooks.openChat(d.id);
  };
  return (
    <button type="button" className={styles.card} data-discussion={d.id} data-status={label.status} onClick={open}>
      <span className={styles.title}>{d.title}</span>
      <span className={styles.meta}>
        {d.agent && <span>{d.agent}</span>}
        {d.branch && <span>{d.branch}</span>}
        {checkout && <span>{checkout}</span>}
      </span>
      <span className={`${styles.badge} ${styles[label.tone]}`}>{label.label}</span>
    </button>
  );
}

export function Board() {
  const chats = useStore(discussionStore, (s) => s.chats);
  const workstationId = useStore(discussionStore, (s) => s.workstationId);
  useEffect(() => {
    discussionStore.set({ overviewOpen: true });
    return () => discussionStore.set({ overviewOpen: false });
  }, []);
  const shown = chats.filter((c) => !c.archived && c.creation !== 'draft').sort(byNewestSettled);
  return (
    <section className={styles.board} data-testid="discussion-board">
      <h1>{t.board}</h1>
      {workstationId && <ConnectionStrip workstationId={workstationId} />}
      <div className={styles.lanes}>
        {lanes.map((lane) => {
          const cards = shown.filter((d) => statusLabel(d).status === lane);
          return (
            <section key={lane} className={styles.lane} data-lane={lane} aria-label={t.statuses[lane]}>
              <h2>
                <span>{t.statuses[lane]}</span>
                <span>{cards.length}</span>
              </h2>
              {cards.map((d) => (
                <Card key={d.id} d={d} />
              ))}
            </section>
          );
        })}
      </div>
      {shown.length === 0 && <p className={styles.empty}>{t.noSessions}</p>}
    </section>
  );
}
