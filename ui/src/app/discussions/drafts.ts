// The draft kept on the workstation: its saved form (file tokens by stored name, only uploaded files), the saver
// (the empty draft at once, anything else a second after the last change, one save at a time, none while
// restoring) and the restore into an empty composer.
import type { Attached, ContextItem, Entry } from './composer-store';
import { fileToken, joinParts, parseText, type Part } from './text';

export type SavedDraft = {
  text: string;
  context: unknown[];
  source: Record<string, unknown> | null;
  files: string[];
};

export const draftTexts = {
  notSaved: 'Draft not saved',
  couldNotRestore: "Couldn't restore your draft",
};

export const emptyDraft = (): SavedDraft => ({ text: '', context: [], source: null, files: [] });
export const draftJson = (d: SavedDraft): string => JSON.stringify(d);
const EMPTY_JSON = draftJson(emptyDraft());

export function isEmptyDraft(d: SavedDraft): boolean {
  return draftJson(d) === EMPTY_JSON;
}

const isTaskItem = (item: ContextItem, attached: Attached) =>
  attached.task !== null && item.label === attached.task.identifier;

export function toSavedDraft(text: string, entries: readonly Entry[], attached: Attached): SavedDraft {
  const stored = new Map(entries.flatMap((e) => (e.state === 'uploaded' && e.name ? [[e.id, e.name] as const] : [])));
  const parts: Part[] = [];
  for (const p of parseText(text)) {
    if (p.kind !== 'file') parts.push(p);
    else if (stored.has(p.id)) parts.push({ kind: 'file', id: stored.get(p.id)! });
  }
  return {
    text: joinParts(parts),
    context: attached.context.filter((c) => !isTaskItem(c, attached)),
    source: attached.source ? { ...attached.source } : null,
    files: [...stored.values()],
  };
}

const UUID = /^([0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12})-(.+)$/i;

// A stored name "UUID-name" as the uploaded entry it was.
export function entryOfStored(stored: string): Entry {
  const m = UUID.exec(stored);
  return m
    ? { id: m[1]!, fileName: m[2]!, state: 'uploaded', name: stored }
    : { id: crypto.randomUUID(), fileName: stored, state: 'uploaded', name: stored };
}

const isContextItem = (v: unknown): v is ContextItem =>
  !!v && typeof v === 'object' && typeof (v as ContextItem).provider === 'string' && typeof (v as ContextItem).label === 'string';

export type Restored = { text: string; entries: Entry[]; context: ContextItem[]; source: Record<string, unknown> | null };

export function fromSavedDraft(saved: SavedDraft): Restored {
  const entries = saved.files.map(entryOfStored);
  const byName = new Map(entries.map((e) => [e.name!, e.id]));
  const parts = parseText(saved.text).flatMap((p): Part[] => {
    if (p.kind !== 'file') return [p];
    const id = byName.get(p.id);
    return id ? [{ kind: 'file', id }] : [];
  });
  const source = saved.source && typeof saved.source === 'object' && !Array.isArray(saved.source) ? saved.source : null;
  return { text: joinParts(parts), entries, context: saved.context.filter(isContextItem), source };
}

// A saved draft as the workstation answered it; null when there is none or it has another shape.
export function readSavedDraft(value: unknown): SavedDraft | null {
  if (!value || typeof value !== 'object') return null;
  const v = value as Record<string, unknown>;
  if (typeof v.text !== 'string') return null;
  return {
    text: v.text,
    context: Array.isArray(v.context) ? v.context : [],
    source: v.source && typeof v.source === 'object' && !Array.isArray(v.source) ? (v.source as Record<string, unknown>) : null,
    files: Array.isArray(v.files) ? v.files.filter((f): f is string => typeof f === 'string') : [],
  };
}

export const restoredFits = (r: Restored) => r.text.trim() !== '' || r.entries.length > 0;

export type SaverDeps = {
  save(discussionId: string, draft: SavedDraft): Promise<void>;
  failed(discussionId: string, message: string | null): void;
  message(failure: unknown): string;
};

type Slot = {
  latest: SavedDraft;
  lastJson: string;
  timer: ReturnType<typeof setTimeout> | null;
  saving: boolean;
  restoring: boolean;
};

export class DraftSaver {
  private slots = new Map<string, Slot>();

  constructor(
    private deps: SaverDeps,
    private delayMs = 1_000,
  ) {}

  private slot(id: string): Slot {
    let s = this.slots.get(id);
    if (!s) {
      s = { latest: emptyDraft(), lastJson: EMPTY_JSON, timer: null, saving: false, restoring: false };
      this.slots.set(id, s);
    }
    return s;
  }

  changed(id: string, draft: SavedDraft): void {
    this.slot(id).latest = draft;
    this.check(id);
  }

  // The form the workstation already has (a restored draft).
  remember(id: string, draft: SavedDraft): void {
    const s = this.slot(id);
    s.latest = draft;
    s.lastJson = draftJson(draft);
    this.cancel(s);
  }

  setRestoring(id: string, on: boolean): void {
    this.slot(id).restoring = on;
  }

  forget(id: string): void {
    const s = this.slots.get(id);
    if (s) this.cancel(s);
    this.slots.delete(id);
  }

  private cancel(s: Slot): void {
    if (s.timer !== null) clearTimeout(s.timer);
    s.timer = null;
  }

  private check(id: string): void {
    const s = this.slot(id);
    const json = draftJson(s.latest);
    if (json === s.lastJson) {
      this.cancel(s);
      return;
    }
    this.cancel(s);
    if (json === EMPTY_JSON) void this.save(id);
    else
      s.timer = setTimeout(() => {
        s.timer = null;
        void this.save(id);
      }, this.delayMs);
  }

  private async save(id: string): Promise<void> {
    const s = this.slot(id);
    if (s.saving || s.restoring) return;
    const draft = s.latest;
    const json = draftJson(draft);
    s.saving = true;
    let ok = false;
    try {
      await this.deps.save(id, draft);
      s.lastJson = json;
      ok = true;
      this.deps.failed(id, null);
    } catch (failure: unknown) {
      this.deps.failed(id, this.deps.message(failure));
    } finally {
      s.saving = false;
    }
    if (this.slots.get(id) !== s) return;
    if (ok || draftJson(s.latest) !== json) this.check(id);
  }
}

export type RestoreDeps = {
  read(): Promise<unknown>;
  isEmpty(): boolean;
  apply(restored: Restored): void;
  failed(failure: unknown): void;
};

// Reads the saved draft and puts it into the composer, only when the composer is still empty once it arrives.
export async function restoreDraft(id: string, saver: DraftSaver, deps: RestoreDeps): Promise<boolean> {
  saver.setRestoring(id, true);
  try {
    const saved = readSavedDraft(await deps.read());
    if (!saved || !deps.isEmpty()) return false;
    const restored = fromSavedDraft(saved);
    if (!restoredFits(restored)) return false;
    saver.remember(id, toSavedDraft(restored.text, restored.entries, { ...emptyAttachedDraft(), context: restored.context, source: restored.source }));
    deps.apply(restored);
    return true;
  } catch (failure: unknown) {
    deps.failed(failure);
    return false;
  } finally {
    saver.setRestoring(id, false);
  }
}

export const tokenForEntry = (e: Entry) => fileToken(e.id);

const emptyAttachedDraft = (): Attached => ({ context: [], snapshots: [], source: null, task: null });
