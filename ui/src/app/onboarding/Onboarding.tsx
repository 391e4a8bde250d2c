// The onboarding screen: why there is no usable workstation yet, and the creation of one when it may.
import { useMutation, useQueryClient } from '@tanstack/react-query';
import { useEffect, useRef, type ReactNode } from 'react';

import { queries } from '../../api/queries';
import { callRoute, routes } from '../../api/routes';
import { useStore } from '../../base/store';
import { openLink } from '../../core/commands';
import { failureMessage } from '../../core/failures';
import { useIsWorkspaceMember, usePresence } from '../session/presence';
import { chooseWorkspace, loadMe, selectOrganization, signOut } from '../session/session';
import { appStore } from '../session/stores';
import { showToast } from '../session/toasts';
import { dashboardPage, type DashboardPage } from './dashboard';
import { useMember } from './Gate';
import type { Member } from './member';
import { onboardingCase, provisioningStep, provisioningSteps } from './onboarding';
import { onboardingTexts as t, regionNames, roleNames } from './texts';

function Busy() {
  return <span className="spinner spinner-small" aria-hidden="true" />;
}

function checkAgain() {
  loadMe(null).catch((failure: unknown) => showToast({ title: failureMessage(failure), tone: 'warn' }));
}

function CheckAgain() {
  return (
    <button type="button" onClick={checkAgain}>
      {t.checkAgain}
    </button>
  );
}

export function SideColumn(props: { member: Member | null }) {
  const { member } = props;
  const me = useStore(appStore, (s) => s.me);
  const workspaceId = useStore(appStore, (s) => s.workspaceId);
  const memberships = me?.memberships ?? [];
  return (
    <aside className="onboarding-side">
      <p className="welcome">{t.welcome(member?.firstName ?? null)}</p>
      {memberships.length >= 2 && (
        <div className="organization-list" role="group">
          {memberships.map((m) => (
            <button
              type="button"
              key={m.organization_id}
              aria-pressed={m.organization_id === me?.organization?.id}
              onClick={() => void selectOrganization(m.organization_id)}
            >
              {`${m.name}, ${roleNames[m.role] ?? m.role}`}
            </button>
          ))}
        </div>
      )}
      <div className="workspace-list" role="group">
        {(member?.workspaces ?? []).map((w) => (
          <button type="button" key={w.id} aria-pressed={w.id === workspaceId} onClick={() => chooseWorkspace(w.id)}>
            {w.name}
          </button>
        ))}
      </div>
      <button type="button" className="link" onClick={() => void signOut()}>
        {t.signOut}
      </button>
    </aside>
  );
}

function field(w: object, key: string): string | number | null {
  const v = (w as Record<string, unknown>)[key];
  return typeof v === 'string' || typeof v === 'number' ? v : null;
}

