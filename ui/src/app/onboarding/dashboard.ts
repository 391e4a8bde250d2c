// Pages of the dashboard: its address, "/o/", the organization slug, "/" and the page. A slug of anything but
// lowercase letters and digits in dash-separated groups could point the link elsewhere and is refused.
import { onboardingTexts as t } from './texts';

const slugPattern = /^[a-z0-9]+(?:-[a-z0-9]+)*$/;

export type DashboardPage = 'org' | 'changelog' | { workspace: string; page: 'members' | 'legal-documents' };

export function dashboardPage(dashboardUrl: string, organizationSlug: string, page: DashboardPage): string {
  if (!slugPattern.test(organizationSlug)) throw new Error(t.notASlug);
  const path =
    typeof page === 'string' ? page : `w/${encodeURIComponent(page.workspace)}/${page.page}`;
  return `${dashboardUrl.replace(/\/+$/, '')}/o/${organizationSlug}/${path}`;
}
