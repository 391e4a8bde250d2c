// The first-run setup of a workstation on this computer: Profile (until the member chose an avatar), SSH key, and
// AI agents when the workspace has a subscription tool. Finishing the last step makes the stage "ready".
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useState, type ReactNode } from 'react';

import { queries } from '../../api/queries';
import { callRoute, routes } from '../../api/routes';
import { useStore } from '../../base/store';
import { coreCommands } from '../../core/commands';
import { failureMessage } from '../../core/failures';
import { SignInDialog, SignInRows } from '../discussions/SignIn';
import { closeSignIn, signInStore } from '../discussions/sign-in';
import { usePresence } from '../session/presence';
import { markSetupDone } from '../session/saved';
import { appStore } from '../session/stores';
import { AvatarPicker, type AvatarChoice } from './AvatarPicker';
import { useMember } from './Gate';
import { onboardingTexts as t } from './texts';

export const aiToolsStaleMs = 5 * 60_000;
export const maxNameLength = 100;

type Step = 'profile' | 'ssh' | 'ai';
const stepNames: Record<Step, string> = { profile: t.profileStep, ssh: t.sshKeyStep, ai: t.aiAgentsStep };

function StepActions(props: { children: ReactNode }) {
  return <div className="boot-actions">{props.children}</div>;
}

// Null when the name may be saved.
export function nameProblem(name: string): string | null {
  const trimmed = name.trim();
  return trimmed === '' || trimmed.length > maxNameLength ? t.enterYourName : null;
}

function ProfileStep(props: { onDone: () => void }) {
  const me = useStore(appStore, (s) => s.me);
  const member = useMember();
  const savedName = me?.user.name ?? '';
  const [name, setName] = useState(savedName);
  const [choice, setChoice] = useState<AvatarChoice>({ kind: 'keep' });
  const [problem, setProblem] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const save = async () => {
    const invalid = nameProblem(name);
    if (invalid) {
      setProblem(invalid);
      return;
    }
    setBusy(true);
    setProblem(null);
    try {
      if (name.trim() !== savedName) await callRoute(routes.saveName, [], { body: { name: name.trim() } });
      if (choice.kind === 'keep') await callRoute(routes.keepAvatar, []);
      else await callRoute(routes.saveAvatar, [], { body: { avatar: choice.kind === 'new' ? choice.avatar : null } });
      props.onDone();
    } catch (failure) {
      setProblem(failureMessage(failure));
    } finally {
      setBusy(false);
    }
  };
  return (
    <section data-testid="setup-profile">
      <h2>{t.yourProfile}</h2>
      <AvatarPicker current={member?.user.avatar ?? null} name={name} choice={choice} onChoice={setChoice} />
      <label>
        {t.name}
        <input value={name} maxLength={maxNameLength} onChange={(e) => setName(e.currentTarget.value)} />
      </label>
      {problem && (
        <p className="boot-error" role="alert">
          {problem}
        </p>
      )}
      <StepActions>
        <button type="button" className="primary" disabled={busy} onClick={() => void save()}>
          {t.continue}
        </button>
      </StepActions>
    </section>
  );
}

type DeviceKey = { name: string; fingerprint: string | null; registered: boolean };

