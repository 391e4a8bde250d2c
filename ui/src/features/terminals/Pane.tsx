// One pane of a terminal tab: its emulator, the session attached to the pane's remote terminal, the shell
// integration's readers, and the footer with what the shell reported.
import { useEffect, useRef, useState, useSyncExternalStore } from 'react';

import { commandAttention, isWindowFocused, paneNotifier, reportAttention } from '../../app/terminals/notify';
import type { TerminalLaunch, TerminalPlace } from '../../app/terminals/place';
import { commandScope } from '../../app/terminals/saved-commands';
import { uploadFiles } from '../../app/terminals/uploads';
import { appStore } from '../../app/session/stores';
import { useStore } from '../../base/store';
import { isMac } from '../../core/window-kind';
import { comboOf } from '../../app/commands/keys';
import { commandRegistry } from '../../app/commands/registry';
import { fitQuietly, openEmulator, type Emulator } from './emulator';
import { FindBar } from './FindBar';
import { SelectionTools } from './Selection';
import { attachToDraft, commandWithOutput } from '../../app/terminals/chat';
import { linkProvider, type LinkPlace } from './linking';
import { Commands, History, type PaneActions } from './Lists';
import { activities, activityKey, emptyActivity, paneState, ShellIntegration, type Activity } from './integration';
import { TerminalSession, type SessionState, type TerminalTarget } from './session';
import { terminalTexts as t } from './texts';
import styles from './Terminals.module.css';

export type PaneProps = {
  workstationId: string;
  workstationName: string;
  name: string;
  root: string;
  place: TerminalPlace;
  launch?: TerminalLaunch;
  startupInput?: TerminalTarget['startupInput'];
  links: () => Omit<LinkPlace, 'cwd'>;
  focused: boolean;
  shown: boolean;
  onFocus: () => void;
};

function duration(ms: number): string {
  return ms < 1000 ? `${ms}ms` : `${(ms / 1000).toFixed(1)}s`;
}

// The footer's label for a pane's state.
export function footerLabel(a: Activity): string {
  if (a.report?.title) return a.report.title;
  const state = paneState(a);
  const last = a.commands[a.commands.length - 1];
  if (state === 'blocked') return t.footer.needsInput;
  if (state === 'working') return t.footer.running;
  if (state === 'error') return a.report ? t.footer.error : t.footer.exit(last?.exitCode ?? 1);
  if (state === 'done') return t.footer.done;
  return a.integrated ? t.footer.ready : t.footer.shell;
}

function Footer(props: { activityKey: string; scope: string; actions: PaneActions }) {
  const a = useStore(activities, (s) => s.byPane[props.activityKey] ?? null) ?? emptyActivity();
  const [open, setOpen] = useState<'history' | 'commands' | null>(null);
  const toggle = (list: 'history' | 'commands') => setOpen((o) => (o === list ? null : list));
  const last = a.commands[a.commands.length - 1];
  const state = paneState(a);
  return (
    <>
    {open && (
      <div className={styles.popover}>
        {open === 'history' ? <History activity={a} actions={props.actions} scope={props.scope} /> : <Commands scope={props.scope} actions={props.actions} />}
      </div>
    )}
    <footer className={styles.footer} data-testid="terminal-footer" data-state={state}>
      <span className={styles.dot} data-state={state} aria-hidden />
      <span className={styles.footerLabel}>{footerLabel(a)}</span>
      {a.report?.progress !== undefined && <span>{a.report.progress}%</span>}
      {last && <span className={styles.duration}>{duration(last.durationMs)}</span>}
      <span className={styles.cwd} title={a.cwd}>
        {a.cwd}
      </span>
      <button type="button" className={styles.footerButton} aria-pressed={open === 'history'} onClick={() => toggle('history')}>
        {t.history}
      </button>
      <button type="button" className={styles.footerButton} aria-pressed={open === 'commands'} onClick={() => toggle('commands')}>
        {t.commands}
      </button>
    </footer>
    </>
  );
}

