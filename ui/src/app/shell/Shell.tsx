// The main window's frame: the sidebar (either side, resizable), the top bar with the current section's tabs, the
// content of the current route (or the overview), and what the features place over it. The shell renders what
// the features contributed (app/contributions.ts) and never imports a feature.
import { useEffect, useRef, useState, useSyncExternalStore, type ReactNode } from 'react';

import { useStore } from '../../base/store';
import type { Registry } from '../../base/registry';
import { isMac } from '../../core/window-kind';
import { queryClient } from '../../state/query-client';
import { Button } from '../../ui-kit/Button';
import { Menu } from '../../ui-kit/Menu';
import { appearanceStore, setAppearance } from '../appearance/store';
import { startDispatch } from '../commands/dispatch';
import { displayKeys } from '../commands/keys';
import { commandRegistry, keyOverrides } from '../commands/registry';
import { contributions, routeView, runCommand, type Placed, type TabMenuEntry } from '../contributions';
import { Region } from '../regions';
import { appStore } from '../session/stores';
import { Overview } from './Overview';
import { needsWorkstation, newTabLabels, sectionOf, stripSection, tabLabel, type Route } from './routes';
import { shellTexts as t } from './texts';
import styles from './Shell.module.css';
import { useShellCommands } from './commands';
import { Palette } from './Palette';
import { openSettings, shellToggles, tabs } from './state';
import { Switcher } from './Switcher';
import { useWorkspaceEntries, type WorkspaceEntry } from './useEntries';

export const sidebarWidth = { min: 242, max: 400, initial: 272, keepForContent: 428 };

export function clampSidebar(width: number, windowWidth: number): number {
  const max = Math.min(sidebarWidth.max, windowWidth - sidebarWidth.keepForContent);
  return Math.max(sidebarWidth.min, Math.min(width, max));
}

function usePlaced<T extends Pick<Placed, 'order'>>(registry: Registry<T>): readonly (T & { id: string })[] {
  const list = useSyncExternalStore(registry.subscribe, registry.list, registry.list);
  return [...list].sort((a, b) => a.order - b.order);
}

function useServices(): void {
  const { services } = contributions;
  const list = useSyncExternalStore(services.subscribe, services.list, services.list);
  useEffect(() => {
    const stops = list.map((s) => s.start());
    return () => stops.forEach((stop) => stop());
  }, [list]);
}

export function useCurrentRoute(): Route | null {
  useStore(tabs.store, (s) => s);
  useStore(appStore, (s) => s.workspaceId);
  return tabs.currentRoute();
}

function useCurrentEntry(): { entry: WorkspaceEntry | null; entries: WorkspaceEntry[] } {
  const entries = useWorkspaceEntries();
  const current = useStore(appStore, (s) => s.workspaceId);
  return { entry: entries.find((e) => e.workspace.id === current) ?? null, entries };
}

const mod = (e: KeyboardEvent | React.KeyboardEvent) => (isMac ? e.metaKey : e.ctrlKey);

// The tab numbers: Mod with 1 to 9 picks a tab of the section; a number the section doesn't have is left to
// others. The browser's back and forward mouse buttons move in the history.
function useShellKeys(): void {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.defaultPrevented || !mod(e) || e.shiftKey || e.altKey || !/^[1-9]$/.test(e.key)) return;
      if (tabs.selectTabNumber(Number(e.key))) e.preventDefault();
    };
    const onMouse = (e: MouseEvent) => {
      if (e.button === 3) tabs.goBack();
      else if (e.button === 4) tabs.goForward();
      else return;
      e.preventDefault();
    };
    document.addEventListener('keydown', onKey);
    document.addEventListener('mouseup', onMouse);
    const stopDispatch = startDispatch();
    return () => {
      document.removeEventListener('keydown', onKey);
      document.removeEventListener('mouseup', onMouse);
      stopDispatch();
    };
  }, []);
}

// A control's tooltip with the current keys of its command.
function useTip(label: string, commandId: string): string {
  useSyncExternalStore(commandRegistry.subscribe, commandRegistry.list, commandRegistry.list);
  const command = commandRegistry.get(commandId);
  const keys = useStore(keyOverrides, () => (command ? commandRegistry.keysOf(command) : null));
  return keys ? `${label} (${displayKeys(keys)})` : label;
}

