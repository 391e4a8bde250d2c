// The terminal tab of a session panel: its panes in a split tree (at most eight), their dividers and tools. Closing
// the tab stops its whole group on the workstation first; closing a pane stops that pane's terminal only.
import { useQuery } from '@tanstack/react-query';
import { useEffect, useRef } from 'react';

import { queries } from '../../api/queries';
import type { PanelTabProps } from '../../app/contributions';
import { showToast } from '../../app/session/toasts';
import {
  canSplit,
  clampRatio,
  closePane,
  focusPane,
  forgetLayout,
  layoutKey,
  layoutOf,
  paneNames,
  resizeSplit,
  saveLayout,
  splitPane,
  terminalLayouts,
  toggleMaximized,
  layoutBoxes,
  type Box,
  type Direction,
  type Divider,
  type Layout,
} from '../../app/terminals/layouts';
import { groupName, nextTabName } from '../../app/terminals/names';
import { checkoutFolder, type TerminalPlace } from '../../app/terminals/place';
import { useCheckoutFiles } from '../../app/checkout/queries';
import { panelOf, renameTab, retargetTab, setCloseHook, type PanelTab } from '../../app/windows/session-panels';
import { useStore } from '../../base/store';
import { failureMessage, isDesktop, remoteCall } from '../../core';
import { Button } from '../../ui-kit/Button';
import { activities, activityKey, tabDot } from './integration';
import { Pane } from './Pane';
import { terminalTexts as t } from './texts';
import styles from './Terminals.module.css';

// Stops a remote terminal (with its group); outside the desktop app there is none to stop.
async function killTerminal(workstationId: string, name: string, group: boolean): Promise<boolean> {
  if (!isDesktop) return true;
  try {
    await remoteCall('terminal_kill', { workstationId, name, group });
    return true;
  } catch (failure) {
    showToast({ title: t.couldntStop, body: failureMessage(failure), tone: 'error' });
    return false;
  }
}

// The split commands act on the terminal tab whose pane has the focus.
export const focusedTerminal: { current: { split(direction: Direction): void; canSplit(): boolean } | null } = { current: null };

export function isSplitKey(e: KeyboardEvent): Direction | null {
  if (!e.ctrlKey || !e.altKey || e.metaKey || e.code !== 'KeyD') return null;
  return e.shiftKey ? 'down' : 'right';
}

function groupOf(tab: PanelTab): string | null {
  return tab.target ? groupName(tab.id, tab.target) : null;
}

function useLayout(key: string, root: string): Layout {
  return useStore(terminalLayouts, (s) => s.byRoot[key]) ?? layoutOf(key, root);
}

const pct = (n: number) => `${n * 100}%`;

// The dividers of every split, dragged within 15% to 85% of their split's size.
function DividerBar(props: { divider: Divider; onRatio: (ratio: number) => void }) {
  const { box, direction, ratio } = props.divider;
  const across = direction === 'right';
  const style = across
    ? { left: `calc(${pct(box.left + box.width * ratio)} - 2px)`, top: pct(box.top), height: pct(box.height), width: 4 }
    : { top: `calc(${pct(box.top + box.height * ratio)} - 2px)`, left: pct(box.left), width: pct(box.width), height: 4 };
  return (
    <div
      className={styles.divider}
      data-direction={direction}
      style={style}
      role="separator"
      aria-label={t.resizePanes}
      aria-orientation={across ? 'vertical' : 'horizontal'}
      onPointerDown={(e) => e.currentTarget.setPointerCapture(e.pointerId)}
      onPointerMove={(e) => {
        if (!e.currentTarget.hasPointerCapture(e.pointerId)) return;
        const tree = e.currentTarget.parentElement!.getBoundingClientRect();
        const at = across
          ? ((e.clientX - tree.left) / tree.width - box.left) / box.width
          : ((e.clientY - tree.top) / tree.height - box.top) / box.height;
        props.onRatio(clampRatio(at));
      }}
    />
  );
}

