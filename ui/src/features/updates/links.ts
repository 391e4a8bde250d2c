// Deep links and workstation links the core hands to the main window: held until the member and "/v1/me" are
// known, each handled once; an address is resolved to one of the workspace's pull requests or tasks.
import { z } from 'zod';

import { callRoute, routes } from '../../api/routes';
import { isSubscriptionTool, openSignIn } from '../../app/discussions/sign-in';
import { tabs } from '../../app/shell/state';
import type { Route } from '../../app/shell/routes';
import { appStore } from '../../app/session/stores';
import { showToast } from '../../app/session/toasts';
import { coreCommands, openLink } from '../../core/commands';
import { failureMessage } from '../../core/failures';
import { updateTexts as t } from './texts';

const openLinkSchema = z.object({ kind: z.literal('open'), workspace_id: z.string().min(1), url: z.string() });
const workspaceLinkSchema = z.object({ kind: z.string(), slug: z.string(), sign_in: z.string().nullable().optional() });
export type DeepLink = z.infer<typeof openLinkSchema> | z.infer<typeof workspaceLinkSchema>;

// What `take_deep_link` answered: the link as JSON text or as an object; anything else is no link.
export function readDeepLink(value: unknown): DeepLink | null {
  let v = value;
  if (typeof v === 'string') {
    try {
      v = JSON.parse(v) as unknown;
    } catch {
      return null;
    }
  }
  const open = openLinkSchema.safeParse(v);
  if (open.success) return open.data;
  const other = workspaceLinkSchema.safeParse(v);
  return other.success && other.data.kind !== 'open' ? other.data : null;
}

// "github.com/acme/app/pull/12" and the like: the repository and the number of a pull-request address.
export function pullRequestOf(url: string): { repository: string; number: number } | null {
  let u: URL;
  try {
    u = new URL(url);
  } catch {
    return null;
  }
  const m = /^\/(.+)\/(?:pull|pulls|merge_requests|-\/merge_requests)\/(\d+)\/?$/.exec(u.pathname);
  if (!m) return null;
  return { repository: `${u.host}/${m[1]!.replace(/\/-$/, '')}`, number: Number(m[2]) };
}

const text = (v: unknown) => (typeof v === 'string' ? v : '');

// The workspace's pull request or task at this address, or null.
export async function resolveAddress(workspaceId: string, url: string): Promise<Route | null> {
  const pr = pullRequestOf(url);
  if (pr) {
    const answer = await callRoute(routes.pullRequests, [workspaceId], {
      query: { repository: pr.repository, number: String(pr.number) },
    });
    if (answer.pull_requests.length > 0) return { kind: 'pull_request', workspaceId, ...pr };
  }
  const { tasks: list } = await callRoute(routes.tasks, [workspaceId]);
  const task = list.find((x) => text(x.url) === url);
  if (!task) return null;
  return {
    kind: 'task',
    workspaceId,
    provider: text(task.provider),
    resourceId: text(task.resource_id),
    taskId: text(task.id),
    identifier: text(task.identifier) || text(task.id),
  };
}

function where(url: string): string {
  try {
    const u = new URL(url);
    return `${u.host}${u.pathname}`;
  } catch {
    return url;
  }
}

export async function handleDeepLink(link: DeepLink): Promise<void> {
  const me = appStore.get().me;
  const workspaces = me?.workspaces ?? [];
  if (link.kind === 'open' && 'url' in link) {
    const browser = { label: t.openInBrowser, run: () => void openLink(link.url) };
    if (!workspaces.some((w) => w.id === link.workspace_id)) {
      showToast({ title: t.workspaceNotInOrganization, body: where(link.url), action: browser, tone: 'warn' });
      return;
    }
    tabs.switchWorkspace(link.workspace_id);
    try {
      const route = await resolveAddress(link.workspace_id, link.url);
      if (route) tabs.openRoute(route);
      else showToast({ title: t.notInLists, body: where(link.url), action: browser, tone: 'warn' });
    } catch (failure: unknown) {
      showToast({ title: t.couldNotCheckLink, body: `${where(link.url)}: ${failureMessage(failure)}`, action: browser, tone: 'error' });
    }
    return;
  }
  const slug = 'slug' in link ? link.slug : '';
  const workspace = workspaces.find((w) => w.slug === slug);
  if (!workspace) {
    showToast({ title: t.workspaceNotFound, body: t.notAMemberOf(slug), tone: 'warn' });
    return;
  }
  tabs.switchWorkspace(workspace.id);
  const tool = 'sign_in' in link ? link.sign_in : null;
  if (tool && isSubscriptionTool(tool)) await signInOnWorkspace(workspace.id, tool);
}

// The coding agent's sign-in a workspace link names, opened on the member's workstation of that workspace; nothing
// when the member has none there, or has switched to another workspace meanwhile.
export async function signInOnWorkspace(workspaceId: string, tool: Parameters<typeof openSignIn>[0]): Promise<void> {
  const userId = appStore.get().me?.user.id;
  try {
    const { members } = await callRoute(routes.workstations, [workspaceId]);
    const id = members.find((m) => m.user_id === userId)?.workstation?.id;
    const app = appStore.get();
    if (id && app.phase === 'signed_in' && app.workspaceId === workspaceId) openSignIn(tool, id);
  } catch (failure: unknown) {
    showToast({ title: t.couldNotCheckLink, body: failureMessage(failure), tone: 'error' });
  }
}

// A link a program on the workstation opened: shown in the app when it is the member's, else the browser's.
export async function handleWorkstationLink(workstationId: string, url: string): Promise<void> {
  try {
    const workstation = await callRoute(routes.workstation, [workstationId]);
    const me = await callRoute(routes.me, []);
    const workspaceId = text(workstation.workspace_id);
    if (me.workspaces.some((w) => w.id === workspaceId)) {
      const route = await resolveAddress(workspaceId, url);
      if (route) {
        tabs.switchWorkspace(workspaceId);
        tabs.openRoute(route);
        return;
      }
    }
  } catch {
    // every failure opens the browser, without a message
  }
  void openLink(url).catch(() => {});
}

// Links wait for a signed-in member with a known "/v1/me"; each one is handled once.
export function startLinks(): () => void {
  const held: DeepLink[] = [];
  const ready = () => appStore.get().phase === 'signed_in' && appStore.get().me !== null;
  const flush = () => {
    while (ready() && held.length > 0) void handleDeepLink(held.shift()!);
  };
  const take = () =>
    void coreCommands
      .takeDeepLink()
      .then((value) => {
        const link = readDeepLink(value);
        if (link) held.push(link);
        flush();
      })
      // Until the core hands links out it refuses; links then simply don't arrive.
      .catch(() => {});
  take();
  const stops: (() => void)[] = [appStore.subscribe(flush)];
  let stopped = false;
  const keep = (p: Promise<() => void>) => void p.then((s) => (stopped ? s() : stops.push(s))).catch(() => {});
  keep(coreCommands.onDeepLink(take));
  keep(coreCommands.onWorkstationLink((l) => void handleWorkstationLink(l.workstation_id, l.url)));
  return () => {
    stopped = true;
    stops.forEach((s) => s());
  };
}
