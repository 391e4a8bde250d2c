// The session panel beside a discussion: a strip of tabs, each a workstation tool for the discussion's checkout,
// with the launcher, the resizable width and the panel's keys. Every tab the panel shows stays mounted; only the
// active one is visible.
import { useEffect, useRef, useState, useSyncExternalStore } from 'react';

import { useCheckoutRefresh } from '../../app/checkout/refresh';
import { commandRegistry } from '../../app/commands/registry';
import { fixedCommand } from '../../app/commands/table';
import { contributions, type DiscussionCheckout } from '../../app/contributions';
import type { Route } from '../../app/shell/routes';
import { closePanelWindowOf, focusPanelWindow, openPanelWindow, windowEnv } from '../../app/windows/panel-windows';
import {
  activateTab,
  chooseWidth,
  closeTab,
  inPanel,
  openTab,
  panelWidth,
  panelWidths,
  sendView,
  sessionPanels,
  showLauncher,
  showReplace,
  showSymbols,
  toggleKind,
  type PanelTab,
  type TabKind,
} from '../../app/windows/session-panels';
import { tabKindLabels, windowTexts } from '../../app/windows/texts';
import { useStore } from '../../base/store';
import { isMac } from '../../core/window-kind';
import { Button } from '../../ui-kit/Button';
import { panelTexts as t } from './texts';
import styles from './SessionPanel.module.css';

const empty = { tabs: [] as PanelTab[], activeId: null, visited: [] as string[] };

function useCheckout(chatId: string | null): DiscussionCheckout | null {
  const sources = useSyncExternalStore(contributions.checkoutSources.subscribe, contributions.checkoutSources.list);
  const source = sources[0];
  // Called at every render, whatever the route (the registry is filled once at load).
  const checkout = source ? source.useCheckout(chatId ?? '') : null;
  return chatId ? checkout : null;
}

function TabLabel(props: { panelId: string; tab: PanelTab }) {
  const kind = contributions.panelKinds.get(props.tab.kind);
  if (kind?.Label) return <kind.Label panelId={props.panelId} tab={props.tab} />;
  return <>{props.tab.name ?? kind?.title ?? tabKindLabels[props.tab.kind] ?? props.tab.kind}</>;
}

function Launcher(props: { panelId: string; chatId: string; kinds: readonly TabKind[] }) {
  const { panelId, chatId, kinds } = props;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.metaKey || e.ctrlKey || e.altKey || e.defaultPrevented) return;
      const target = e.target as HTMLElement | null;
      if (target?.closest('input, textarea, select, [contenteditable], [role=dialog], .cm-editor')) return;
      const hit = t.launcher.find(([kind, , letter]) => letter === e.key.toUpperCase() && kinds.includes(kind));
      if (!hit) return;
      e.preventDefault();
      openTab(panelId, hit[0], { chatId });
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [panelId, chatId, kinds]);
  return (
    <ul className={styles.launcher} data-testid="panel-launcher">
      {t.launcher
        .filter(([kind]) => kinds.includes(kind))
        .map(([kind, label, letter]) => (
          <li key={kind}>
            <button type="button" onClick={() => openTab(panelId, kind, { chatId })}>
              <span>{label}</span>
              <kbd>{letter}</kbd>
            </button>
          </li>
        ))}
    </ul>
  );
}

function Body(props: { panelId: string; tab: PanelTab; checkout: DiscussionCheckout; shown: boolean }) {
  const kind = contributions.panelKinds.get(props.tab.kind);
  return (
    <div className={styles.body} hidden={!props.shown} data-tab={props.tab.id} data-kind={props.tab.kind}>
      {kind ? <kind.View {...props} /> : <p className={styles.muted}>{t.notHere}</p>}
    </div>
  );
}

