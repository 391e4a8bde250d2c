// The update's places in the shell: the quit dialog, the update card, what's new (dialog and card), the help menu
// and the update indicator.
import { useQuery } from '@tanstack/react-query';
import { useEffect } from 'react';

import { contributions } from '../../app/contributions';
import { openSettings } from '../../app/shell/state';
import { useWorkspaceEntries } from '../../app/shell/useEntries';
import { appStore } from '../../app/session/stores';
import { showToast } from '../../app/session/toasts';
import { useStore } from '../../base/store';
import { callCore } from '../../core/call';
import { coreCommands, openLink } from '../../core/commands';
import { failureMessage } from '../../core/failures';
import { Button } from '../../ui-kit/Button';
import { Dialog } from '../../ui-kit/Dialog';
import { Menu } from '../../ui-kit/Menu';
import { desktopInfo, feedbackBody, newestRelease, releaseDate, releasesQuery, type Release } from './releases';
import { dismissWhatsNewCard, ignoreVersion, prompt, running, updates, whatsNew } from './service';
import { updateTexts as t } from './texts';
import styles from './Updates.module.css';

export const docsUrl = 'https://docs.quarnos.dev';

const useUpdate = () => useStore(updates.store, (s) => s.state);

export function QuitDialog() {
  const open = useStore(updates.store, (s) => s.quitDialog);
  const state = useUpdate();
  if (!open || state.kind !== 'ready') return null;
  const close = () => updates.store.set({ quitDialog: false });
  return (
    <Dialog
      title={t.quitTitle}
      onClose={close}
      actions={
        <>
          <Button onClick={close}>{t.cancel}</Button>
          <Button
            onClick={() => {
              close();
              void callCore('quit_app');
            }}
          >
            {t.quit}
          </Button>
          <Button
            tone="primary"
            onClick={() => {
              close();
              void updates.install(false);
            }}
          >
            {t.installAndQuit}
          </Button>
        </>
      }
    >
      {t.quitBody(state.version)}
    </Dialog>
  );
}

// Sessions that keep the restart waiting: working discussions, or ones with background agents.
function busySessions(): number {
  return contributions.workloads.list().reduce((n, w) => n + (w.working?.() ?? 0), 0);
}

export function UpdateCard() {
  const state = useUpdate();
  const { ignoredVersion, waitingVersion } = useStore(prompt, (s) => s);
  const releases = useQuery({ ...releasesQuery(), enabled: state.kind === 'ready' });
  const busy = busySessions();
  const version = state.kind === 'ready' ? state.version : null;
  useEffect(() => {
    if (version !== null && waitingVersion === version && busy === 0) {
      prompt.set({ waitingVersion: null });
      void updates.install(true);
    }
  }, [version, waitingVersion, busy]);
  if (version === null || version === ignoredVersion) return null;
  const release = releases.data?.find((r) => r.version === version);
  const lines = release ? (release.highlights.length > 0 ? release.highlights.slice(0, 2).map((h) => h.title) : [release.title]) : [];
  return (
    <section className={styles.card} data-testid="update-card">
      <header className={styles.cardHeader}>
        <strong>{t.cardTitle}</strong>
        <button type="button" className={styles.close} aria-label={t.ignore} title={t.ignore} onClick={() => ignoreVersion(version)}>
          ×
        </button>
      </header>
      <p className={styles.muted}>{t.version(version)}</p>
      {lines.map((l) => (
        <p key={l} className={styles.line}>
          {l}
        </p>
      ))}
      {waitingVersion === version ? (
        <div className={styles.row}>
          <span className={styles.muted}>{t.waiting(busy)}</span>
          <Button onClick={() => prompt.set({ waitingVersion: null })}>{t.cancel}</Button>
          <Button tone="primary" onClick={() => void updates.install(true)}>
            {t.restartNow}
          </Button>
        </div>
      ) : (
        <div className={styles.row}>
          <Button tone="primary" onClick={() => void updates.install(true)}>
            {t.restart}
          </Button>
          <Menu
            label="⋯"
            items={[
              { id: 'idle', label: t.restartWhenIdle, run: () => prompt.set({ waitingVersion: version }) },
              { id: 'whats-new', label: t.whatsNew, run: () => whatsNew.set({ open: true }) },
            ]}
          />
        </div>
      )}
    </section>
  );
}

function ReleaseNotes(props: { release: Release }) {
  const r = props.release;
  return (
    <div className={styles.notes} data-testid="release-notes">
      {r.screenshotUrl && <img className={styles.shot} src={r.screenshotUrl} alt="" />}
      <h3>{t.version(r.version)}</h3>
      <p className={styles.muted}>{releaseDate(r.date)}</p>
      <p>
        <strong>{r.title}</strong>
      </p>
      <ul className={styles.highlights}>
        {r.highlights.map((h) => (
          <li key={h.title} data-icon={h.icon ?? 'default'}>
            <strong>{h.title}</strong>
            {h.line && <span> {h.line}</span>}
          </li>
        ))}
      </ul>
      {r.fixes.length > 0 && (
        <>
          <h4>{t.fixes}</h4>
          <ul>
            {r.fixes.map((f) => (
              <li key={f}>{f}</li>
            ))}
          </ul>
        </>
      )}
    </div>
  );
}

