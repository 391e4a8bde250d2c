// The workspace gate around the onboarding, setup and ready screens.
import { useQuery } from '@tanstack/react-query';
import { useRef, useState, type ReactNode } from 'react';

import { queries } from '../../api/queries';
import { useStore } from '../../base/store';
import { openLink } from '../../core/commands';
import { StartScreen } from '../boot/StartScreen';
import { chooseWorkspace } from '../session/session';
import { appStore } from '../session/stores';
import { showToast } from '../session/toasts';
import { dashboardPage } from './dashboard';
import { acceptedNotice, acceptNotice, gateFor, needsNotice, noticeView, type Notice, type NoticeView } from './gate';
import { readMember, type Member } from './member';
import { onboardingTexts as t } from './texts';

export const noticeRefreshMs = 60_000;
export const noticeRetryMs = 15_000;

export function useMember(): Member | null {
  const me = useStore(appStore, (s) => s.me);
  return me ? readMember(me) : null;
}

function useNotice(workspaceId: string | null): NoticeView {
  const q = useQuery({
    ...queries.notice(workspaceId),
    refetchOnWindowFocus: 'always',
    refetchInterval: (query) => (query.state.status === 'error' ? noticeRetryMs : noticeRefreshMs),
    retry: false,
  });
  const last = useRef<{ workspaceId: string | null; view: NoticeView } | null>(null);
  const view = noticeView(q, last.current?.workspaceId === workspaceId ? last.current.view : null);
  if (view.status !== 'pending') last.current = { workspaceId, view };
  return view;
}

function Card(props: { testId: string; children: ReactNode }) {
  return (
    <div className="boot-screen" data-testid={props.testId}>
      <div className="drag-strip" />
      <div className="boot-card">{props.children}</div>
    </div>
  );
}

// Versions accepted for this session only, when this computer could not keep them.
const acceptedThisSession = new Map<string, string>();

function NoticeView(props: { notice: Notice; workspaceName: string; onContinue: () => void }) {
  const { notice } = props;
  const [problem, setProblem] = useState<string | null>(null);
  return (
    <Card testId="workspace-notice">
      <h1>{t.using(props.workspaceName)}</h1>
      <p className="notice-text">{notice.text}</p>
      {notice.links.length > 0 && (
        <ul className="notice-links">
          {notice.links.map((l) => (
            <li key={l.url}>
              <button
                type="button"
                className="link"
                onClick={() => void openLink(l.url).catch(() => setProblem(t.couldNotOpenPolicy))}
              >
                {l.label}
              </button>
            </li>
          ))}
        </ul>
      )}
      {problem && <p className="boot-error">{problem}</p>}
      {notice.contact && (
        <p className="muted">
          {t.contactAdministrator} {notice.contact}
        </p>
      )}
      <button type="button" className="primary" onClick={props.onContinue}>
        {t.continueToWorkspace}
      </button>
    </Card>
  );
}

export function WorkspaceGate(props: { children: ReactNode }) {
  const member = useMember();
  const workspaceId = useStore(appStore, (s) => s.workspaceId);
  const dashboardUrl = useStore(appStore, (s) => s.dashboardUrl);
  const userId = useStore(appStore, (s) => s.me?.user.id ?? null);
  const [, setAccepted] = useState(0);
  const [reopened, setReopened] = useState(false);
  const noticeWorkspace = needsNotice(member, workspaceId);
  const notice = useNotice(noticeWorkspace?.id ?? null);
  const organizationId = member?.organization?.id ?? null;
  const sessionKey = `${userId}:${organizationId}:${workspaceId}`;
  const accepted =
    userId && organizationId && workspaceId
      ? (acceptedNotice(userId, organizationId, workspaceId) ?? acceptedThisSession.get(sessionKey) ?? null)
      : null;
  const gate = gateFor({ member, workspaceId, notice, accepted });
  const link = (page: Parameters<typeof dashboardPage>[2]) => {
    try {
      void openLink(dashboardPage(dashboardUrl, member?.organization?.slug ?? '', page));
    } catch (failure) {
      showToast({ title: failure instanceof Error ? failure.message : String(failure), tone: 'warn' });
    }
  };
  // The same shape with the banner or without it, so that the shell is not made again when the banner comes or goes.
  const through = (banner: ReactNode) => (
    <>
      {banner}
      {props.children}
    </>
  );
  switch (gate.kind) {
    case 'start':
      return <StartScreen />;
    case 'pass':
      return through(null);
    case 'gone':
      return (
        <Card testId="workspace-gone">
          <h1>{t.workspaceGone}</h1>
          {gate.first ? (
            <button type="button" className="primary" onClick={() => chooseWorkspace(gate.first!.id)}>
              {t.openWorkspace(gate.first.name)}
            </button>
          ) : (
            <button type="button" className="primary" onClick={() => appStore.set({ workspaceId: null })}>
              {t.returnToSetup}
            </button>
          )}
        </Card>
      );
    case 'hold':
      return (
        <Card testId="workspace-hold">
          <h1>{gate.awaitingSignature ? t.signToJoin(gate.workspace.name) : t.signToKeepUsing(gate.workspace.name)}</h1>
          <button
            type="button"
            className="primary"
            onClick={() => link({ workspace: gate.workspace.slug, page: 'legal-documents' })}
          >
            {t.reviewAndSign}
          </button>
          {gate.others.map((w) => (
            <button type="button" key={w.id} onClick={() => chooseWorkspace(w.id)}>
              {t.openWorkspace(w.name)}
            </button>
          ))}
        </Card>
      );
    case 'notice':
    case 'banner': {
      const { notice: n, workspace } = gate;
      if (gate.kind === 'notice' || reopened)
        return (
          <NoticeView
            notice={n}
            workspaceName={workspace.name}
            onContinue={() => {
              if (userId && organizationId && !acceptNotice(userId, organizationId, workspace.id, n.version)) {
                acceptedThisSession.set(sessionKey, n.version);
                showToast({ title: t.dismissalNotSaved, tone: 'warn' });
              }
              setReopened(false);
              setAccepted((c) => c + 1);
            }}
          />
        );
      return through(
        <button
          type="button"
          className="notice-banner"
          style={n.badge_color ? { background: n.badge_color } : undefined}
          onClick={() => setReopened(true)}
        >
          {n.badge_label ?? t.managedBy(member?.organization?.name ?? '')}
        </button>,
      );
    }
  }
}
