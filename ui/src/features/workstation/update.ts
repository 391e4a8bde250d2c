// The VM-layer update a workstation is offered, and the member's choice about it: remind in an hour, or update
// when idle. A choice holds for the offer it was made for only; a reminder whose hour is up is dropped with a toast.
import { z } from 'zod';

import { showToast } from '../../app/session/toasts';
import { persistedStore, withNewest } from '../../state/persisted';
import { storageKeys } from '../../state/storage-keys';

export const remindAfterMs = 3_600_000;

export const updateTexts = {
  title: (name: string) => `Update ready for ${name}`,
  install: (version: string | null) =>
    version ? `Restart to install version ${version}. Your files stay in place.` : 'Restart to install the update. Your files stay in place.',
  waiting: 'Waiting for an automatic update.',
  restartNow: 'Restart now',
  restartToUpdate: 'Restart to update',
  whenIdle: 'Update when idle',
  whenIdleToast: (name: string) => `${name} will update automatically when idle.`,
  remind: 'Remind me in 1 hour',
  remindToast: 'We’ll remind you in 1 hour.',
  paused: 'Your organization has paused automatic updates.',
  details: 'Workstation details',
  stillAvailable: (name: string) => `Update still available for ${name}.`,
  stillAvailableBody: 'Open its workstation icon to restart.',
  couldNotUpdate: "Couldn't restart the workstation to update",
  confirmTitle: 'Restart to update?',
  repair: 'Repair',
  repairing: 'Repairing',
  couldNotRepair: "Couldn't repair the workstation",
  updateAvailable: 'Update available',
};

const offerSchema = z.object({ version: z.string().nullable().catch(null), critical_message: z.string().nullable().catch(null) }).partial();

export type Offer = { offer: string; version: string | null; critical: string | null; automatic: boolean };

// The update a workstation's detail offers, or null; `offer` names it: the offered version, else the VM layer's,
// else "available".
export function offerOf(detail: Record<string, unknown> | null | undefined): Offer | null {
  const raw = detail?.vm_layer_update;
  if (raw === null || raw === undefined || raw === false) return null;
  const parsed = offerSchema.safeParse(raw === true ? {} : raw);
  const o = parsed.success ? parsed.data : {};
  const versions = detail?.versions as Record<string, unknown> | undefined;
  const layer = typeof versions?.vm_layer === 'string' ? versions.vm_layer : null;
  const version = o.version ?? null;
  return { offer: version ?? layer ?? 'available', version, critical: o.critical_message ?? null, automatic: detail?.automatic_updates !== false };
}

// What a failed workstation's detail says about repairing it: the text to show, or null when it can't be repaired.
export function repairOf(detail: Record<string, unknown> | null | undefined): { text: string | null } | null {
  if (detail?.state !== 'FAILED') return null;
  const repair = detail.repair;
  if (typeof repair !== 'object' || repair === null) return null;
  const blocked = (repair as Record<string, unknown>).blocked_reason;
  const text = typeof blocked === 'string' && blocked ? blocked : typeof detail.status_message === 'string' ? detail.status_message : null;
  return { text };
}

const choiceSchema = z.union([
  z.object({ choice: z.literal('remind'), offer: z.string(), remindAt: z.number() }),
  z.object({ choice: z.literal('idle'), offer: z.string() }),
]);
export type Choice = z.infer<typeof choiceSchema>;

export const reminders = persistedStore<{ reminders: Record<string, Choice> }>({
  key: storageKeys.workstationUpdateReminders,
  schema: z.object({ reminders: z.record(choiceSchema) }).partial(),
  defaults: { reminders: {} },
  bounds: { reminders: 200 },
  followOtherWindows: true,
});

function put(workstationId: string, choice: Choice | null): void {
  reminders.set((s) => {
    if (choice) return { reminders: withNewest(s.reminders, workstationId, choice, 200) };
    const rest = { ...s.reminders };
    delete rest[workstationId];
    return { reminders: rest };
  });
}

// The member's choice for this offer; one made for another offer is dropped.
export function choiceFor(workstationId: string, offer: Offer | null): Choice | null {
  const stored = reminders.get().reminders[workstationId] ?? null;
  if (stored && stored.offer !== offer?.offer) {
    put(workstationId, null);
    return null;
  }
  return stored;
}

export function remindLater(workstationId: string, offer: Offer, now = Date.now()): void {
  put(workstationId, { choice: 'remind', offer: offer.offer, remindAt: now + remindAfterMs });
  showToast({ title: updateTexts.remindToast });
}

export function updateWhenIdle(workstationId: string, name: string, offer: Offer): void {
  put(workstationId, { choice: 'idle', offer: offer.offer });
  showToast({ title: updateTexts.whenIdleToast(name) });
}

export function forgetChoice(workstationId: string): void {
  put(workstationId, null);
}

// Drops the reminders whose hour is up, each with its toast; the time of the next one still to come, or null.
export function dueReminders(now: number, nameOf: (workstationId: string) => string): number | null {
  const all = reminders.get().reminders;
  const due = Object.keys(all).filter((id) => all[id]!.choice === 'remind' && (all[id] as { remindAt: number }).remindAt <= now);
  if (due.length > 0) {
    // Dropped in one write before any toast, so a listener that runs this again finds none of them due.
    reminders.set((s) => ({ reminders: Object.fromEntries(Object.entries(s.reminders).filter(([id]) => !due.includes(id))) }));
    for (const id of due) showToast({ title: updateTexts.stillAvailable(nameOf(id)), body: updateTexts.stillAvailableBody });
  }
  const later = Object.values(reminders.get().reminders).flatMap((c) => (c.choice === 'remind' ? [c.remindAt] : []));
  return later.length > 0 ? Math.min(...later) : null;
}

// Keeps a timer on the next reminder for the life of the window (re-armed whenever the choices change).
export function followReminders(nameOf: (workstationId: string) => string): () => void {
  let timer: ReturnType<typeof setTimeout> | null = null;
  const arm = () => {
    if (timer) clearTimeout(timer);
    timer = null;
    const next = dueReminders(Date.now(), nameOf);
    if (next !== null) timer = setTimeout(arm, Math.max(0, next - Date.now()));
  };
  const unsubscribe = reminders.subscribe(arm);
  arm();
  return () => {
    unsubscribe();
    if (timer) clearTimeout(timer);
  };
}
