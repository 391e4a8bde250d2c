// The screen of the window's boot stage.
import { useStore } from '../../base/store';
import { usePresence } from '../session/presence';
import { WorkspaceGate } from '../onboarding/Gate';
import { OnboardingScreen } from '../onboarding/Onboarding';
import { SetupScreen } from '../onboarding/Setup';
import { finishedSetups, finishedSetupsChanged } from '../session/saved';
import { boot, sessionEnv } from '../session/session';
import { bootStage, type BootStage } from '../session/stage';
import { appStore, organizationStore } from '../session/stores';
import { ChooserScreen, NoOrganizationScreen, SignedInScreen, SignInScreen, SsoScreen } from './Screens';
import { PanelFrame } from '../windows/PanelFrame';
import { StartScreen } from './StartScreen';
import { Toasts } from './Toasts';

export function useBootStage(): BootStage {
  const phase = useStore(appStore, (s) => s.phase);
  const workspaceId = useStore(appStore, (s) => (s.phase === 'signed_in' ? s.workspaceId : null));
  const userId = useStore(appStore, (s) => s.me?.user.id ?? null);
  const switching = useStore(organizationStore, (s) => s.switching);
  const sso = useStore(organizationStore, (s) => s.sso);
  const presence = usePresence(workspaceId, userId);
  useStore(finishedSetupsChanged, (s) => s.count);
  return bootStage({ phase, switching, sso, presence, finishedSetups: finishedSetups() });
}

function StageScreen(props: { stage: BootStage }) {
  const openingName = useStore(organizationStore, (s) => s.openingName);
  switch (props.stage) {
    case 'booting':
      return <StartScreen openingName={openingName} onRetry={() => void boot()} />;
    case 'signed_out':
      return <SignInScreen />;
    case 'web_setup':
      return <NoOrganizationScreen />;
    case 'choose_organization':
      return <ChooserScreen />;
    case 'sso_required':
      return <SsoScreen />;
    case 'onboarding':
      return (
        <WorkspaceGate>
          <OnboardingScreen />
        </WorkspaceGate>
      );
    case 'setup':
      return (
        <WorkspaceGate>
          <SetupScreen />
        </WorkspaceGate>
      );
    case 'ready':
      return (
        <WorkspaceGate>
          {/* A panel window shows its tabs instead of the shell. */}
          {sessionEnv.panel ? <PanelFrame title="QuarnOS" /> : <SignedInScreen />}
        </WorkspaceGate>
      );
  }
}

export function BootView() {
  const stage = useBootStage();
  return (
    <>
      <StageScreen stage={stage} />
      <Toasts />
    </>
  );
}