function HistoryButtons() {
  useStore(tabs.store, (s) => s.history);
  const back = useTip(t.goBack, 'history.back');
  const forward = useTip(t.goForward, 'history.forward');
  return (
    <>
      <button type="button" className={styles.icon} title={back} aria-label={t.goBack} disabled={!tabs.canGo('back')} onClick={() => tabs.goBack()}>
        ‹
      </button>
      <button type="button" className={styles.icon} title={forward} aria-label={t.goForward} disabled={!tabs.canGo('forward')} onClick={() => tabs.goForward()}>
        ›
      </button>
    </>
  );
}

function SidebarHeader(props: { side: 'left' | 'right' }) {
  const hideTip = useTip(t.hideSidebar, 'view.sidebar');
  const searchTip = useTip(t.search, 'palette.open');
  const items = [
    <button key="hide" type="button" className={styles.icon} title={hideTip} aria-label={t.hideSidebar} onClick={() => shellToggles.set({ isSidebarOpen: false })}>
      ◧
    </button>,
    <HistoryButtons key="history" />,
    <span key="gap" className={styles.gap} />,
    <button key="search" type="button" className={styles.icon} title={searchTip} aria-label={t.search} onClick={() => shellToggles.set({ isSearchOpen: true })}>
      ⌕
    </button>,
    <Menu
      key="view"
      label="⋯"
      title={t.sidebarView}
      items={[
        {
          id: 'side',
          label: props.side === 'left' ? t.moveRight : t.moveLeft,
          run: () => setAppearance({ sidebarSide: props.side === 'left' ? 'right' : 'left' }),
        },
        { id: 'settings', label: t.sidebarSettings, run: () => runCommand('settings.appearance') },
      ]}
    />,
  ];
  return <div className={styles.sidebarHeader}>{props.side === 'right' ? items.reverse() : items}</div>;
}

function NavEntry(props: { label: string; selected: boolean; onClick: () => void; testId: string }) {
  return (
    <button type="button" className={styles.entry} data-testid={props.testId} aria-current={props.selected ? 'page' : undefined} onClick={props.onClick}>
      {props.label}
    </button>
  );
}

function Sidebar(props: { side: 'left' | 'right'; route: Route | null; entry: WorkspaceEntry | null; width: number }) {
  const { route, entry } = props;
  const cards = usePlaced(contributions.sidebarCards);
  const footer = usePlaced(contributions.sidebarFooter);
  const workspaceId = route?.workspaceId ?? null;
  const open = (r: Route) => tabs.openRoute(r);
  const settingsTip = useTip(t.settings, 'app.settings');
  return (
    <nav className={styles.sidebar} style={{ width: props.width }} data-testid="sidebar" data-side={props.side}>
      <SidebarHeader side={props.side} />
      {workspaceId && (
        <div className={styles.nav}>
          <NavEntry testId="nav-home" label={t.home} selected={route?.kind === 'new_chat' && !route.worktree} onClick={() => open({ kind: 'new_chat', workspaceId })} />
          <NavEntry testId="nav-tasks" label={t.tasks} selected={route?.kind === 'tasks' || route?.kind === 'task'} onClick={() => open({ kind: 'tasks', workspaceId })} />
          <NavEntry testId="nav-pulls" label={t.pulls} selected={route?.kind === 'pulls' || route?.kind === 'pull_request'} onClick={() => open({ kind: 'pulls', workspaceId })} />
        </div>
      )}
      <span className={styles.gap} />
      {cards.map((c) => (
        <c.View key={c.id} />
      ))}
      <div className={styles.footer}>
        <button type="button" className={styles.workspaceButton} data-testid="workspace-button" onClick={() => shellToggles.set({ isWorkspaceSwitcherOpen: true })}>
          <span className={styles.avatar} aria-hidden="true">
            {(entry?.workspace.name ?? '?').slice(0, 1).toUpperCase()}
          </span>
          <span className={styles.workspaceName}>{entry?.workspace.name ?? t.noWorkspace}</span>
        </button>
        {footer.map((f) => (
          <f.View key={f.id} />
        ))}
        <button type="button" className={styles.icon} title={settingsTip} aria-label={t.settings} onClick={() => openSettings('overview')}>
          ⚙
        </button>
      </div>
    </nav>
  );
}

