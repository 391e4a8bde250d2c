// Another discussion's transcript and plan as snapshots a composer attaches: from its blocks when they are loaded,
// else from its transcript read again from the workstation.
import type { Block } from './blocks';
import { replay, replayTarget } from './follow';
import type { Discussion } from './records';
import { workstationCall } from './sessions';
import { blocksOf, findChat } from './store';
import { planText, transcriptText, type Snapshot } from './text';

// The turns of a transcript: each member message with the answer texts that follow it.
export function turnsOf(blocks: readonly Block[]): { user: string; answers: string[] }[] {
  const turns: { user: string; answers: string[] }[] = [];
  for (const b of blocks) {
    if (b.type === 'user') turns.push({ user: b.text, answers: [] });
    else if (b.type === 'text' && b.text.trim() && turns.length > 0) turns[turns.length - 1]!.answers.push(b.text);
  }
  return turns;
}

// The latest plan's steps, or null when the agent made none.
export function latestPlan(blocks: readonly Block[]): string | null {
  for (let i = blocks.length - 1; i >= 0; i--) {
    const b = blocks[i]!;
    if (b.type === 'tool' && b.plan && b.plan.length > 0) return planText(b.plan);
  }
  return null;
}

export function snapshotsFrom(d: Pick<Discussion, 'id' | 'title'>, blocks: readonly Block[], kinds: readonly Snapshot['kind'][]): Snapshot[] {
  const out: Snapshot[] = [];
  if (kinds.includes('transcript')) {
    const text = transcriptText(turnsOf(blocks));
    if (text) out.push({ id: `${d.id}:transcript`, kind: 'transcript', title: d.title, text });
  }
  if (kinds.includes('plan')) {
    const text = latestPlan(blocks);
    if (text) out.push({ id: `${d.id}:plan`, kind: 'plan', title: d.title, text });
  }
  return out;
}

// The blocks of a discussion: those shown, else its transcript replayed on the side (the record is not touched).
export async function blocksFor(id: string): Promise<Block[]> {
  const shown = blocksOf(id);
  const d = findChat(id);
  if (shown.length > 0 || !d?.live?.host || !d.workstationId) return shown;
  const lines = (await workstationCall(d.workstationId, 'host_transcript', { workstationId: d.workstationId, discussionId: id })) as string[];
  const target = replayTarget(d);
  replay(target, Array.isArray(lines) ? lines : []);
  return target.list;
}

export async function snapshotsOf(id: string, kinds: readonly Snapshot['kind'][]): Promise<Snapshot[]> {
  const d = findChat(id);
  if (!d) return [];
  return snapshotsFrom(d, await blocksFor(id), kinds);
}
