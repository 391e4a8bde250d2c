// What the session options' link pages offer: the workspace's issues and tasks matching the search, a pasted link or
// task key, and pull-request and branch links; and linking a choice to the composer through the service.
import { callRoute, routes } from '../../api/routes';
import { setAttached } from '../../app/discussions/composer-store';

export const linkTexts = {
  back: 'Back',
  linkIssue: 'Link issue',
  linkId: (id: string) => `Link ${id}`,
  searchIssues: 'Search or paste an issue link',
  noSources: 'Connect an issue tracker or a repository in workspace settings.',
  noMatch: 'No issues match. Try a different key or title.',
  noIssues: 'No issues to link. Search by key or paste an issue link.',
  tryAgain: 'Try again',
  issuesSource: 'Issues',
  pullOrBranch: 'Pull request or branch',
  searchPulls: 'Search or paste a pull request or branch link',
  linkPull: 'Link pull request',
  linkBranch: 'Link branch',
  pasteLink: 'Paste a pull request or branch link.',
  noPulls: 'No open pull requests found. Paste a pull request or branch link.',
  loadMore: 'Load more',
  transcripts: 'Transcripts and plans',
  transcript: 'Transcript',
  plan: 'Plan',
  attach: 'Attach',
  noOtherChats: 'No other sessions on this workstation.',
  couldNotAttachSnapshots: "Couldn't attach the transcripts",
  memories: 'Memories',
  memoriesHint: 'The agent reads and keeps its memories in this session.',
  memoriesAtStart: 'Chosen when the session starts.',
  approvals: 'Approvals',
  couldNotListApprovals: "Couldn't list the approvals",
  verifyInPreview: 'Verify in preview',
  couldNotLink: "Couldn't link the source",
  notResolved: "The service couldn't read this link.",
  loading: 'Loading…',
  cancel: 'Cancel',
};

export const MAX_ISSUES = 20;

// A row of the issue search: an issue as "{repository}#{number}", a task by its key.
export type Linkable = { kind: 'issue' | 'task'; key: string; title: string; url: string; updatedAt: number };

const at = (v: number | string): number => (typeof v === 'number' ? v : Date.parse(v) || 0);

export function issueRows(issues: readonly { repository: string; number: number; title: string; url: string; updated_at: number | string }[]): Linkable[] {
  return issues.map((i) => ({ kind: 'issue', key: `${i.repository}#${i.number}`, title: i.title, url: i.url, updatedAt: at(i.updated_at) }));
}

// Rows whose key and title hold the trimmed text (ignoring case), newest update first, at most 20.
export function matchLinkables(rows: readonly Linkable[], query: string): Linkable[] {
  const q = query.trim().toLowerCase();
  return rows
    .filter((r) => `${r.key} ${r.title}`.toLowerCase().includes(q))
    .sort((a, b) => b.updatedAt - a.updatedAt)
    .slice(0, MAX_ISSUES);
}

const isAddress = (text: string) => /^https?:\/\/\S+$/i.test(text);
const taskKey = /^[A-Z][A-Z0-9]*-\d+$/;

// What the typed text offers first: a pasted issue link, or a task key not already listed.
export function issueOffer(query: string, listed: readonly Linkable[]): { kind: 'link' | 'task'; value: string; label: string } | null {
  const text = query.trim();
  if (isAddress(text) && /\/issues?\/\d+/.test(text)) return { kind: 'link', value: text, label: linkTexts.linkIssue };
  const key = text.toUpperCase();
  if (taskKey.test(key) && !listed.some((r) => r.kind === 'task' && r.key.toUpperCase() === key))
    return { kind: 'task', value: key, label: linkTexts.linkId(key) };
  return null;
}

export function emptyIssueText(hasSources: boolean, query: string): string {
  if (!hasSources) return linkTexts.noSources;
  return query.trim() ? linkTexts.noMatch : linkTexts.noIssues;
}

// A pasted address as a pull-request or branch link; null when the text is no address.
export function pullLink(text: string): 'pull_request' | 'branch' | 'other' | null {
  const t = text.trim();
  if (!isAddress(t)) return null;
  if (/\/(pull|pulls|merge_requests)\/\d+(\/|$|[?#])/.test(t)) return 'pull_request';
  if (/\/(tree|branch|branches|src\/branch)\/[^/?#]+/.test(t)) return 'branch';
  return 'other';
}

// Resolves a link (or a task key) through the service and attaches it to the composer: a task as its task, anything
// else as its source. Throws with the failure's message.
export async function linkSource(workspaceId: string, discussionId: string, link: string): Promise<void> {
  const answer = await callRoute(routes.resolveSources, [workspaceId], { body: { links: [link] } });
  const found = answer.sources[0];
  if (!found) throw new Error(linkTexts.notResolved);
  if (found.kind === 'task') {
    const identifier = typeof found.identifier === 'string' ? found.identifier : link;
    const description = typeof found.description === 'string' ? found.description : null;
    setAttached(discussionId, { task: { identifier, title: found.title, url: found.url, description } });
  } else setAttached(discussionId, { source: { ...found } });
}
