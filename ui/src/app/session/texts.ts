// Every text of the boot, sign-in and organization screens.
export const texts = {
  starting: 'QuarnOS is starting',
  opening: (name: string) => `Opening ${name}`,
  retry: 'Retry',
  // sign-in
  signInTitle: 'Sign in to QuarnOS',
  continueWithBrowser: 'Continue with browser',
  waitingForBrowser: ' Waiting for browser',
  desktopOnly: 'Sign-in is available in the QuarnOS desktop app.',
  acceptInvitation: 'Accept invitation',
  confirmInBrowser: 'Confirm your sign-in in your browser.',
  signingInTo: (name: string) => `Signing in to ${name}`,
  code: 'Code',
  copyLink: 'Copy link',
  openBrowserAgain: 'Open browser again',
  cancel: 'Cancel',
  whichOrganizationSignIn: 'Which organization are you signing in to?',
  useAnotherAccount: 'Use another account',
  signedInAs: (name: string | null, email: string | null) =>
    email === null ? 'Signed in' : name ? `Signed in as ${name} (${email})` : `Signed in as ${email}`,
  // no organization
  noOrganization: 'No organization',
  checkAgain: 'Check again',
  useDifferentAccount: 'Use a different account',
  // chooser
  whichOrganizationOpen: 'Which organization do you want to open?',
  noMemberships: 'You do not belong to an organization yet. Accept an invitation, then sign in again.',
  tryAgain: 'Try again',
  couldNotOpen: 'QuarnOS could not open this organization.',
  // single sign-on
  signInThrough: (name: string | null) => `Sign in through ${name ?? 'this organization'} to continue.`,
  signInThroughOrganization: 'Sign in through your organization',
  waitingForOrganization: ' Waiting for you to finish in your browser',
  checkingOtherOrganizations: ' Checking your other organizations',
  noOtherOrganization: 'You do not belong to another organization.',
  openOrganization: (name: string) => `Open ${name}`,
  // switch outcomes
  ssoToContinue: 'Sign in through your organization to continue.',
  chooseAnOrganization: 'Choose an organization.',
  notAMember: 'You do not belong to this organization. Choose another one.',
  chooseAnother: (old: string) => `You can no longer open ${old}. Choose another organization.`,
  noLongerOpen: (old: string) => `You can no longer open ${old}.`,
  nowIn: (name: string) => `You are now in ${name}.`,
  closedWindows: (count: number, organization: string | null) =>
    `QuarnOS closed ${count === 1 ? '1 separate window' : `${count} separate windows`} that could not switch to ` +
    `${organization ?? 'the new organization'}. You can reopen ${count === 1 ? 'it' : 'them'} from the main window.`,
  organizationChangedWhileLoading: 'The organization changed while this window was loading.',
  // a signed-in window before the shell
  signOut: 'Sign out',
} as const;

export const roleLabels: Record<string, string> = { admin: 'Admin', developer: 'Developer', billing: 'Billing' };

// What the member is told after an opening: only when an organization was asked for and another one (or none)
// was opened.
export function openedNotice(
  requested: { id: string; name: string | null } | null,
  opened: { id: string; name: string | null } | null,
): string | null {
  if (!requested || requested.id === opened?.id) return null;
  const old = requested.name;
  const now = opened?.name ?? null;
  if (!opened) return old ? texts.noLongerOpen(old) : null;
  if (old && now) return `${texts.noLongerOpen(old)} ${texts.nowIn(now)}`;
  if (now) return texts.nowIn(now);
  return old ? texts.noLongerOpen(old) : null;
}
