// The workspace switcher (Mod+Shift+O, or the sidebar's workspace button): a search and at most five workspaces
// without one; arrows move the highlight without wrapping, Enter chooses.
import { useEffect, useRef, useState } from 'react';

import { useStore } from '../../base/store';
import { selectOrganization } from '../session/session';
import { appStore } from '../session/stores';
import { statusLabels, type WorkspaceStatus } from './entries';
import styles from './Shell.module.css';
import { openWorkspaceList, shellToggles, tabs } from './state';
import { moveHighlight, switcherList, switcherTexts as t } from './switcher';
import { useWorkspaceEntries } from './useEntries';

const quiet: WorkspaceStatus[] = ['running', 'loading', 'absent'];

export function Switcher() {
  const entries = useWorkspaceEntries();
  const current = useStore(appStore, (s) => s.workspaceId);
  const recent = useStore(appStore, (s) => s.recentWorkspaces);
  const me = useStore(appStore, (s) => s.me);
  const overview = useStore(tabs.store, (s) => s.isOverviewOpen);
  const [search, setSearch] = useState('');
  const [at, setAt] = useState(0);
  const box = useRef<HTMLDivElement>(null);
  const list = switcherList({ workspaces: entries.map((e) => e.workspace), currentId: current, recent, search });
  const close = () => shellToggles.set({ isWorkspaceSwitcherOpen: false });
  const choose = (id: string) => {
    close();
    tabs.switchWorkspace(id);
    shellToggles.set({ isSidebarOpen: true });
  };
  useEffect(() => {
    const away = (e: PointerEvent) => {
      if (!box.current?.contains(e.target as Node)) close();
    };
    document.addEventListener('pointerdown', away, { capture: true });
    return () => document.removeEventListener('pointerdown', away, { capture: true });
  }, []);
  const others = (me?.memberships ?? []).filter((m) => m.organization_id !== me?.organization?.id);
  return (
    <div className={styles.switcher} ref={box} role="dialog" aria-label="Workspaces" data-testid="workspace-switcher">
      <input
        autoFocus
        className={styles.search}
        placeholder={t.search}
        aria-label={t.search}
        value={search}
        onChange={(e) => {
          setSearch(e.target.value);
          setAt(0);
        }}
        onKeyDown={(e) => {
          if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
            e.preventDefault();
            setAt(moveHighlight(at, e.key, list.rows.length));
          } else if (e.key === 'Enter') {
            const row = list.rows[at];
            if (row) choose(row.id);
          } else if (e.key === 'Escape') close();
        }}
      />
      <h4 className={styles.switcherHeading}>{list.heading}</h4>
      {list.empty && <p className={styles.muted}>{list.empty}</p>}
      <div role="listbox">
        {list.rows.map((w, i) => {
          const status = entries.find((e) => e.workspace.id === w.id)?.status ?? 'loading';
          return (
            <button
              key={w.id}
              type="button"
              role="option"
              aria-selected={i === at}
              className={styles.workspaceRow}
              data-highlighted={i === at ? 'true' : undefined}
              onMouseEnter={() => setAt(i)}
              onClick={() => choose(w.id)}
            >
              <span className={styles.avatar} aria-hidden="true">
                {w.name.slice(0, 1).toUpperCase()}
              </span>
              <span className={styles.workspaceName}>{w.name}</span>
              {!quiet.includes(status) && (
                <span className={styles.status} data-tone={statusLabels[status].tone}>
                  {statusLabels[status].label}
                </span>
              )}
              {w.id === current && !overview && <span aria-label="Current workspace">✓</span>}
            </button>
          );
        })}
      </div>
      <div className={styles.switcherFooter}>
        <button type="button" className={styles.entry} onClick={openWorkspaceList}>
          {t.allWorkspaces} <span className={styles.count}>{entries.length}</span>
        </button>
        <button
          type="button"
          className={styles.entry}
          onClick={() => {
            close();
            tabs.openOverview();
          }}
        >
          {t.overview}
        </button>
        {others.length > 0 && (
          <details className={styles.organizations}>
            <summary>{t.switchOrganization}</summary>
            {me?.user.email && <p className={styles.muted}>{me.user.email}</p>}
            <p>
              {me?.organization?.name} ✓
            </p>
            {others.map((m) => (
              <button
                key={m.organization_id}
                type="button"
                className={styles.entry}
                onClick={() => {
                  close();
                  void selectOrganization(m.organization_id);
                }}
              >
                {m.name} <span className={styles.muted}>{m.role}</span>
              </button>
            ))}
          </details>
        )}
      </div>
    </div>
  );
}
