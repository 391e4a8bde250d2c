// The screens of the boot stages before the shell: sign-in, no organization, the chooser and single sign-on.
import { useQuery } from '@tanstack/react-query';
import { useState, type ReactNode } from 'react';

import { queries } from '../../api/queries';
import type { Membership } from '../../api/routes';
import { useStore } from '../../base/store';
import { openLink } from '../../core/commands';
import { failureMessage } from '../../core/failures';
import { rememberedOrganizations } from '../session/saved';
import {
  cancelSignIn,
  cancelSso,
  loadMe,
  selectOrganization,
  sessionEnv,
  signIn,
  signOut,
} from '../session/session';
import { appStore, organizationStore, type PendingSignIn } from '../session/stores';
import { texts } from '../session/texts';
import { Shell } from '../shell/Shell';

function Screen(props: { testId: string; children: ReactNode }) {
  return (
    <div className="boot-screen" data-testid={props.testId}>
      <div className="drag-strip" />
      <div className="boot-card">{props.children}</div>
    </div>
  );
}

function Busy() {
  return <span className="spinner spinner-small" aria-hidden="true" />;
}

function ErrorLine(props: { error: string | null | undefined }) {
  return props.error ? (
    <p className="boot-error" role="alert">
      {props.error}
    </p>
  ) : null;
}

function AcceptInvitation() {
  const dashboardUrl = useStore(appStore, (s) => s.dashboardUrl);
  return (
    <button type="button" className="link" onClick={() => void openLink(dashboardUrl)}>
      {texts.acceptInvitation}
    </button>
  );
}

function OrganizationAvatar(props: { name: string; avatar: string | null }) {
  return props.avatar?.startsWith('data:image/') ? (
    <img className="avatar" src={props.avatar} alt="" />
  ) : (
    <span className="avatar" aria-hidden="true">
      {props.name.slice(0, 1).toUpperCase()}
    </span>
  );
}

function PendingBlock(props: { pending: PendingSignIn; organizationName: string | null }) {
  const { pending, organizationName } = props;
  return (
    <div className="pending-sign-in">
      <h1>{texts.confirmInBrowser}</h1>
      {organizationName && <p>{texts.signingInTo(organizationName)}</p>}
      <p className="muted">{texts.code}</p>
      <p className="user-code">{pending.user_code}</p>
      <p className="verification-url">{pending.verification_url}</p>
      <div className="boot-actions">
        <button type="button" onClick={() => void navigator.clipboard?.writeText(pending.verification_url).catch(() => {})}>
          {texts.copyLink}
        </button>
        <button type="button" onClick={() => void openLink(pending.verification_url)}>
          {texts.openBrowserAgain}
        </button>
        <button type="button" onClick={cancelSignIn}>
          {texts.cancel}
        </button>
      </div>
    </div>
  );
}

export function SignInScreen() {
  const { pendingSignIn, signingIn, signInOrganizationId, error } = useStore(appStore, (s) => s);
  const [plain, setPlain] = useState(false);
  const remembered = rememberedOrganizations();
  if (pendingSignIn) {
    const name = remembered.find((o) => o.organization_id === signInOrganizationId)?.name ?? null;
    return (
      <Screen testId="sign-in">
        <PendingBlock pending={pendingSignIn} organizationName={name} />
      </Screen>
    );
  }
  if (sessionEnv.desktop && remembered.length >= 2 && !plain)
    return (
      <Screen testId="sign-in">
        <h1>{texts.whichOrganizationSignIn}</h1>
        <div className="organization-list">
          {remembered.map((o) => (
            <button
              type="button"
              key={o.organization_id}
              disabled={signingIn}
              onClick={() =>
                void signIn(o.sso_required ? o.sso_organization_id : null, o.organization_id)
              }
            >
              <OrganizationAvatar name={o.name} avatar={o.avatar} />
              {o.name}
            </button>
          ))}
        </div>
        <ErrorLine error={error} />
        <button type="button" className="link" onClick={() => setPlain(true)}>
          {texts.useAnotherAccount}
        </button>
      </Screen>
    );
  return (
    <Screen testId="sign-in">
      <h1>{texts.signInTitle}</h1>
      {sessionEnv.desktop ? (
        <button type="button" className="primary" disabled={signingIn} onClick={() => void signIn(null, null)}>
          {signingIn ? (
            <>
              <Busy />
              {texts.waitingForBrowser}
            </>
          ) : (
            texts.continueWithBrowser
          )}
        </button>
      ) : (
        <p>{texts.desktopOnly}</p>
      )}
      <ErrorLine error={error} />
      <AcceptInvitation />
    </Screen>
  );
}

