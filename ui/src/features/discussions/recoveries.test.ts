import { afterEach, describe, expect, it } from 'vitest';

import type { Block } from '../../app/discussions/blocks';
import { attachedOf, draftOf, flagsOf, forgetComposer } from '../../app/discussions/composer-store';
import type { Discussion } from '../../app/discussions/records';
import { snapshotsFrom } from '../../app/discussions/snapshots';
import { discussionStore, resetDiscussions, setBlocks, setChats } from '../../app/discussions/store';
import { contextBlock, TRANSCRIPT_KEEP } from '../../app/discussions/text';
import { recover } from './recoveries';

const failed: Discussion = {
  id: 'd_failed',
  workstationId: 'ws_1',
  title: 'Theme the landing page',
  project: 'demo',
  branch: 'theme',
  agent: 'claude',
  status: 'failed',
  updatedAt: 1,
  settledAt: 1,
  changes: [],
};

const plan = [
  { title: 'Read the page', isDone: true, isActive: false },
  { title: 'Add a toggle', isDone: false, isActive: true },
];
const blocks: Block[] = [
  { type: 'user', text: `Theme it\n\n${contextBlock({ id: 'x', kind: 'plan', title: 'Old', text: 'old steps' })}`, at: 1 },
  { type: 'thinking', text: 'private musing', isStreaming: false },
  { type: 'text', text: 'Reading the page first.', isStreaming: false },
  { type: 'tool', tool: 'read', title: 'Todos', step: { kind: 'read', running: '', done: '', activity: '' }, status: 'done', toolUseId: 't1', name: 'TodoWrite', plan },
  { type: 'text', text: 'Done reading.', isStreaming: false },
  { type: 'user', text: 'Now the toggle', at: 2 },
  { type: 'failure', failure: { cause: 'agent_error', raw: 'boom' } },
];

afterEach(() => {
  for (const c of [failed.id]) forgetComposer(c);
  resetDiscussions();
});

describe("another session's transcript and plan", () => {
  it('are the member and agent texts without context blocks or thinking, and the latest plan', () => {
    const [transcript, steps] = snapshotsFrom(failed, blocks, ['transcript', 'plan']);
    expect(transcript).toEqual({
      id: 'd_failed:transcript',
      kind: 'transcript',
      title: 'Theme the landing page',
      text: 'Member:\nTheme it\n\nAgent:\nReading the page first.\n\nAgent:\nDone reading.\n\nMember:\nNow the toggle',
    });
    expect(steps).toEqual({ id: 'd_failed:plan', kind: 'plan', title: 'Theme the landing page', text: '1. [done] Read the page\n2. Add a toggle' });
  });

  it('keep the last 24,000 characters, and leave out what is empty', () => {
    const long: Block[] = [{ type: 'user', text: 'start', at: 1 }, { type: 'text', text: `${'x'.repeat(30_000)}END`, isStreaming: false }];
    const [transcript] = snapshotsFrom(failed, long, ['transcript']);
    expect(transcript!.text).toHaveLength(TRANSCRIPT_KEEP);
    expect(transcript!.text.endsWith('END')).toBe(true);
    expect(snapshotsFrom(failed, [{ type: 'user', text: 'hi', at: 1 }], ['plan'])).toEqual([]);
  });
});

describe('recovering in a new chat', () => {
  const chatsMade = () => {
    setChats([failed]);
    setBlocks(failed.id, blocks);
  };
  const newest = () => {
    return discussionStore.get().chats.find((c) => c.id !== failed.id)!;
  };
  const o = { message: 'Now the toggle', attachments: [], raw: 'boom', other: 'codex' as const };

  it('"Retry in new chat" attaches the failed chat\'s transcript and plan and waits for the member', () => {
    chatsMade();
    recover('retry_new_chat', failed, o);
    const made = newest();
    expect(made.agent).toBe('claude');
    expect(draftOf(made.id)).toBe('Now the toggle');
    expect(attachedOf(made.id).snapshots.map((s) => s.kind)).toEqual(['transcript', 'plan']);
    expect(flagsOf(made.id).startsAutomatically).toBeUndefined();
    forgetComposer(made.id);
  });

  it('"Continue with" the other agent attaches them too and starts by itself', () => {
    chatsMade();
    recover('continue_other', failed, { ...o, message: '' });
    const made = newest();
    expect(made.agent).toBe('codex');
    expect(draftOf(made.id)).toBe('Continue from the attached transcript.');
    expect(attachedOf(made.id).snapshots[0]!.text).toContain('Member:\nNow the toggle');
    expect(flagsOf(made.id).startsAutomatically).toBe(true);
    forgetComposer(made.id);
  });
});
