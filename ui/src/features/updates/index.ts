// The updates feature's contributions: the update service and link handling for the main window's life, the quit
// dialog and what's new over the shell, the update and what's-new cards, the help menu and the update indicator.
import { contributions } from '../../app/contributions';
import { isDesktop, windowKind } from '../../core/window-kind';
import { startLinks } from './links';
import { startUpdates } from './service';
import { HelpMenu, QuitDialog, UpdateCard, UpdateIndicator, WhatsNewCard, WhatsNewDialog } from './views';

if (isDesktop && windowKind === 'main') {
  contributions.services.add('updates', { start: startUpdates });
  contributions.services.add('links', { start: startLinks });
}
contributions.overlays.add('quit-dialog', { order: 30, View: QuitDialog });
contributions.overlays.add('whats-new', { order: 31, View: WhatsNewDialog });
contributions.sidebarCards.add('update-card', { order: 10, View: UpdateCard });
contributions.sidebarCards.add('whats-new-card', { order: 20, View: WhatsNewCard });
contributions.sidebarFooter.add('update-indicator', { order: 10, View: UpdateIndicator });
contributions.sidebarFooter.add('help-menu', { order: 20, View: HelpMenu });
