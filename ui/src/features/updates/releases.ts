// The release list (`desktop_releases`), read strictly and cached for an hour; which release is the newest; and
// the desktop info that feedback mails and "Copy Desktop Info" carry.
import { queryOptions } from '@tanstack/react-query';
import { z } from 'zod';

import { callCore } from '../../core/call';

export const releaseSchema = z.object({
  version: z.string().min(1),
  date: z.string().regex(/^\d{4}-\d{2}-\d{2}$/),
  title: z.string(),
  screenshotUrl: z.string().url().nullable(),
  highlights: z.array(z.object({ title: z.string(), line: z.string().nullable(), icon: z.string().nullable() })),
  fixes: z.array(z.string()),
});
export type Release = z.infer<typeof releaseSchema>;
export const releasesSchema = z.object({ releases: z.array(releaseSchema) });

export const releasesQuery = () =>
  queryOptions({
    queryKey: ['desktop-releases'],
    staleTime: 3_600_000,
    gcTime: 3_600_000,
    queryFn: async () => releasesSchema.parse(await callCore('desktop_releases')).releases,
  });

// Numeric comparison of dotted versions ("1.10.0" after "1.9.2"); a pre-release part compares as text.
export function compareVersions(a: string, b: string): number {
  const pa = a.split(/[.-]/);
  const pb = b.split(/[.-]/);
  for (let i = 0; i < Math.max(pa.length, pb.length); i++) {
    const x = pa[i] ?? '0';
    const y = pb[i] ?? '0';
    const nx = Number(x);
    const ny = Number(y);
    const d = Number.isFinite(nx) && Number.isFinite(ny) ? nx - ny : x.localeCompare(y);
    if (d !== 0) return d;
  }
  return 0;
}

export function newestRelease(releases: readonly Release[]): Release | null {
  return (
    [...releases].sort((a, b) => (a.date !== b.date ? (a.date < b.date ? 1 : -1) : compareVersions(b.version, a.version)))[0] ??
    null
  );
}

// "Dec 1, 2026": the day read as noon UTC, so no time zone moves it.
export function releaseDate(date: string): string {
  return new Date(`${date}T12:00:00Z`).toLocaleDateString('en-US', { month: 'short', day: 'numeric', year: 'numeric', timeZone: 'UTC' });
}

export function desktopInfo(i: {
  version: string;
  userAgent: string;
  workspace: { name: string; id: string } | null;
  workstation: { id: string; status: string } | null;
  update: string;
}): string {
  return [
    `QuarnOS ${i.version}`,
    `Platform: ${i.userAgent}`,
    i.workspace ? `Workspace: ${i.workspace.name} (${i.workspace.id})` : 'Workspace: none',
    i.workstation ? `Workstation: ${i.workstation.id} · ${i.workstation.status}` : 'Workstation: none',
    `Update: ${i.update}`,
  ].join('\n');
}

export const feedbackBody = (info: string) => `\n\n\n---\n${info}`;
