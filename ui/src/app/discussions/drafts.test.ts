import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { emptyAttached, type Entry } from './composer-store';
import { DraftSaver, emptyDraft, fromSavedDraft, restoreDraft, toSavedDraft, type SavedDraft } from './drafts';
import { fileToken, pathToken } from './text';

const A = '0b6f8a52-3c1d-4e8f-9a7b-2d4c6e8f0a1b';
const B = '1c7a9b63-4d2e-4f90-8b8c-3e5d7f9a1b2c';
const uploaded: Entry = { id: A, fileName: 'shot.png', state: 'uploaded', name: `${A}-shot.png` };
const uploading: Entry = { id: B, fileName: 'big.zip', state: 'uploading' };

describe('the saved form', () => {
  it('names files by their stored names, drops tokens of files not uploaded and the task’s context', () => {
    const task = { identifier: 'DEMO-3', title: 'Fix', url: 'https://t/DEMO-3' };
    const saved = toSavedDraft(`a ${fileToken(A)} b ${fileToken(B)} ${pathToken('src/x.ts')}`, [uploaded, uploading], {
      ...emptyAttached(),
      context: [
        { provider: 'quarn', label: 'DEMO-3' },
        { provider: 'git', label: 'main' },
      ],
      source: { kind: 'issue', url: 'u' },
      task,
    });
    expect(saved).toEqual({
      text: `a ${fileToken(`${A}-shot.png`)} b  ${pathToken('src/x.ts')}`,
      context: [{ provider: 'git', label: 'main' }],
      source: { kind: 'issue', url: 'u' },
      files: [`${A}-shot.png`],
    });
  });

  it('comes back as uploaded entries with their tokens, and only readable context', () => {
    const restored = fromSavedDraft({
      text: `see ${fileToken(`${A}-shot.png`)} and ${fileToken('nobody')}`,
      context: [{ provider: 'git', label: 'main' }, { odd: true }],
      source: { kind: 'issue' },
      files: [`${A}-shot.png`, 'loose-name.txt'],
    });
    expect(restored.text).toBe(`see ${fileToken(A)} and `);
    expect(restored.entries[0]).toEqual(uploaded);
    expect(restored.entries[1]).toMatchObject({ fileName: 'loose-name.txt', state: 'uploaded', name: 'loose-name.txt' });
    expect(restored.context).toEqual([{ provider: 'git', label: 'main' }]);
    // The round trip gives the same saved form, so a restore doesn't save at once.
    expect(toSavedDraft(restored.text, restored.entries.slice(0, 1), { ...emptyAttached(), context: restored.context, source: restored.source })).toEqual({
      text: `see ${fileToken(`${A}-shot.png`)} and `,
      context: [{ provider: 'git', label: 'main' }],
      source: { kind: 'issue' },
      files: [`${A}-shot.png`],
    });
  });
});

const draft = (text: string): SavedDraft => ({ ...emptyDraft(), text });