function Resizer(props: { side: 'left' | 'right'; width: number; onWidth: (w: number) => void }) {
  const start = useRef<{ x: number; width: number } | null>(null);
  return (
    <div
      className={styles.resizer}
      role="separator"
      aria-orientation="vertical"
      onPointerDown={(e) => {
        start.current = { x: e.clientX, width: props.width };
        e.currentTarget.setPointerCapture(e.pointerId);
      }}
      onPointerMove={(e) => {
        if (!start.current) return;
        const delta = (e.clientX - start.current.x) * (props.side === 'left' ? 1 : -1);
        props.onWidth(clampSidebar(start.current.width + delta, window.innerWidth));
      }}
      onPointerUp={() => (start.current = null)}
    />
  );
}

// A tab's label and menu from what the features added for its route. The registry is fixed once the features
// are loaded, so the hooks run in the same order on every render.
function TabHead(props: { route: Route; onActivate: () => void }) {
  const extras = useSyncExternalStore(contributions.tabExtras.subscribe, contributions.tabExtras.list, contributions.tabExtras.list);
  let label: string | null = null;
  const entries: TabMenuEntry[] = [];
  for (const x of extras) {
    const l = x.useLabel?.(props.route) ?? null;
    if (label === null && l) label = l;
    if (x.useMenu) entries.push(...x.useMenu(props.route));
  }
  return (
    <>
      <button type="button" className={styles.tabLabel} onClick={props.onActivate}>
        {label ?? tabLabel(props.route)}
      </button>
      {entries.length > 0 && <Menu label="⋯" title={t.tabMenu} items={entries} floating />}
    </>
  );
}

function TabStrip(props: { route: Route; runs: boolean }) {
  useStore(tabs.store, (s) => s.tabs);
  const section = stripSection(props.route, props.runs);
  if (!section) return <span className={styles.gap} />;
  const list = tabs.stripTabs(props.route.workspaceId, section);
  const active = tabs.activeTab()?.id;
  return (
    <div className={styles.strip} role="tablist" data-testid="tab-strip">
      {list.map((tab) => (
        <div
          key={tab.id}
          className={styles.tab}
          role="tab"
          aria-selected={tab.id === active}
          data-testid={tab.route.kind === 'chat' ? `chat-tab-${tab.route.chatId}` : undefined}
        >
          <TabHead route={tab.route} onActivate={() => tabs.activateTab(tab.id)} />
          <button type="button" className={styles.tabClose} aria-label={t.closeTab} onClick={() => tabs.closeTab(tab.id)}>
            ×
          </button>
        </div>
      ))}
      <button type="button" className={styles.icon} title={newTabLabels[section]} aria-label={newTabLabels[section]} onClick={() => tabs.newTab()}>
        +
      </button>
    </div>
  );
}

function TopBar(props: { route: Route | null; runs: boolean; sidebarOpen: boolean; overview: boolean }) {
  const showTip = useTip(t.showSidebar, 'view.sidebar');
  return (
    <header className={styles.topBar}>
      {!props.sidebarOpen && (
        <>
          <button type="button" className={styles.icon} title={showTip} aria-label={t.showSidebar} onClick={() => shellToggles.set({ isSidebarOpen: true })}>
            ◨
          </button>
          <HistoryButtons />
          <Menu
            label="⋯"
            title={t.more}
            items={[
              { id: 'search', label: t.search, run: () => shellToggles.set({ isSearchOpen: true }) },
              { id: 'settings', label: t.settings, run: () => openSettings('overview') },
            ]}
          />
        </>
      )}
      {props.route && !props.overview ? <TabStrip route={props.route} runs={props.runs} /> : <span className={styles.gap} />}
    </header>
  );
}

