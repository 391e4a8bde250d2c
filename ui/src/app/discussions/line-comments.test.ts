import { afterEach, describe, expect, it, vi } from 'vitest';

const sent: { id: string; text: string }[] = [];
let answer: { kind: 'sent' } | { kind: 'failed'; message: string } = { kind: 'sent' };
vi.mock('./sending', () => ({
  sendMessage: async (id: string, input: { text: string }) => {
    sent.push({ id, text: input.text });
    return answer;
  },
}));

import { addLineComment, commentsOf, lineAnchor, lineComments, lineCommentsMessage, sendLineComments, type LineComment } from './line-comments';

const c = (id: string, path: string, line: string, text: string): LineComment => ({ id, path, line, anchor: '`x`', mode: 'diff', text });

afterEach(() => {
  lineComments.set({ byChat: {} });
  sent.length = 0;
  answer = { kind: 'sent' };
});

describe('line comments for the agent', () => {
  it('are one action with a line per comment, sorted by path', () => {
    addLineComment('d1', c('2', 'src/b.ts', '9', 'rename this'));
    addLineComment('d1', c('1', 'src/a.ts', '3 to 5', 'too long'));
    expect(lineCommentsMessage(commentsOf('d1'), null, { branch: 'theme' })).toBe(
      [
        'Address my review comments on theme.',
        "- Change the code for each comment, or reply with the reason you didn't.",
        '- src/a.ts:3 to 5: too long',
        '- src/b.ts:9: rename this',
      ].join('\n'),
    );
  });

  it('are cleared once sent, and kept when the send is refused', async () => {
    addLineComment('d1', c('1', 'src/a.ts', '3', 'fix'));
    answer = { kind: 'failed', message: 'no' };
    await sendLineComments('d1');
    expect(commentsOf('d1')).toHaveLength(1);
    answer = { kind: 'sent' };
    await sendLineComments('d1');
    expect(commentsOf('d1')).toEqual([]);
    expect(sent).toHaveLength(2);
    expect(sent[1]!.text).toContain('- src/a.ts:3: fix');
  });

  it("keep a comment added while the send was on its way", async () => {
    addLineComment('d1', c('1', 'src/a.ts', '3', 'fix'));
    const sending = sendLineComments('d1');
    addLineComment('d1', c('2', 'src/z.ts', '1', 'later'));
    await sending;
    expect(commentsOf('d1').map((x) => x.id)).toEqual(['2']);
  });

  it.each([
    [['  const a = 1;  '], '`const a = 1;`'],
    [['   '], 'empty line'],
    [['say `hi`'], "`say 'hi'`"],
    [['x'.repeat(61)], `\`${'x'.repeat(60)}…\``],
    [['if (a) {', '', '}'], '`if (a) {` to `}`'],
  ])('name the line %j as %s', (lines, anchor) => expect(lineAnchor(lines)).toBe(anchor));
});