function Divider(props: { row: number; chosen: number | null }) {
  const { row, chosen } = props;
  const w = panelWidths(row, chosen, false);
  const drag = useRef<{ x: number; width: number } | null>(null);
  const set = (px: number) => chooseWidth(Math.min(w.max, Math.max(w.min, px)));
  return (
    <div
      className={styles.divider}
      role="separator"
      aria-orientation="vertical"
      aria-label={t.resize}
      aria-valuemin={w.min}
      aria-valuemax={w.max}
      aria-valuenow={w.shown}
      tabIndex={0}
      onKeyDown={(e) => {
        const by = { ArrowLeft: panelWidth.step, ArrowRight: -panelWidth.step } as Record<string, number>;
        if (e.key in by) set(w.shown + by[e.key]!);
        else if (e.key === 'Home') set(w.min);
        else if (e.key === 'End') set(w.max);
        else return;
        e.preventDefault();
      }}
      onDoubleClick={() => chooseWidth(null)}
      onPointerDown={(e) => {
        drag.current = { x: e.clientX, width: w.shown };
        e.currentTarget.setPointerCapture(e.pointerId);
      }}
      onPointerMove={(e) => drag.current && set(drag.current.width - (e.clientX - drag.current.x))}
      onPointerUp={() => (drag.current = null)}
    />
  );
}