export function NoOrganizationScreen() {
  const email = useStore(appStore, (s) => s.me?.user.email ?? null);
  const error = useStore(appStore, (s) => s.error);
  return (
    <Screen testId="no-organization">
      <h1>{texts.noOrganization}</h1>
      {email && <p className="muted">{email}</p>}
      <ErrorLine error={error} />
      <div className="boot-actions">
        <AcceptInvitation />
        <button
          type="button"
          onClick={() => void loadMe(null).catch((e: unknown) => appStore.set({ error: failureMessage(e) }))}
        >
          {texts.checkAgain}
        </button>
        <button type="button" onClick={() => void signOut()}>
          {texts.useDifferentAccount}
        </button>
      </div>
    </Screen>
  );
}

function useMemberships() {
  return useQuery({ ...queries.memberships(), staleTime: 0 });
}

export function ChooserScreen() {
  const list = useMemberships();
  const error = useStore(appStore, (s) => s.error);
  const opening = useStore(organizationStore, (s) =>
    s.switching.kind === 'switching' ? s.switching.organizationId : null,
  );
  const anotherAccount = (
    <button type="button" className="link" onClick={() => void signOut()}>
      {texts.useAnotherAccount}
    </button>
  );
  let body: ReactNode;
  if (list.status === 'pending') body = <Busy />;
  else if (list.status === 'error')
    body = (
      <>
        <ErrorLine error={failureMessage(list.error)} />
        <button type="button" onClick={() => void list.refetch()}>
          {texts.tryAgain}
        </button>
      </>
    );
  else if (list.data.length === 0) body = <p>{texts.noMemberships}</p>;
  else
    body = (
      <div className="organization-list">
        {list.data.map((m: Membership) => (
          <button
            type="button"
            key={m.organization_id}
            disabled={opening !== null}
            onClick={() => void selectOrganization(m.organization_id)}
          >
            <OrganizationAvatar name={m.name} avatar={m.avatar} />
            {m.name}
            {opening === m.organization_id && <Busy />}
          </button>
        ))}
      </div>
    );
  return (
    <Screen testId="choose-organization">
      <h1>{texts.whichOrganizationOpen}</h1>
      {body}
      <ErrorLine error={error} />
      {anotherAccount}
    </Screen>
  );
}

export function SsoScreen() {
  const sso = useStore(organizationStore, (s) => s.sso);
  const { pendingSignIn, signingIn, me } = useStore(appStore, (s) => s);
  const list = useMemberships();
  const organizationId = sso.kind === 'selected' ? null : sso.organizationId;
  const name =
    (list.data ?? me?.memberships ?? []).find((m) => m.organization_id === organizationId)?.name ?? null;
  if (pendingSignIn)
    return (
      <Screen testId="sso-required">
        <PendingBlock pending={pendingSignIn} organizationName={name} />
      </Screen>
    );
  const others = (list.data ?? []).filter((m) => m.organization_id !== organizationId);
  return (
    <Screen testId="sso-required">
      <h1>{texts.signInThrough(name)}</h1>
      <button
        type="button"
        className="primary"
        disabled={signingIn || sso.kind === 'selected'}
        onClick={() => sso.kind !== 'selected' && void signIn(sso.workosOrganizationId, sso.organizationId)}
      >
        {signingIn ? (
          <>
            <Busy />
            {texts.waitingForOrganization}
          </>
        ) : (
          texts.signInThroughOrganization
        )}
      </button>
      {sso.kind === 'failed' && <ErrorLine error={sso.message} />}
      <div className="other-organizations">
        {list.status === 'pending' ? (
          <p className="muted">
            <Busy />
            {texts.checkingOtherOrganizations}
          </p>
        ) : list.status === 'error' ? (
          <>
            <ErrorLine error={failureMessage(list.error)} />
            <button type="button" onClick={() => void list.refetch()}>
              {texts.retry}
            </button>
          </>
        ) : others.length === 0 ? (
          <p className="muted">{texts.noOtherOrganization}</p>
        ) : (
          others.map((m) => (
            <button type="button" key={m.organization_id} onClick={() => void selectOrganization(m.organization_id)}>
              {texts.openOrganization(m.name)}
            </button>
          ))
        )}
      </div>
      <div className="boot-actions">
        <button type="button" onClick={() => void cancelSso()}>
          {texts.cancel}
        </button>
        <button type="button" className="link" onClick={() => void signOut()}>
          {texts.useAnotherAccount}
        </button>
      </div>
    </Screen>
  );
}

// The ready stage's outlet: the shell, which shows what the features contributed.
export function SignedInScreen() {
  return <Shell />;
}
