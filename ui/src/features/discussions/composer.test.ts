import { describe, expect, it } from 'vitest';

import { pathToken } from '../../app/discussions/text';
import { sendButton, terminalRefusal, terminalTexts as t, terminalTitle } from './composer';

describe('the primary button', () => {
  it.each([
    [{ working: true, onHost: true, draft: false, comments: 0 }, ['stop', 'Stop', true]],
    [{ working: true, onHost: true, draft: true, comments: 0 }, ['send_now', 'Send now', true]],
    [{ working: true, onHost: false, draft: false, comments: 0 }, ['send_now', 'Send now', false]],
    [{ working: false, onHost: true, draft: false, comments: 2 }, ['comments', 'Send comments', true]],
    [{ working: true, onHost: true, draft: true, comments: 2 }, ['comments', 'Send comments', false]],
    [{ working: true, onHost: true, draft: false, comments: 2 }, ['stop', 'Stop', true]],
    [{ working: false, onHost: true, draft: true, comments: 0 }, ['send', 'Send', true]],
    [{ working: false, onHost: true, draft: false, comments: 0 }, ['send', 'Send', false]],
  ])('%j reads %j', (at, [kind, label, enabled]) => {
    expect(sendButton(at)).toEqual({ kind, label, enabled });
  });
});

describe("a terminal's first prompt", () => {
  const plain = { files: 0, program: 'claude' as const, linked: '', task: false, issue: false };
  it.each([
    ['fix the header', plain, null],
    ['two\tcolumns\nand lines\r\n', plain, null],
    [`look at ${pathToken('src/a.ts')}`, plain, t.tokens],
    ['text only', { ...plain, files: 1 }, t.tokens],
    ['é'.repeat(4_000), plain, null],
    ['é'.repeat(4_001), plain, 'Shorten the first prompt to 8,000 bytes or less.'],
    ['bell \u0007 rings', plain, t.control],
    ['escape \u001b[31m', plain, t.control],
    ['a'.repeat(7_000), { ...plain, linked: 'b'.repeat(998) }, null],
    ['a'.repeat(7_000), { ...plain, linked: 'b'.repeat(999) }, t.linkedTooLong],
    ['run it', { ...plain, program: 'shell' as const, task: true }, t.shellTask],
    ['run it', { ...plain, program: 'shell' as const, issue: true }, t.shellIssue],
    ['run it', { ...plain, program: 'shell' as const }, null],
  ])('case %#', (text, at, refusal) => {
    expect(terminalRefusal(text, at)).toBe(refusal);
  });

  it('titles the session by its prompt, else by its program', () => {
    expect(terminalTitle('Fix the header', 'shell')).toBe('Fix the header');
    expect(terminalTitle('  ', 'shell')).toBe('Terminal');
    expect(terminalTitle('', 'codex')).toBe('Codex terminal');
  });
});