export function SessionPanel({ route }: { route: Route }) {
  const chatId = route.kind === 'chat' || route.kind === 'file' ? route.chatId : null;
  const checkout = useCheckout(chatId);
  const panelId = checkout?.panelId ?? null;
  const panel = useStore(sessionPanels, (s) => (panelId ? (s.panels[panelId] ?? empty) : empty));
  const view = useStore(sessionPanels, (s) => (panelId ? (s.views[panelId] ?? 'closed') : 'closed'));
  const chosen = useStore(sessionPanels, (s) => s.chosenWidthPx);
  const host = useRef<HTMLElement>(null);
  const [row, setRow] = useState(1200);
  // The last active tab stays mounted while the panel is hidden.
  const [mounted, setMounted] = useState<Set<string>>(new Set());

  useCheckoutRefresh(checkout);
  // Selecting a discussion shrinks an expanded panel and keeps a closed one closed.
  useEffect(() => {
    if (panelId) sendView(panelId, 'chat_selected');
  }, [panelId, chatId]);

  useEffect(() => {
    const parent = host.current?.parentElement;
    if (!parent) return;
    const measure = () => setRow(parent.clientWidth);
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(parent);
    return () => observer.disconnect();
  });

  // The panel's commands while it shows a discussion. "Find in files", "Replace in files" and "Go to symbol in
  // workspace" open the search tab, which takes the focus.
  useEffect(() => {
    if (!panelId || !chatId) return;
    const search = (then: ((panelId: string) => void) | null) => () => {
      openTab(panelId, 'search', { chatId });
      then?.(panelId);
    };
    return commandRegistry.register('session-panel', [
      fixedCommand('panel.terminal', () => toggleKind(panelId, 'terminal', chatId)),
      fixedCommand('panel.files', () => toggleKind(panelId, 'files', chatId)),
      fixedCommand('view.panel', () => sendView(panelId, 'toggle')),
      fixedCommand('find.in-files', search(null)),
      fixedCommand('find.replace-in-files', search(showReplace)),
      fixedCommand('find.symbol', search(showSymbols)),
    ]);
  }, [panelId, chatId]);

  const shownTabs = panel.tabs.filter(inPanel);
  const active = panel.tabs.find((tab) => tab.id === panel.activeId) ?? null;
  useEffect(() => {
    const ids = new Set(shownTabs.map((tab) => tab.id));
    setMounted((m) => {
      const next = new Set([...m].filter((id) => ids.has(id)));
      if (active && ids.has(active.id)) next.add(active.id);
      return next.size === m.size && [...next].every((id) => m.has(id)) ? m : next;
    });
  }, [panel, active]);

  if (!checkout || !panelId || !chatId) return null;
  const widths = panelWidths(row, chosen, view === 'expanded');
  const kinds: readonly TabKind[] = checkout.delegate ? t.delegateKinds : t.launcher.map(([k]) => k);

  if (view === 'closed')
    return (
      <aside ref={host} className={styles.closed} data-testid="session-panel" data-view="closed" data-panel={panelId}>
        <button type="button" className={styles.icon} title={`${t.showPanel} (${isMac ? '⌘' : 'Ctrl'}+I)`} aria-label={t.showPanel} onClick={() => sendView(panelId, 'toggle')}>
          ◨
        </button>
        {mounted.size > 0 &&
          shownTabs
            .filter((tab) => mounted.has(tab.id))
            .map((tab) => <Body key={tab.id} panelId={panelId} tab={tab} checkout={checkout} shown={false} />)}
      </aside>
    );

  return (
    <>
      {view === 'open' && <Divider row={row} chosen={chosen} />}
      <aside
        ref={host}
        className={styles.panel}
        style={view === 'expanded' ? { position: 'absolute', inset: 0 } : { width: widths.shown }}
        data-testid="session-panel"
        data-view={view}
        data-panel={panelId}
        data-clips-native-view=""
        aria-label={t.panel}
      >
        <header className={styles.strip}>
          <nav className={styles.tabs} role="tablist">
            {panel.tabs
              .filter((tab) => tab.location !== 'main')
              .map((tab) => (
                <div key={tab.id} className={styles.tab} role="tab" aria-selected={tab.id === active?.id} data-kind={tab.kind}>
                  <button type="button" className={styles.tabLabel} onClick={() => activateTab(panelId, tab.id)}>
                    {tab.detachedTo !== undefined && (
                      <span title={t.inAnotherWindow} aria-label={t.inAnotherWindow}>
                        ⧉{' '}
                      </span>
                    )}
                    <TabLabel panelId={panelId} tab={tab} />
                  </button>
                  <button type="button" className={styles.close} aria-label={t.closeTab} title={t.closeTab} onClick={() => void closeTab(panelId, tab.id)}>
                    ×
                  </button>
                </div>
              ))}
          </nav>
          <button type="button" className={styles.icon} title={t.newTab} aria-label={t.newTab} onClick={() => showLauncher(panelId)}>
            +
          </button>
          {checkout.mainCheckout && (
            <span className={styles.tag} title={t.mainCheckoutNote}>
              {t.mainCheckout}
            </span>
          )}
          {active?.kind === 'terminal' && inPanel(active) && windowEnv.kind === 'main' && (
            <Button tone="quiet" onClick={() => void openPanelWindow(panelId, chatId, active.id)}>
              {windowTexts.moveToNewWindow}
            </Button>
          )}
          <button type="button" className={styles.icon} title={view === 'expanded' ? t.showChat : t.expand} aria-label={view === 'expanded' ? t.showChat : t.expand} onClick={() => sendView(panelId, 'toggle_expanded')}>
            {view === 'expanded' ? '⇥' : '⇤'}
          </button>
          <button type="button" className={styles.icon} title={t.hidePanel} aria-label={t.hidePanel} onClick={() => sendView(panelId, 'hide')}>
            ⨯
          </button>
        </header>
        <div className={styles.bodies}>
          {!active && <Launcher panelId={panelId} chatId={chatId} kinds={kinds} />}
          {active && active.detachedTo !== undefined && (
            <div className={styles.elsewhere}>
              <p>{windowTexts.openInAnotherWindow}</p>
              <Button onClick={() => void focusPanelWindow(active.detachedTo!)}>{windowTexts.focusWindow}</Button>
              <Button onClick={() => void closePanelWindowOf(panelId, active.id)}>{windowTexts.moveBack}</Button>
            </div>
          )}
          {shownTabs.map((tab) => (
            <Body key={tab.id} panelId={panelId} tab={tab} checkout={checkout} shown={tab.id === active?.id} />
          ))}
        </div>
      </aside>
    </>
  );
}
