// Page-local events of the service-call path (never sent to the core); the boot subscribes to them.
export const signedOutEvent = 'quarn:signed-out';
export const ssoRequiredEvent = 'quarn:sso-required';
export const notAMemberEvent = 'quarn:not-a-member';

export type SsoRequiredDetail = { organizationId: string | null; workosOrganizationId: string; message: string };
export type NotAMemberDetail = { organizationId: string };

export function raisePageEvent(name: string, detail?: unknown): void {
  window.dispatchEvent(new CustomEvent(name, { detail }));
}