function Panes(props: PanelTabProps & { group: string; workstationName: string }) {
  const { tab, checkout, shown, group, workstationName } = props;
  const { workstationId } = checkout;
  const key = layoutKey(workstationId, group);
  const layout = useLayout(key, group);
  const names = paneNames(layout.tree);
  const change = (next: (l: Layout) => Layout | null) => {
    const out = next(layoutOf(key, group));
    if (out) saveLayout(key, out);
  };
  const split = (direction: Direction) => change((l) => splitPane(l, direction, crypto.randomUUID()));

  // Closing the tab stops its group; only then is the tab closed and its layout forgotten.
  useEffect(
    () =>
      setCloseHook(tab.id, async () => {
        if (!(await killTerminal(workstationId, group, true))) return false;
        forgetLayout(key);
        return true;
      }),
    [tab.id, workstationId, group, key],
  );

  const controller = useRef({ split, canSplit: () => canSplit(layoutOf(key, group)) });
  controller.current.split = split;
  controller.current.canSplit = () => canSplit(layoutOf(key, group));
  useEffect(
    () => () => {
      if (focusedTerminal.current === controller.current) focusedTerminal.current = null;
    },
    [],
  );

  const place: TerminalPlace = {
    project: checkout.project,
    ...(checkout.worktree ? { worktree: checkout.worktree } : {}),
    discussion: tab.chatId ?? checkout.discussionId,
  };
  const listing = useCheckoutFiles(checkout);
  const files = useRef<readonly string[]>([]);
  files.current = listing.data?.files.map((f) => f.path) ?? [];
  const links = () => ({
    workstationId,
    panelId: props.panelId,
    chatId: tab.chatId ?? checkout.discussionId,
    checkoutFolder: checkoutFolder(checkout.project, checkout.worktree),
    files: () => files.current,
  });
  const close = async (name: string) => {
    if (await killTerminal(workstationId, name, false)) change((l) => closePane(l, name, group));
  };
  const focused = layout.focused;
  const many = names.length > 1;
  const focus = (name: string) => {
    focusedTerminal.current = controller.current;
    if (layoutOf(key, group).focused !== name) change((l) => focusPane(l, name));
  };
  const full = layout.maximized !== null && names.includes(layout.maximized) ? layout.maximized : null;
  const boxes = layoutBoxes(layout.tree);
  const whole = { left: 0, top: 0, width: 1, height: 1 };
  const panes = full ? [{ name: full, box: whole }] : boxes.panes;
  const renderPane = (name: string, box: Box) => (
    <div key={name} className={styles.slot} style={{ left: pct(box.left), top: pct(box.top), width: pct(box.width), height: pct(box.height) }}>
      <Pane
        workstationId={workstationId}
        workstationName={workstationName}
        name={name}
        root={group}
        place={place}
        links={links}
        focused={name === focused}
        shown={shown}
        onFocus={() => focus(name)}
        onKey={(e) => {
          const direction = isSplitKey(e);
          if (!direction) return false;
          split(direction);
          return true;
        }}
      />
    </div>
  );
  const eight = !canSplit(layout);
  return (
    <div className={styles.tab} data-testid="terminal-tab" data-panes={names.length}>
      <div className={styles.toolbar}>
        <Button tone="quiet" className={styles.tool} disabled={eight} title={eight ? t.eightPanes : undefined} onClick={() => split('right')}>
          {t.splitRight}
        </Button>
        <Button tone="quiet" className={styles.tool} disabled={eight} title={eight ? t.eightPanes : undefined} onClick={() => split('down')}>
          {t.splitDown}
        </Button>
        {many && (
          <Button tone="quiet" className={styles.tool} onClick={() => change(toggleMaximized)}>
            {full ? t.restore : t.maximize}
          </Button>
        )}
        {focused !== group && (
          <Button tone="quiet" className={styles.tool} onClick={() => void close(focused)}>
            {t.closePane}
          </Button>
        )}
      </div>
      <div className={styles.tree}>
        {panes.map((p) => renderPane(p.name, p.box))}
        {!full && boxes.dividers.map((d) => <DividerBar key={d.path.join('.') || 'root'} divider={d} onRatio={(r) => change((l) => resizeSplit(l, d.path, r))} />)}
      </div>
    </div>
  );
}

export function TerminalTab(props: PanelTabProps) {
  const { panelId, tab, checkout } = props;
  const detail = useQuery(queries.workstation(checkout.workstationId));
  // A tab opened without a name gets "Terminal N" as its name and target, which its group is made of.
  useEffect(() => {
    if (tab.target) return;
    const taken = (panelOf(panelId)?.tabs ?? []).filter((o) => o.kind === 'terminal' && o.id !== tab.id).flatMap((o) => [o.name, o.target]);
    const name = tab.name ?? nextTabName(taken.filter((n): n is string => n !== undefined));
    retargetTab(panelId, tab.id, name);
    renameTab(panelId, tab.id, name);
  }, [panelId, tab.id, tab.target, tab.name]);
  const group = groupOf(tab);
  if (!group || detail.isPending) return null;
  const workstationName = detail.data?.name ?? t.yourWorkstation;
  return <Panes {...props} group={group} workstationName={workstationName} />;
}

// The tab's label: its name and the dot of its panes' states.
export function TerminalLabel(props: { panelId: string; tab: PanelTab }) {
  const { tab } = props;
  const [workstationId] = props.panelId.split(':');
  const group = groupOf(tab);
  const layout = useStore(terminalLayouts, (s) => (group ? s.byRoot[layoutKey(workstationId ?? '', group)] : undefined));
  const names = group ? paneNames((layout ?? layoutOf('', group)).tree) : [];
  const dot = useStore(activities, (s) => tabDot(names.map((n) => s.byPane[activityKey(workstationId ?? '', n)]).filter((a) => a !== undefined)));
  return (
    <>
      {tab.name ?? tab.target ?? t.title}
      {dot && <span className={styles.dot} data-state={dot} title={t.dot[dot]} aria-label={t.dot[dot]} data-testid="terminal-dot" />}
    </>
  );
}