export function Pane(props: PaneProps) {
  const { workstationId, workstationName, name, root, place, focused, shown } = props;
  const host = useRef<HTMLDivElement>(null);
  const [emulator, setEmulator] = useState<Emulator | null>(null);
  const [state, setState] = useState<SessionState>('closed');
  const [finding, setFinding] = useState(false);
  const latest = useRef(props);
  latest.current = props;
  const key = activityKey(workstationId, name);
  const integrationRef = useRef<ShellIntegration | null>(null);
  const sessionRef = useRef<TerminalSession | null>(null);
  const actions: PaneActions = {
    paste(text) {
      emulator?.term.paste(text);
      emulator?.term.focus();
    },
    output: (command) => integrationRef.current?.output(command) ?? null,
    addToChat: (command, output) => {
      if (place.discussion) attachToDraft(place.discussion, commandWithOutput(command.command, output));
    },
    scrollTo: (command) => emulator?.term.scrollToLine(command.input.marker.line),
  };

  useEffect(() => {
    const el = host.current;
    if (!el) return;
    let gone = false;
    let opened: Emulator | null = null;
    void openEmulator(el).then((e) => {
      if (gone) return e.dispose();
      opened = e;
      fitQuietly(e.fit);
      e.term.attachCustomKeyEventHandler((event) => {
        if (event.defaultPrevented) return false;
        if (event.type === 'keydown' && (isMac ? event.metaKey : event.ctrlKey) && !event.altKey && !event.shiftKey && event.code === 'KeyF') {
          event.preventDefault();
          setFinding(true);
          return false;
        }
        // Alt+Mod keys of commands (the tab's splits, a new terminal tab) go to the window's dispatch, not the shell;
        // plain Ctrl keys stay the shell's.
        if (event.type === 'keydown' && event.altKey && (event.ctrlKey || event.metaKey)) {
          const combo = comboOf(event);
          if (event.code === 'KeyD' || (combo && commandRegistry.commandFor(combo))) return false;
        }
        return true;
      });
      setEmulator(e);
    });
    return () => {
      gone = true;
      opened?.dispose();
    };
  }, []);

  // The session is rebuilt when what it attaches to changes.
  const placeKey = JSON.stringify([place.discussion, place.project, place.worktree, place.path, place.ports?.first]);
  useEffect(() => {
    if (!emulator) return;
    const { term } = emulator;
    const p = latest.current;
    const session = new TerminalSession(
      {
        workstationId,
        workstationName,
        name,
        root,
        place: p.place,
        // The root pane carries the tab's launch; the session types the startup input once.
        ...(p.launch ? { launch: p.launch } : {}),
        ...(p.startupInput ? { startupInput: p.startupInput } : {}),
      },
      {
        get cols() {
          return term.cols;
        },
        get rows() {
          return term.rows;
        },
        write: (data, written) => term.write(data, written),
      },
      (next) => {
        setState(next);
        if (next === 'closed') integrationRef.current?.ended();
      },
    );
    // Notifications need a place to open: the discussion the terminal belongs to.
    const discussionId = p.place.discussion;
    isWindowFocused();
    const notify = discussionId
      ? paneNotifier({ workstationId, discussionId }, () => isWindowFocused() && latest.current.focused)
      : () => {};
    const integration = new ShellIntegration(key, emulator.screen, {
      finished: (command) => notify(commandAttention(command), command.command),
      status: (report) => notify(reportAttention(report.state), report.title ?? ''),
    });
    integrationRef.current = integration;
    sessionRef.current = session;
    const subscriptions = [
      term.onData((data) => {
        integration.typed();
        session.input(data);
      }),
      term.onResize(({ cols, rows }) => session.resize(cols, rows)),
      term.parser.registerOscHandler(7, (data) => (integration.cwd(data), true)),
      term.parser.registerOscHandler(7501, (data) => (integration.report(data), true)),
      term.parser.registerOscHandler(133, (data) => (integration.mark(data), true)),
      term.registerLinkProvider(linkProvider(term, () => ({ ...latest.current.links(), cwd: () => integration.activity.cwd || null }))),
    ];
    void session.attach();
    return () => {
      for (const s of subscriptions) s.dispose();
      integration.dispose();
      session.dispose();
    };
  }, [emulator, workstationId, workstationName, name, root, placeKey, key]);

  // Fits on every size change of the pane's box.
  useEffect(() => {
    const el = host.current;
    if (!emulator || !el) return;
    const observer = new ResizeObserver(() => fitQuietly(emulator.fit));
    observer.observe(el);
    return () => observer.disconnect();
  }, [emulator]);

  useEffect(() => {
    if (emulator && focused && shown) emulator.term.focus();
  }, [emulator, focused, shown]);

  const visible = useSyncExternalStore(
    (fn) => {
      document.addEventListener('visibilitychange', fn);
      return () => document.removeEventListener('visibilitychange', fn);
    },
    () => document.visibilityState,
  );
  useEffect(() => {
    if (emulator && shown && visible === 'visible') fitQuietly(emulator.fit);
  }, [emulator, shown, visible]);

  return (
    <div
      className={styles.pane}
      data-testid="terminal-pane"
      data-pane={name}
      data-state={state}
      data-focused={focused || undefined}
      onFocusCapture={props.onFocus}
      onMouseDown={props.onFocus}
      onDragOver={(e) => {
        if (e.dataTransfer.types.includes('Files')) e.preventDefault();
      }}
      onDrop={(e) => {
        const files = [...e.dataTransfer.files];
        if (files.length === 0) return;
        e.preventDefault();
        const session = sessionRef.current;
        if (!session) return;
        void uploadFiles(files, {
          workspaceId: appStore.get().workspaceId,
          workstationName,
          openId: () => (session.state === 'open' ? session.attemptId : null),
          notice: (text) => session.notice(text),
          paste: (text) => actions.paste(text),
        });
      }}
    >
      {finding && emulator && (
        <FindBar
          search={emulator.search}
          onClose={() => {
            setFinding(false);
            emulator.term.focus();
          }}
        />
      )}
      <div className={styles.screen} ref={host} />
      {emulator && host.current && <SelectionTools term={emulator.term} host={host.current} chatId={place.discussion} onFind={() => setFinding(true)} />}
      <Footer activityKey={key} scope={commandScope(workstationId, place.project)} actions={actions} />
    </div>
  );
}
