// The terminal tab of a session panel: its panes in a split tree (at most eight), their dividers and tools. Closing
// the tab stops its whole group on the workstation first; closing a pane stops that pane's terminal only.
import { useQuery } from '@tanstack/react-query';
import { useEffect, useRef } from 'react';

import { queries } from '../../api/queries';
import type { PanelTabProps } from '../../app/contributions';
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
import type { TerminalPlace } from '../../app/terminals/place';
import { clearStartupInput, killTerminal, newTabName, tabLaunch, tabStartupInput, terminalGroup } from '../../app/terminals/tabs';
import { checkoutFolder, terminalPlace } from '../../app/terminals/place';
import { useWorktreeFacts } from './worktree';
import { discussionStore } from '../../app/discussions/store';
import { useCheckoutFiles } from '../../app/checkout/queries';
import { renameTab, retargetTab, setCloseHook, type PanelTab } from '../../app/windows/session-panels';
import { useStore } from '../../base/store';
import { Button } from '../../ui-kit/Button';
import { registerScoped } from '../../app/commands/dispatch';
import { fixedCommand } from '../../app/commands/table';
import { isMac } from '../../core/window-kind';
import { activities, activityKey, tabDot } from './integration';
import { Pane } from './Pane';
import { terminalTexts as t } from './texts';
import styles from './Terminals.module.css';

// The split commands' keys, held only while the focus is in the tab: Ctrl+Alt+D and Ctrl+Shift+Alt+D (Cmd+D and
// Cmd+Shift+Alt+D on macOS).
export const splitKeys = { right: isMac ? 'mod+d' : 'alt+mod+d', down: 'alt+shift+mod+d' };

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

function Panes(props: PanelTabProps & { group: string; workstationName: string; place: TerminalPlace }) {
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

  // Focus-scoped split commands: listed without keys while the focus is elsewhere.
  const root = useRef<HTMLDivElement>(null);
  const splitRef = useRef(split);
  splitRef.current = split;
  useEffect(() => {
    const el = root.current;
    if (!el) return;
    const can = () => canSplit(layoutOf(key, group));
    return registerScoped(
      `terminal-tab:${tab.id}`,
      [
        { ...fixedCommand('terminal.split-right', () => splitRef.current('right'), can), keys: splitKeys.right },
        { ...fixedCommand('terminal.split-down', () => splitRef.current('down'), can), keys: splitKeys.down },
      ],
      el,
    );
  }, [tab.id, key, group]);

  const { place } = props;
  const listing = useCheckoutFiles(checkout);
  const files = useRef<readonly string[]>([]);
  files.current = listing.data?.files.map((f) => f.path) ?? [];
  const links = () => ({
    workstationId,
    panelId: props.panelId,
    chatId: tab.chatId ?? checkout.discussionId,
    checkoutFolder: checkoutFolder(checkout.project, checkout.worktree, place.path),
    files: () => files.current,
  });
  const close = async (name: string) => {
    if (await killTerminal(workstationId, name, false)) change((l) => closePane(l, name, group));
  };
  // Only the root pane launches the tab's agent and types its startup input.
  const launch = tabLaunch(tab);
  const startupInput = tabStartupInput(tab);
  const focused = layout.focused;
  const many = names.length > 1;
  const focus = (name: string) => {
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
        {...(name === group && launch ? { launch } : {})}
        {...(name === group && startupInput ? { startupInput: { text: startupInput, clear: () => clearStartupInput(props.panelId, tab.id) } } : {})}
        links={links}
        focused={name === focused}
        shown={shown}
        onFocus={() => focus(name)}
      />
    </div>
  );
  const eight = !canSplit(layout);
  return (
    <div ref={root} className={styles.tab} data-testid="terminal-tab" data-panes={names.length}>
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
    const name = tab.name ?? newTabName(panelId, undefined, tab.id);
    retargetTab(panelId, tab.id, name);
    renameTab(panelId, tab.id, name);
  }, [panelId, tab.id, tab.target, tab.name]);
  const discussion = tab.chatId ?? checkout.discussionId;
  const view = useWorktreeFacts(checkout.workstationId, discussion, checkout.project, checkout.worktree);
  const ports = useStore(discussionStore, (s) => s.chats.find((c) => c.id === discussion)?.ports);
  const group = terminalGroup(tab);
  if (!group || detail.isPending) return null;
  const at = terminalPlace({ project: checkout.project, worktree: checkout.worktree, discussion, ports, view });
  if ('unavailable' in at) return <p className={styles.routeNote} data-testid="terminal-unavailable">{at.unavailable}</p>;
  const workstationName = detail.data?.name ?? t.yourWorkstation;
  return <Panes {...props} group={group} workstationName={workstationName} place={at.place} />;
}

// The tab's label: its name and the dot of its panes' states.
export function TerminalLabel(props: { panelId: string; tab: PanelTab }) {
  const { tab } = props;
  const [workstationId] = props.panelId.split(':');
  const group = terminalGroup(tab);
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
