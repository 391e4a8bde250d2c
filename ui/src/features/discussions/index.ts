// The discussions feature's contributions: the board route, and the discussion half of attaching a workstation
// (agent report, projects, list and watch), with the engine stream switched by the agent's report.
import { fixedCommand } from '../../app/commands/table';
import { contributions } from '../../app/contributions';
import { appStore } from '../../app/session/stores';
import { RestartQuestion } from '../../app/discussions/RestartControl';
import { SignInOverlay } from '../../app/discussions/SignIn';
import { startNotifications } from '../../app/discussions/notifications';
import { isDesktop, windowKind } from '../../core/window-kind';
import { Board } from './Board';
import { useDiscussionCheckout } from './checkout-source';
import { MemoriesView } from './Memories';
import { RenameDialog, startRename, useSessionLabel, useSessionMenu } from './SessionMenu';
import { tabs } from '../../app/shell/state';
import { sendHooks } from '../../app/discussions/sending';
import { toggleFast } from '../../app/discussions/choosing';
import { startEngine, stopEngine, stopEngines } from '../../app/discussions/engine';
import { stopFollowing } from '../../app/discussions/follow';
import { ChatView } from './ChatView';
import { AgentsTab, agentsTexts } from './AgentsTab';
import './opening';
import './drafts';
import { NewSessionView } from './NewSession';
import { loadApprovals } from './requests';
import { draftOf, setAttached, setDraft } from '../../app/discussions/composer-store';
import { effects } from '../../app/discussions/follow';
import { onReport, reportOf, resetReports } from '../../app/discussions/report';
import { attachDiscussions, forgetAttach, loadList } from '../../app/discussions/sessions';
import { discussionStore, resetDiscussions } from '../../app/discussions/store';
import { stopWatches } from '../../app/discussions/watch';

// A chat tab is named by its discussion and carries its session actions; the commands session.rename (F2) and
// agent.fast-mode act on the discussion on screen.
contributions.tabExtras.add('discussions', { useLabel: useSessionLabel, useMenu: useSessionMenu });
contributions.overlays.add('rename-session', { order: 50, View: RenameDialog });
const chatOnScreen = (): string | null => {
  const route = tabs.store.get().isOverviewOpen ? null : tabs.activeTab()?.route;
  return route?.kind === 'chat' ? route.chatId : null;
};
// Both run on the discussion on screen, and only while there is one.
const onChat = (run: (id: string) => void) => () => {
  const id = chatOnScreen();
  if (id) run(id);
};
contributions.commands.register('discussions', [
  fixedCommand('session.rename', onChat(startRename), () => chatOnScreen() !== null),
  fixedCommand('agent.fast-mode', onChat(toggleFast), () => chatOnScreen() !== null),
]);
const workspaceOfShell = () => tabs.activeTab()?.route.workspaceId ?? discussionStore.get().workspaceId ?? '';
sendHooks.openChat = (id) => tabs.openRoute({ kind: 'chat', workspaceId: workspaceOfShell(), chatId: id });
sendHooks.openNewChat = () => tabs.openRoute({ kind: 'new_chat', workspaceId: workspaceOfShell() });
sendHooks.activeChat = chatOnScreen;

// The overview's board tab shows the discussions' lanes.
contributions.overviewBoards.add('discussions', { order: 10, View: Board });
// The session panel and the explorer read a discussion's checkout from here.
contributions.checkoutSources.add('discussions', { useCheckout: useDiscussionCheckout });
contributions.routes.add('memories', { View: MemoriesView });
// The restart question and the sign-in dialog, over the shell.
contributions.overlays.add('restart-question', { order: 20, View: RestartQuestion });
contributions.overlays.add('agent-sign-in', { order: 21, View: SignInOverlay });
// Notifications, the badge and notification clicks, for the life of the main window.
if (isDesktop && windowKind === 'main') contributions.services.add('discussion-notifications', { start: () => startNotifications() });

onReport((workstationId, report) => {
  if (report.capabilities.uses_engine_state) startEngine(workstationId);
  else void stopEngine(workstationId);
});

contributions.workstationHooks.add('discussions', {
  attached: (workstationId, report, current) => attachDiscussions(workstationId, report, current),
  // A list never loaded wants the whole attach; else only a session host lists discussions.
  reconnected: async (workstationId) => {
    if (discussionStore.get().projects === null) return 'attach';
    if (reportOf(workstationId)?.turnPath === 'session_host') await loadList(workstationId);
  },
});

// Signing out or opening another organization forgets the records, the reports and every stream.
let organization: string | null = null;
appStore.subscribe(() => {
  const s = appStore.get();
  const now = s.phase === 'signed_in' ? (s.me?.organization?.id ?? null) : null;
  if (now === organization) return;
  const had = organization !== null;
  organization = now;
  if (!had) return;
  forgetAttach();
  stopWatches();
  stopFollowing();
  void stopEngines();
  resetReports();
  resetDiscussions();
});

// The new-session tab with its home, and a discussion's tab with its composer.
contributions.routes.add('new_chat', { View: NewSessionView });
contributions.routes.add('chat', { View: ChatView });
// The session panel's Agents tab.
contributions.panelKinds.add('agents', { title: agentsTexts.title, View: AgentsTab });
// An approval saved for the discussion lists its approvals again.
effects.approvalSaved = (d) => void loadApprovals(d.id);
// The composer's drafts are the ones sending reads and hands texts back into.
sendHooks.draft = draftOf;
sendHooks.setDraft = setDraft;
sendHooks.clearContext = (id) => setAttached(id, { context: [] });