function SshKeyStep(props: { onDone: () => void }) {
  const client = useQueryClient();
  const key = useQuery({ queryKey: ['device-ssh-key'], queryFn: () => coreCommands.deviceSshKey(), retry: false });
  const [problem, setProblem] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const register = async () => {
    setBusy(true);
    setProblem(null);
    try {
      const answer: DeviceKey = await coreCommands.registerDeviceSshKey();
      // A read of the key that began before the registration would land after it and show the key unregistered.
      await client.cancelQueries({ queryKey: ['device-ssh-key'] });
      client.setQueryData(['device-ssh-key'], answer);
    } catch (failure) {
      setProblem(failureMessage(failure));
    } finally {
      setBusy(false);
    }
  };
  const k = key.data;
  const state = !k ? null : !k.fingerprint ? 'none' : !k.registered ? 'unregistered' : 'registered';
  return (
    <section data-testid="setup-ssh-key">
      <h2>{t.sshKeyStep}</h2>
      {key.isError && <p className="boot-error">{failureMessage(key.error)}</p>}
      {k && (
        <>
          <p className={state === 'registered' ? 'success' : 'warning'} data-key-state={state}>
            {state === 'none' ? t.noKey : state === 'unregistered' ? t.notRegistered : t.registered}
          </p>
          <p>{k.name || t.thisComputer}</p>
          {k.fingerprint && <p className="mono">{k.fingerprint}</p>}
        </>
      )}
      {problem && (
        <p className="boot-error" role="alert">
          {problem}
        </p>
      )}
      <StepActions>
        {state === 'registered' ? (
          <button type="button" className="primary" onClick={props.onDone}>
            {t.continue}
          </button>
        ) : state !== null ? (
          <button type="button" className="primary" disabled={busy} onClick={() => void register()}>
            {state === 'none' ? t.createSshKey : t.addToQuarn}
          </button>
        ) : null}
      </StepActions>
    </section>
  );
}

// The subscription tools with their sign-in state on the workstation; "Sign in" opens the dialog here, where the
// shell's is not drawn yet.
function AiAgentsStep(props: { onDone: () => void; workspaceId: string | null; workstationId: string | null }) {
  const open = useStore(signInStore, (s) => s.signingIn);
  return (
    <section data-testid="setup-ai-agents">
      <h2>{t.aiAgentsStep}</h2>
      {props.workspaceId !== null && <SignInRows workspaceId={props.workspaceId} workstationId={props.workstationId} />}
      {open && props.workspaceId !== null && (
        <SignInDialog
          key={`${open.workstationId}/${open.tool}`}
          tool={open.tool}
          workstationId={open.workstationId}
          workspaceId={props.workspaceId}
          onClose={closeSignIn}
        />
      )}
      <StepActions>
        <button type="button" className="primary" onClick={props.onDone}>
          {t.continue}
        </button>
      </StepActions>
    </section>
  );
}

export function SetupScreen() {
  const member = useMember();
  const workspaceId = useStore(appStore, (s) => s.workspaceId);
  const userId = useStore(appStore, (s) => s.me?.user.id ?? null);
  const presence = usePresence(workspaceId, userId);
  // Decided when the screen opens: choosing an avatar now does not take the step away.
  const [withProfile] = useState(() => member?.user.avatar_is_chosen !== true);
  const tools = useQuery({
    ...queries.aiTools(workspaceId),
    staleTime: aiToolsStaleMs,
  });
  const [at, setAt] = useState(0);
  const workstationId = presence.kind === 'present' ? presence.workstation.id : null;
  const withAi = tools.data?.some((tool) => tool.access === 'subscription') ?? false;
  const steps: Step[] = [...(withProfile ? (['profile'] as const) : []), 'ssh', ...(withAi ? (['ai'] as const) : [])];
  const step = steps[Math.min(at, steps.length - 1)]!;
  const next = () => {
    if (at + 1 < steps.length) setAt(at + 1);
    else if (workstationId) markSetupDone(workstationId);
  };
  return (
    <div className="onboarding" data-testid="stage-setup" data-step={step}>
      <div className="drag-strip" />
      <aside className="onboarding-side">
        <p className="welcome">{t.welcome(member?.firstName ?? null)}</p>
        <ol className="setup-steps">
          {steps.map((s, i) => (
            <li key={s} data-state={i < at ? 'done' : i === at ? 'current' : 'next'}>
              {i < at ? '✓' : `${i + 1}.`} {stepNames[s]}
            </li>
          ))}
        </ol>
      </aside>
      <main className="onboarding-main">
        {tools.isPending && workspaceId !== null ? (
          <p>{t.loading}</p>
        ) : step === 'profile' ? (
          <ProfileStep onDone={next} />
        ) : step === 'ssh' ? (
          <SshKeyStep onDone={next} />
        ) : (
          <AiAgentsStep onDone={next} workspaceId={workspaceId} workstationId={workstationId} />
        )}
      </main>
    </div>
  );
}
