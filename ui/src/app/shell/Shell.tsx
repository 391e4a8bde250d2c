// The signed-in window's frame: the sidebar with the routes the features contributed, and the chosen route's view.
// Until the tab store arrives the window keeps one current route.
import { useSyncExternalStore } from 'react';

import { createStore, useStore } from '../../base/store';
import { Button } from '../../ui-kit/Button';
import { contributions, type RouteKind } from '../contributions';
import { Region } from '../regions';
import { signOut } from '../session/session';
import { appStore } from '../session/stores';
import { texts } from '../session/texts';
import styles from './Shell.module.css';

export const shellStore = createStore<{ route: string | null }>({ route: null });

function useRoutes(): readonly (RouteKind & { id: string })[] {
  const { routes } = contributions;
  return useSyncExternalStore(routes.subscribe, routes.list, routes.list);
}

export function Shell() {
  const organization = useStore(appStore, (s) => s.me?.organization?.name ?? null);
  const chosen = useStore(shellStore, (s) => s.route);
  const listed = useRoutes()
    .filter((r) => r.nav)
    .sort((a, b) => a.nav!.order - b.nav!.order);
  const current = listed.find((r) => r.id === chosen) ?? listed[0] ?? null;
  return (
    <div className={styles.shell} data-testid="stage-ready">
      <div className="drag-strip" />
      <Region name="sidebar">
        <nav className={styles.sidebar}>
          {organization && <p className={styles.organization}>{organization}</p>}
          {listed.map((r) => (
            <button
              key={r.id}
              type="button"
              className={styles.entry}
              aria-current={r.id === current?.id ? 'page' : undefined}
              onClick={() => shellStore.set({ route: r.id })}
            >
              {r.title}
            </button>
          ))}
          <span className={styles.gap} />
          <Button tone="quiet" onClick={() => void signOut()}>
            {texts.signOut}
          </Button>
        </nav>
      </Region>
      <main className={styles.content} data-route={current?.id}>
        <Region name="content">{current && <current.View />}</Region>
      </main>
    </div>
  );
}
