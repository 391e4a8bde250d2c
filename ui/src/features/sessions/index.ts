// The sessions feature's contributions: the session panel beside every discussion, and the frame's recently
// closed places for files tabs that close.
import { contributions } from '../../app/contributions';
import { tabs } from '../../app/shell/state';
import { appStore } from '../../app/session/stores';
import { panelClosing } from '../../app/windows/session-panels';
import { SessionPanel } from './SessionPanel';

contributions.routeAsides.add('session-panel', { order: 10, View: SessionPanel });

panelClosing.rememberFile = (_panelId, tab) => {
  const workspaceId = appStore.get().workspaceId;
  if (workspaceId && tab.chatId && tab.target) tabs.remember({ kind: 'file', workspaceId, chatId: tab.chatId, path: tab.target });
};
