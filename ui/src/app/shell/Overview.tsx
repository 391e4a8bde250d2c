// The overview: the board of every discussion on the member's running workstations, and the list of workspaces.
import { useState, useSyncExternalStore } from 'react';

import { useStore } from '../../base/store';
import { contributions, type BoardCard, type BoardLane, type BoardSource } from '../contributions';
import { appStore } from '../session/stores';
import { statusLabels } from './entries';
import styles from './Shell.module.css';
import { shellToggles, tabs } from './state';
import { shellTexts as t } from './texts';
import { useWorkspaceEntries } from './useEntries';

const lanes: BoardLane[] = ['working', 'needs_you', 'failed', 'unread', 'review', 'done'];

// Each source is a hook; the sources are fixed once the features have loaded, and a change of them remounts the
// lanes (the key below), so the hooks are always called in the same order.
function Lanes(props: { sources: readonly BoardSource[] }) {
  const cards = props.sources
    .flatMap((s) => s.useCards())
    .sort((a, b) => b.updatedAt - a.updatedAt);
  return (
    <div className={styles.board} data-testid="board">
      {lanes.map((lane) => (
        <section key={lane} className={styles.lane} data-lane={lane}>
          <h3>{t.lanes[lane]}</h3>
          {cards
            .filter((c: BoardCard) => c.lane === lane)
            .map((c) => (
              <button key={c.id} type="button" className={styles.card} onClick={c.open}>
                {c.title}
              </button>
            ))}
        </section>
      ))}
    </div>
  );
}

function Board() {
  const { boardSources, overviewBoards } = contributions;
  const sources = useSyncExternalStore(boardSources.subscribe, boardSources.list, boardSources.list);
  const boards = useSyncExternalStore(overviewBoards.subscribe, overviewBoards.list, overviewBoards.list);
  const first = [...boards].sort((a, b) => a.order - b.order)[0];
  if (first) return <first.View />;
  return <Lanes key={sources.map((s) => s.id).join(' ')} sources={sources} />;
}

function WorkspaceList() {
  const entries = useWorkspaceEntries();
  const recent = useStore(appStore, (s) => s.recentWorkspaces);
  const [filter, setFilter] = useState('');
  const text = filter.trim().toLowerCase();
  const rank = (id: string) => {
    const at = recent.indexOf(id);
    return at < 0 ? Number.MAX_SAFE_INTEGER : at;
  };
  const shown = entries
    .filter((e) => !text || `${e.workspace.name} ${e.workspace.slug}`.toLowerCase().includes(text))
    .sort((a, b) => rank(a.workspace.id) - rank(b.workspace.id));
  return (
    <div className={styles.workspaceList} data-testid="workspace-list">
      <input className={styles.search} placeholder={t.filterWorkspaces} aria-label={t.filterWorkspaces} value={filter} onChange={(e) => setFilter(e.target.value)} />
      {shown.map((e) => (
        <button key={e.workspace.id} type="button" className={styles.workspaceRow} onClick={() => tabs.switchWorkspace(e.workspace.id)}>
          <span className={styles.avatar} aria-hidden="true">
            {e.workspace.name.slice(0, 1).toUpperCase()}
          </span>
          <span className={styles.workspaceName}>{e.workspace.name}</span>
          <span className={styles.status} data-tone={statusLabels[e.status].tone}>
            {statusLabels[e.status].label}
          </span>
        </button>
      ))}
    </div>
  );
}

export function Overview() {
  const tab = useStore(shellToggles, (s) => s.overviewTab);
  const count = useStore(appStore, (s) => s.me?.workspaces.length ?? 0);
  return (
    <div className={styles.overview} data-testid="overview">
      <div className={styles.overviewTabs} role="tablist">
        <button type="button" role="tab" aria-selected={tab === 'board'} onClick={() => shellToggles.set({ overviewTab: 'board' })}>
          {t.board}
        </button>
        <button type="button" role="tab" aria-selected={tab === 'workspaces'} onClick={() => shellToggles.set({ overviewTab: 'workspaces' })}>
          {t.workspaces} <span className={styles.count}>{count}</span>
        </button>
        <span className={styles.gap} />
        <button type="button" className={styles.icon} aria-label="Close overview" onClick={() => tabs.closeOverview()}>
          ×
        </button>
      </div>
      {tab === 'board' ? <Board /> : <WorkspaceList />}
    </div>
  );
}