export function WhatsNewDialog() {
  const open = useStore(whatsNew, (s) => s.open);
  const releases = useQuery({ ...releasesQuery(), enabled: open });
  if (!open) return null;
  const close = () => whatsNew.set({ open: false });
  const newest = releases.data ? newestRelease(releases.data) : null;
  return (
    <Dialog title={t.whatsNew} onClose={close} actions={<Button tone="primary" onClick={close}>{t.gotIt}</Button>}>
      {releases.status === 'pending' ? (
        <p className={styles.muted}>{t.loadingNotes}</p>
      ) : releases.status === 'error' ? (
        <div className={styles.row}>
          <span>{t.couldNotLoadNotes}</span>
          <Button onClick={() => void releases.refetch()}>{t.tryAgain}</Button>
        </div>
      ) : newest ? (
        <ReleaseNotes release={newest} />
      ) : (
        <p className={styles.muted}>{t.noNotes}</p>
      )}
    </Dialog>
  );
}

export function WhatsNewCard() {
  const card = useStore(whatsNew, (s) => s.card);
  const releases = useQuery({ ...releasesQuery(), enabled: card !== null });
  if (card === null) return null;
  const release = releases.data?.find((r) => r.version === card);
  return (
    <section className={styles.card} data-testid="whats-new-card">
      <button type="button" className={styles.cardButton} onClick={() => whatsNew.set({ open: true })}>
        <strong>{t.whatsNewCard(card)}</strong>
        {release && <span className={styles.muted}>{release.title}</span>}
      </button>
      <Button tone="quiet" onClick={dismissWhatsNewCard}>
        {t.dismiss}
      </Button>
    </section>
  );
}

function updateEntry(state: ReturnType<typeof updates.store.get>['state']): { status: string | null; action: string | null } {
  switch (state.kind) {
    case 'checking':
      return { status: t.checking, action: null };
    case 'downloading': {
      const percent = state.totalBytes ? Math.round((100 * state.downloadedBytes) / state.totalBytes) : null;
      return { status: t.downloading(percent), action: null };
    }
    case 'installing':
      return { status: t.installing, action: null };
    case 'ready':
      return { status: t.restartToUpdate, action: null };
    case 'current':
      return { status: t.youAreUpToDate, action: t.checkForUpdates };
    case 'failed':
      return { status: t.couldNotCheck, action: t.tryAgain };
    case 'available':
      return { status: null, action: t.retryDownload };
    case 'idle':
      return { status: null, action: t.checkForUpdates };
  }
}

function useDesktopInfo(): () => string {
  const entries = useWorkspaceEntries();
  const workspaceId = useStore(appStore, (s) => s.workspaceId);
  const version = useStore(running, (s) => s.version);
  const state = useUpdate();
  const entry = entries.find((e) => e.workspace.id === workspaceId) ?? null;
  return () =>
    desktopInfo({
      version,
      userAgent: navigator.userAgent,
      workspace: entry ? { name: entry.workspace.name, id: entry.workspace.id } : null,
      workstation: entry?.workstation ? { id: entry.workstation.id, status: entry.status } : null,
      update: state.kind,
    });
}

export function HelpMenu() {
  const state = useUpdate();
  const version = useStore(running, (s) => s.version);
  const dashboard = useStore(appStore, (s) => s.dashboardUrl);
  const info = useDesktopInfo();
  const entry = updateEntry(state);
  const items = [
    { id: 'shortcuts', label: t.keyboardShortcuts, run: () => openSettings('shortcuts') },
    { id: 'docs', label: t.docs, run: () => void openLink(docsUrl) },
    { id: 'whats-new', label: t.whatsNew, run: () => whatsNew.set({ open: true }) },
    { id: 'changelog', label: t.changelog, run: () => void openLink(`${dashboard.replace(/\/$/, '')}/changelog`) },
    {
      id: 'feedback',
      label: t.sendFeedback,
      run: () =>
        void coreCommands.openFeedbackMail(feedbackBody(info())).catch((f: unknown) =>
          showToast({ title: t.couldNotMail, body: failureMessage(f), tone: 'error' }),
        ),
    },
    {
      id: 'copy',
      label: t.copyInfo,
      run: () =>
        void (navigator.clipboard?.writeText(info()) ?? Promise.reject(new Error('No clipboard')))
          .then(() => showToast({ title: t.infoCopied }))
          .catch(() => showToast({ title: t.couldNotCopy, tone: 'error' })),
    },
    { id: 'version', label: t.version(version), disabled: true, run: () => {} },
    ...(entry.status ? [{ id: 'status', label: entry.status, disabled: state.kind !== 'ready', run: () => void updates.install(true) }] : []),
    ...(entry.action ? [{ id: 'check', label: entry.action, run: () => void updates.check(true) }] : []),
  ];
  return (
    <span data-testid="help-menu">
      <Menu label="?" title={t.help} items={items} above />
    </span>
  );
}

export function UpdateIndicator() {
  const state = useUpdate();
  if (state.kind !== 'ready') return null;
  return (
    <button type="button" className={styles.indicator} title={t.restartToUpdate} aria-label={t.restartToUpdate} onClick={() => void updates.install(true)}>
      ↻
    </button>
  );
}