describe('the saver', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  function rig() {
    const saves: SavedDraft[] = [];
    let release: (() => void) | null = null;
    let fail: unknown = null;
    const errors: (string | null)[] = [];
    const saver = new DraftSaver({
      save: (_id, d) => {
        saves.push(d);
        if (fail) return Promise.reject(fail);
        return new Promise<void>((r) => (release = r));
      },
      failed: (_id, m) => errors.push(m),
      message: (f) => String((f as { message: string }).message),
    });
    const finish = async () => {
      release?.();
      release = null;
      await vi.advanceTimersByTimeAsync(0);
    };
    return { saver, saves, errors, finish, failWith: (f: unknown) => (fail = f) };
  }

  it('saves a second after the last change, once', async () => {
    const { saver, saves, finish } = rig();
    saver.changed('d', draft('h'));
    await vi.advanceTimersByTimeAsync(900);
    saver.changed('d', draft('he'));
    await vi.advanceTimersByTimeAsync(999);
    expect(saves).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(saves).toEqual([draft('he')]);
    await finish();
    await vi.advanceTimersByTimeAsync(5_000);
    expect(saves).toHaveLength(1);
  });

  it('saves a cleared draft at once, and nothing for an unchanged one', async () => {
    const { saver, saves, finish } = rig();
    saver.changed('d', draft('x'));
    await vi.advanceTimersByTimeAsync(1_000);
    await finish();
    saver.changed('d', emptyDraft());
    expect(saves).toEqual([draft('x'), emptyDraft()]);
    await finish();
    saver.changed('d', emptyDraft());
    await vi.advanceTimersByTimeAsync(2_000);
    expect(saves).toHaveLength(2);
  });

  it('runs one save at a time and saves the change made meanwhile after it', async () => {
    const { saver, saves, finish } = rig();
    saver.changed('d', draft('a'));
    await vi.advanceTimersByTimeAsync(1_000);
    saver.changed('d', draft('ab'));
    await vi.advanceTimersByTimeAsync(1_000);
    expect(saves).toEqual([draft('a')]);
    await finish();
    await vi.advanceTimersByTimeAsync(1_000);
    expect(saves).toEqual([draft('a'), draft('ab')]);
  });

  it('keeps the failure for "Draft not saved" and clears it on the next success', async () => {
    const { saver, errors, finish, failWith } = rig();
    failWith({ message: 'The workstation is offline.' });
    saver.changed('d', draft('a'));
    await vi.advanceTimersByTimeAsync(1_000);
    expect(errors).toEqual(['The workstation is offline.']);
    failWith(null);
    saver.changed('d', draft('ab'));
    await vi.advanceTimersByTimeAsync(1_000);
    await finish();
    expect(errors).toEqual(['The workstation is offline.', null]);
  });

  it('saves nothing while a restore runs', async () => {
    const { saver, saves } = rig();
    saver.setRestoring('d', true);
    saver.changed('d', emptyDraft());
    saver.changed('d', draft('typed'));
    await vi.advanceTimersByTimeAsync(1_000);
    expect(saves).toEqual([]);
  });
});

describe('restoring', () => {
  const saved = { text: 'from before', context: [], source: null, files: [] };

  it('never replaces text typed while the read was in flight', async () => {
    const saver = new DraftSaver({ save: async () => {}, failed: () => {}, message: String });
    let text = '';
    let answer: (v: unknown) => void = () => {};
    const applied: string[] = [];
    const done = restoreDraft('d', saver, {
      read: () => new Promise((r) => (answer = r)),
      isEmpty: () => text === '',
      apply: (r) => applied.push(r.text),
      failed: () => {},
    });
    text = 'typed meanwhile';
    answer(saved);
    expect(await done).toBe(false);
    expect(applied).toEqual([]);
  });

  it('fills an empty composer, and the restored form counts as saved', async () => {
    const saves: SavedDraft[] = [];
    const saver = new DraftSaver({ save: async (_i, d) => void saves.push(d), failed: () => {}, message: String });
    const applied: string[] = [];
    const done = await restoreDraft('d', saver, { read: async () => saved, isEmpty: () => true, apply: (r) => applied.push(r.text), failed: () => {} });
    expect(done).toBe(true);
    expect(applied).toEqual(['from before']);
    saver.changed('d', draft('from before'));
    expect(saves).toEqual([]);
  });

  it.each([
    ['no draft', null],
    ['an empty one', { text: '  ', context: [], source: null, files: [] }],
    ['another shape', { body: 'x' }],
  ])('leaves the composer alone for %s', async (_n, value) => {
    const saver = new DraftSaver({ save: async () => {}, failed: () => {}, message: String });
    const applied: string[] = [];
    await restoreDraft('d', saver, { read: async () => value, isEmpty: () => true, apply: (r) => applied.push(r.text), failed: () => {} });
    expect(applied).toEqual([]);
  });

  it('reports a failed read', async () => {
    const saver = new DraftSaver({ save: async () => {}, failed: () => {}, message: String });
    const failures: unknown[] = [];
    await restoreDraft('d', saver, { read: () => Promise.reject('gone'), isEmpty: () => true, apply: () => {}, failed: (f) => failures.push(f) });
    expect(failures).toEqual(['gone']);
  });
});
