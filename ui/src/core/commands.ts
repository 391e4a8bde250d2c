// The root commands of the core, one function each.
import { callCore } from './call';
import { listenCore, type CoreEventPayload } from './events';
import type { CoreArgs, CoreResult } from './generated/commands';
import { isDesktop } from './window-kind';

export type AppConfig = CoreResult<'app_config'>;
export type EditorId = NonNullable<CoreArgs<'open_in_editor'>['editor']>;

export const coreCommands = {
  config: () => callCore('app_config'),
  restore: () => callCore('auth_restore'),
  signInStart: (organizationId: string | null) => callCore('sign_in_start', { organizationId }),
  signInFinish: () => callCore('sign_in_finish'),
  signInCancel: () => callCore('sign_in_cancel'),
  signOut: () => callCore('sign_out'),
  setOrganization: (organization: string | null) => callCore('set_organization', { organization }),
  takeDeepLink: () => (isDesktop ? callCore('take_deep_link') : Promise.resolve(null)),
  onDeepLink: (handler: () => void) => (isDesktop ? listenCore('deep-link', handler) : Promise.resolve(() => {})),
  onWorkstationLink: (handler: (link: CoreEventPayload<'workstation-link'>) => void) =>
    isDesktop ? listenCore('workstation-link', handler) : Promise.resolve(() => {}),
  openExternal: (url: string) => callCore('open_external', { url }),
  deviceSshKey: () => callCore('device_ssh_key'),
  registerDeviceSshKey: () => callCore('register_device_ssh_key'),
  openFeedbackMail: (body: string) =>
    isDesktop ? callCore('open_feedback_mail', { body }) : Promise.reject('Feedback mail needs the desktop app.'),
  openWindow: (url: string, title: string) => callCore('open_window', { url, title }),
  editorAccess: (sync: boolean) => callCore('editor_access', { sync }),
  editorSetup: () => callCore('editor_setup'),
  openInEditor: (workstationId: string, editor: EditorId | null, path?: string | null) =>
    callCore('open_in_editor', { workstationId, editor, path: path ?? null }),
};

// A link the member clicked: the system's browser on the desktop, a new tab in a plain browser.
export function openLink(url: string): Promise<unknown> {
  if (isDesktop) return coreCommands.openExternal(url);
  window.open(url, '_blank', 'noopener');
  return Promise.resolve(null);
}
