// Following a terminal link: the workspace's preview on a local port, an https link, or a checkout file at its line.
import type { ILink, ILinkProvider, Terminal } from '@xterm/xterm';
import { z } from 'zod';

import { callRoute, routes } from '../../api/routes';
import { fileTarget, fileTokens, webAction, webLinks, type LinkToken } from '../../app/terminals/links';
import { appStore } from '../../app/session/stores';
import { showToast } from '../../app/session/toasts';
import { tabs } from '../../app/shell/state';
import { openFileAt } from '../../app/checkout/reveal';
import { isMac, openLink } from '../../core';
import { terminalTexts as t } from './texts';

const previewsSchema = z.object({ previews: z.array(z.object({ port: z.number() }).passthrough()) }).passthrough();

export type LinkPlace = {
  workstationId: string;
  panelId: string;
  chatId: string;
  checkoutFolder: string;
  files: () => readonly string[];
  cwd: () => string | null;
};

async function followWeb(text: string, place: LinkPlace): Promise<void> {
  const action = webAction(text);
  if (action.kind === 'refused') return showToast({ title: t.onlyHttps, tone: 'warn' });
  if (action.kind === 'open') return void openLink(action.url).catch(() => {});
  const workspaceId = appStore.get().workspaceId;
  let ports: number[] = [];
  try {
    ports = previewsSchema.parse(await callRoute(routes.previews, [place.workstationId])).previews.map((p) => p.port);
  } catch {
    ports = [];
  }
  if (!workspaceId || !ports.includes(action.port)) return showToast({ title: t.noPreview(action.port), tone: 'warn' });
  tabs.openRoute({ kind: 'preview', workspaceId, port: action.port });
}

// The link provider of a pane: links are underlined on hover and followed only with Ctrl (Cmd) held.
export function linkProvider(term: Terminal, place: () => LinkPlace): ILinkProvider {
  return {
    provideLinks(y, callback) {
      const line = term.buffer.active.getLine(y - 1)?.translateToString(true) ?? '';
      const p = place();
      const link = (token: LinkToken, activate: () => void): ILink => ({
        range: { start: { x: token.start + 1, y }, end: { x: token.end, y } },
        text: token.text,
        activate: (event) => {
          if (isMac ? event.metaKey : event.ctrlKey) activate();
        },
      });
      const web = webLinks(line).map((token) => link(token, () => void followWeb(token.text, p)));
      const files = fileTokens(line).flatMap((token) => {
        const target = fileTarget(token.text, { checkout: p.checkoutFolder, cwd: p.cwd(), files: p.files() });
        return target ? [link(token, () => openFileAt(p.panelId, target.path, target.line ? { line: target.line, focus: true } : null, p.chatId))] : [];
      });
      callback(web.length + files.length ? [...web, ...files] : undefined);
    },
  };
}