export function OnboardingScreen() {
  const member = useMember();
  const workspaceId = useStore(appStore, (s) => s.workspaceId);
  const dashboardUrl = useStore(appStore, (s) => s.dashboardUrl);
  const userId = useStore(appStore, (s) => s.me?.user.id ?? null);
  const presence = usePresence(workspaceId, userId);
  const isWorkspaceMember = useIsWorkspaceMember(workspaceId, userId);
  const client = useQueryClient();
  const current = onboardingCase({ member, workspaceId, isWorkspaceMember, presence });
  // Workspaces for which this screen already asked for a workstation by itself.
  const autoCreated = useRef(new Set<string>());
  const create = useMutation({
    mutationFn: (workspace: string) => callRoute(routes.createWorkstation, [workspace], { body: {} }),
    onSettled: () => client.invalidateQueries({ queryKey: queries.workstations(workspaceId).queryKey }),
  });
  const autoCreate = current.kind === 'none' && current.createsItself && workspaceId !== null;
  useEffect(() => {
    if (!autoCreate || autoCreated.current.has(workspaceId!)) return;
    autoCreated.current.add(workspaceId!);
    create.mutate(workspaceId!);
  }, [autoCreate, workspaceId, create]);

  const workspace = member?.workspaces.find((w) => w.id === workspaceId) ?? null;
  const link = (page: DashboardPage) => {
    try {
      void openLink(dashboardPage(dashboardUrl, member?.organization?.slug ?? '', page));
    } catch (failure) {
      showToast({ title: failure instanceof Error ? failure.message : String(failure), tone: 'warn' });
    }
  };
  let body: ReactNode;
  switch (current.kind) {
    case 'checking':
    case 'presence_loading':
      body = (
        <p>
          <Busy /> {t.checking}
        </p>
      );
      break;
    case 'not_set_up':
      body = current.admin ? (
        <>
          <p>{t.notSetUp}</p>
          <button type="button" className="primary" onClick={() => link('org')}>
            {t.finishSetup}
          </button>
          <CheckAgain />
        </>
      ) : (
        <>
          <p>{t.askAdminSetup}</p>
          <CheckAgain />
        </>
      );
      break;
    case 'no_workspace':
      body = (
        <>
          <button type="button" className="primary" onClick={() => link('org')}>
            {t.openDashboard}
          </button>
          <CheckAgain />
        </>
      );
      break;
    case 'not_member':
      body = (
        <>
          <p>{t.notWorkspaceMember}</p>
          <button type="button" className="primary" onClick={() => link({ workspace: workspace?.slug ?? '', page: 'members' })}>
            {t.openDashboard}
          </button>
          <CheckAgain />
        </>
      );
      break;
    case 'region_off':
      body = (
        <>
          <p>{t.regionOff(regionNames[current.region] ?? current.region)}</p>
          <CheckAgain />
        </>
      );
      break;
    case 'presence_failed':
      body = (
        <>
          <p className="boot-error">{current.message}</p>
          <button type="button" onClick={() => void client.refetchQueries()}>
            {t.tryAgain}
          </button>
        </>
      );
      break;
    case 'waiting':
      body = (
        <p>
          <Busy /> {current.message ?? t.workstationQueued}
        </p>
      );
      break;
    case 'present': {
      const w = current.presence.workstation;
      const regions = member?.organization?.active_regions ?? [];
      const region = field(w, 'region');
      const at = provisioningStep(w.state);
      const names = [t.queued, t.creating, t.installingTools];
      body = (
        <>
          <p className="workstation-card">
            {`${field(w, 'cpu') ?? '?'} vCPU · ${field(w, 'memory_gib') ?? '?'} GiB · ${field(w, 'disk_gib') ?? '?'} GiB disk · ${field(w, 'image') ?? ''}`}
            {regions.length > 1 && region !== null && ` · ${regionNames[String(region)] ?? region}`}
          </p>
          <ol className="provisioning-steps">
            {provisioningSteps.map((state, i) => (
              <li key={state} data-state={at < 0 || i < at ? 'done' : i === at ? 'current' : 'next'}>
                {at < 0 || i < at ? '✓ ' : i === at ? <Busy /> : null}
                {names[i]}
              </li>
            ))}
          </ol>
          {field(w, 'status_message') !== null && <p className="muted">{field(w, 'status_message')}</p>}
        </>
      );
      break;
    }
    case 'none':
      if (create.isError)
        body = (
          <>
            <p className="boot-error">{failureMessage(create.error)}</p>
            <button type="button" onClick={() => workspaceId && create.mutate(workspaceId)}>
              {t.tryAgain}
            </button>
          </>
        );
      else if (current.createsItself || create.isPending || create.isSuccess)
        body = (
          <p>
            <Busy /> {t.creatingWorkstation}
          </p>
        );
      else
        body = (
          <button type="button" className="primary" onClick={() => workspaceId && create.mutate(workspaceId)}>
            {t.createWorkstation}
          </button>
        );
      break;
  }
  return (
    <div className="onboarding" data-testid="stage-onboarding" data-case={current.kind}>
      <div className="drag-strip" />
      <SideColumn member={member} />
      <main className="onboarding-main">
        <h1>{workspace?.name || t.workspaces}</h1>
        {body}
      </main>
    </div>
  );
}