// What the content shows instead of a route that needs the workstation while it doesn't run.
function WorkstationState(props: { entry: WorkspaceEntry | null }) {
  const entry = props.entry;
  const status = entry?.status ?? 'loading';
  const line = (title: string, action?: ReactNode) => (
    <div className={styles.placeholder} data-testid="workstation-state" data-status={status}>
      <h2>{title}</h2>
      {action}
    </div>
  );
  switch (status) {
    case 'stopped':
      return line(
        t.stopped,
        <Button tone="primary" onClick={() => runCommand('workstation.start')}>
          {t.startWorkstation}
        </Button>,
      );
    case 'starting':
      return line(t.starting);
    case 'stopping':
      return line(t.stopping);
    case 'creating':
      return line(t.creating);
    case 'loading':
      return line(t.loading);
    case 'requested':
      return line(t.requested);
    case 'failed': {
      const message = entry?.workstation?.statusMessage;
      return line(message ? `${t.failed}: ${message}` : t.failed);
    }
    case 'unavailable':
      return line(
        t.couldNotLoad,
        <Button onClick={() => void queryClient.refetchQueries()}>{t.tryAgain}</Button>,
      );
    case 'absent':
      return line(t.noWorkstation);
    case 'not_a_member':
      return line(t.notAMember);
    case 'missing':
      return line(t.missing);
    case 'running':
      return null;
  }
}

function Content(props: { route: Route | null; entry: WorkspaceEntry | null; overview: boolean }) {
  const { route, entry } = props;
  if (props.overview) return <Overview />;
  if (!route) return null;
  if (needsWorkstation(route) && entry?.status !== 'running') return <WorkstationState entry={entry} />;
  const view = routeView(route.kind);
  if (!view) {
    return (
      <div className={styles.placeholder} data-testid="route-placeholder" data-route={route.kind}>
        <h2>{tabLabel(route)}</h2>
      </div>
    );
  }
  return <view.View route={route} />;
}

export function Shell() {
  const route = useCurrentRoute();
  const { entry, entries } = useCurrentEntry();
  const side = useStore(appearanceStore, (s) => s.sidebarSide);
  const toggles = useStore(shellToggles, (s) => s);
  const overview = useStore(tabs.store, (s) => s.isOverviewOpen);
  const overlays = usePlaced(contributions.overlays);
  const asides = usePlaced(contributions.routeAsides);
  const [width, setWidth] = useState(() => clampSidebar(sidebarWidth.initial, window.innerWidth));
  useEffect(() => {
    const onResize = () => setWidth((w) => clampSidebar(w, window.innerWidth));
    window.addEventListener('resize', onResize);
    return () => window.removeEventListener('resize', onResize);
  }, []);
  useShellKeys();
  useShellCommands(entry, entries);
  useServices();
  // The window starts at the current workspace's home.
  useEffect(() => {
    if (route && !tabs.activeTab()) tabs.openRoute(route);
  }, [route]);
  const runs = entry?.status === 'running';
  const sidebarShown = toggles.isSidebarOpen && !overview && toggles.settings === null;
  const sidebar = sidebarShown && (
    <Region name="sidebar" key="sidebar">
      <Sidebar side={side} route={route} entry={entry} width={width} />
    </Region>
  );
  const resizer = sidebarShown && <Resizer key="resizer" side={side} width={width} onWidth={setWidth} />;
  const main = (
    <main key="main" className={styles.main} data-route={route?.kind} data-section={route ? sectionOf(route) : undefined}>
      <TopBar route={route} runs={runs} sidebarOpen={sidebarShown} overview={overview} />
      <div className={styles.content}>
        <div className={styles.contentRow} data-testid="content-row">
          <div className={styles.contentMain}>
            <Region name="content">
              <Content route={route} entry={entry} overview={overview} />
            </Region>
          </div>
          {!overview && route && runs && (
            <Region name="panel_tab">
              {asides.map((a) => (
                <a.View key={a.id} route={route} />
              ))}
            </Region>
          )}
        </div>
      </div>
    </main>
  );
  return (
    <div className={styles.shell} data-testid="stage-ready" data-status={entry?.status}>
      <div className="drag-strip" />
      {side === 'left' ? [sidebar, resizer, main] : [main, resizer, sidebar]}
      {toggles.isWorkspaceSwitcherOpen && <Switcher />}
      {toggles.isSearchOpen && <Palette />}
      {overlays.map((o) => (
        <o.View key={o.id} />
      ))}
    </div>
  );
}
