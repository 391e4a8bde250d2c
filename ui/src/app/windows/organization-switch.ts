// The organization switch across windows. The main window tells the panel windows when a switch begins and when it
// reached the core; each panel window reloads for the new organization and answers. A panel window that could not
// follow, or did not answer within 5 s, is closed, so that no window shows data of another organization.
import { z } from 'zod';

import { ApiError } from '../../api/api-error';
import { callRoute, routes } from '../../api/routes';
import { emitToWindows, listenWindows, windowLabels } from '../../core/framework';
import { queryClient } from '../../state/query-client';
import type { PanelWindows } from '../session/hooks';
import { clearOrganizationState, showOpened } from '../session/session';
import { appStore } from '../session/stores';
import { texts } from '../session/texts';
import { closeAllPanelWindows, closePanelWindow, isPanelWindowLabel, windowEnv } from './panel-windows';

export const switchingEvent = 'quarn:organization-switching';
export const changedEvent = 'quarn:organization-changed';
export const acknowledgedEvent = 'quarn:organization-acknowledged';
export const acknowledgeWaitMs = 5_000;

const changedSchema = z.object({ generation: z.number(), organizationId: z.string().nullable() });
const acknowledgedSchema = z.object({ generation: z.number(), label: z.string(), isConfirmed: z.boolean() });

export function announceSwitching(): void {
  emitToWindows(switchingEvent, {}).catch(() => {});
}

// Resolves with how many panel windows it closed: those still open that did not confirm this generation.
export async function announceChange(generation: number, organizationId: string | null): Promise<number> {
  const listed = (await windowLabels().catch(() => [] as string[])).filter(isPanelWindowLabel);
  if (listed.length === 0) return 0;
  const answers = new Map<string, boolean>();
  let allAnswered: () => void = () => {};
  const answered = new Promise<void>((resolve) => (allAnswered = resolve));
  const stop = await listenWindows(acknowledgedEvent, (payload) => {
    const ack = acknowledgedSchema.safeParse(payload);
    // An answer to an older switch says nothing about this one.
    if (!ack.success || ack.data.generation !== generation || !listed.includes(ack.data.label)) return;
    answers.set(ack.data.label, ack.data.isConfirmed);
    if (listed.every((l) => answers.has(l))) allAnswered();
  });
  let timer: ReturnType<typeof setTimeout> | undefined;
  try {
    await emitToWindows(changedEvent, { generation, organizationId }).catch(() => {});
    await Promise.race([answered, new Promise<void>((resolve) => (timer = setTimeout(resolve, acknowledgeWaitMs)))]);
  } finally {
    clearTimeout(timer);
    stop();
  }
  // A window the member closed meanwhile was not closed by the switch.
  const open = new Set(await windowLabels().catch(() => listed));
  const unconfirmed = listed.filter((l) => open.has(l) && answers.get(l) !== true);
  await Promise.all(unconfirmed.map(closePanelWindow));
  return unconfirmed.length;
}

export const mainWindowPanels: PanelWindows = {
  announceSwitching,
  announceChange,
  closeAll: () => closeAllPanelWindows().catch(() => 0),
};

// ---- the panel window's side

let hides = 0;

function hide(): void {
  hides++;
  clearOrganizationState();
  appStore.set({ phase: 'booting' });
}

async function dropQueries(): Promise<void> {
  await queryClient.cancelQueries();
  queryClient.clear();
}

export async function reloadForOrganization(organizationId: string | null): Promise<void> {
  const hidesBefore = hides;
  const me = await callRoute(routes.me, []);
  if (hides !== hidesBefore) throw new Error(texts.organizationChangedWhileLoading);
  if (organizationId !== null && me.organization?.id !== organizationId)
    throw new ApiError(403, 'not_a_member', texts.notAMember);
  showOpened({ kind: 'opened', ticket: null, me, notice: null, generation: null });
}

// Installed once at a panel window's start; answers the function that stops following.
export async function followMainWindow(): Promise<() => void> {
  const stopSwitching = await listenWindows(switchingEvent, () => {
    hide();
    void dropQueries();
  });
  const stopChanged = await listenWindows(changedEvent, (payload) => {
    const change = changedSchema.safeParse(payload);
    if (!change.success) return;
    const { generation, organizationId } = change.data;
    void (async () => {
      await dropQueries();
      const isConfirmed = await reloadForOrganization(organizationId).then(
        () => true,
        (failure: unknown) => {
          console.warn("Couldn't follow the organization switch", failure);
          return false;
        },
      );
      await emitToWindows(acknowledgedEvent, { generation, label: windowEnv.label ?? '', isConfirmed }).catch(() => {});
    })();
  });
  return () => {
    stopSwitching();
    stopChanged();
  };
}
