import { describe, expect, it } from 'vitest';

import {
  cleanSentText,
  composeText,
  composerTexts,
  elementToken,
  fenceFor,
  fileToken,
  hasContent,
  logToken,
  parseText,
  pasteBecomesFile,
  pathToken,
  recallList,
  replaceWord,
  transcriptText,
  typeaheadAt,
  withExtras,
} from './text';

const files = [
  { id: 'e1', name: 'e1-shot.png' },
  { id: 'e2', name: 'e2-notes.txt' },
];

describe('composing the sent text', () => {
  it.each([
    ['plain text is kept and trimmed', '  hello  ', [], 'hello'],
    ['a path token in backticks, backticks inside replaced', `see ${pathToken('src/`x`.ts')}`, [], "see `src/'x'.ts`"],
    [
      'an element token: selector and the first 60 characters of its text',
      elementToken({ selector: 'button.go', text: 'x'.repeat(70), errors: [] }),
      [],
      `\`button.go "${'x'.repeat(60)}"\``,
    ],
    ['an element without text is its selector alone', elementToken({ selector: 'h1', text: '', errors: [] }), [], '`h1`'],
    ['a log token in a fence longer than its longest run', logToken({ label: 'Build', text: 'a ```` b' }), [], 'Build:\n`````\na ```` b\n`````'],
    ['a repeated file token is sent once', `${fileToken('e1')} and ${fileToken('e1')}`, [files[0]!], '`[file: e1-shot.png]` and'],
    [
      'files no token named follow after a blank line, separated by spaces',
      `look ${fileToken('e1')}`,
      files,
      'look `[file: e1-shot.png]`\n\n`[file: e2-notes.txt]`',
    ],
    ['a token of a file that is not uploaded disappears', `a ${fileToken('gone')} b`, [], 'a  b'],
    ['unnamed files alone', '', files, '`[file: e1-shot.png]` `[file: e2-notes.txt]`'],
  ])('%s', (_name, text, uploaded, sent) => {
    expect(composeText(text, uploaded)).toBe(sent);
  });

  it('appends plan, snapshots, the source and the task in that order', () => {
    const out = withExtras('Fix it', {
      plan: true,
      snapshots: [{ id: 's', kind: 'transcript', title: 'Say "hi"\nnow', text: 'Member:\nhi' }],
      sourceContext: 'Issue #4: overflow',
      task: { identifier: 'DEMO-3', title: 'Fix the header', url: 'https://t/DEMO-3', project: 'Demo app', description: 'It overflows.' },
    });
    expect(out).toBe(
      [
        'Fix it',
        composerTexts.planInstruction,
        `<quarn-context kind="transcript" title="Say 'hi' now">\nMember:\nhi\n</quarn-context>`,
        'Issue #4: overflow',
        'DEMO-3 Fix the header\nhttps://t/DEMO-3\n\nProject: Demo app\n\nIt overflows.',
      ].join('\n\n'),
    );
    // What comes back into a composer loses the context block and the instruction again.
    const back = cleanSentText(out);
    expect(back.startsWith('Fix it')).toBe(true);
    expect(back).not.toContain('quarn-context');
    expect(back).not.toContain(composerTexts.planInstruction);
    expect(back).toContain('DEMO-3 Fix the header');
  });

  it.each([
    ['', 3],
    ['no ticks', 3],
    ['``` inside', 4],
    ['a `` and ````` run', 6],
  ])('fences %j with %i backticks', (text, n) => {
    expect(fenceFor(text)).toBe('`'.repeat(n));
  });
});

describe('the text model', () => {
  it('strips the markers from payloads and reads tokens back', () => {
    const text = `a ${pathToken('x\uE001y')} ${elementToken({ selector: 'p\uE000', text: 't', errors: ['e'] })}`;
    expect(parseText(text)).toEqual([
      { kind: 'text', text: 'a ' },
      { kind: 'path', path: 'xy' },
      { kind: 'text', text: ' ' },
      { kind: 'element', element: { selector: 'p', text: 't', errors: ['e'] } },
    ]);
  });

  it.each([
    ['   ', false],
    ['\n\t', false],
    [' x ', true],
    [fileToken('e1'), true],
    ['\uE000unknown:1\uE001', false],
  ])('content of %j is %s', (text, has) => {
    expect(hasContent(text)).toBe(has);
  });

  it.each([
    ['8,000 characters stay text', 'x'.repeat(8_000), false],
    ['8,001 characters become a file', 'x'.repeat(8_001), true],
    ['120 lines stay text', Array(120).fill('l').join('\n'), false],
    ['121 lines become a file', Array(121).fill('l').join('\n'), true],
  ])('%s', (_n, text, file) => {
    expect(pasteBecomesFile(text)).toBe(file);
  });

  it.each([
    ['a file of 21 MiB', 21 * 1_048_576, 'big.bin is 21 MiB. Attach files of at most 20 MiB.'],
    ['a size just over 20 MiB rounds up', 20 * 1_048_576 + 1, 'big.bin is 21 MiB. Attach files of at most 20 MiB.'],
  ])('the size sentence for %s', (_n, bytes, sentence) => {
    expect(composerTexts.tooLarge('big.bin', bytes)).toBe(sentence);
  });
});

describe('typeahead and recall', () => {
  it.each([
    ['mentions after an at sign', 'look at @src/ma', 15, { kind: 'mention', query: 'src/ma', start: 8 }],
    ['commands only at the very start', '/rev', 4, { kind: 'command', query: 'rev', start: 0 }],
    ['no commands later in the text', 'run /rev', 8, null],
    ['nothing for a plain word', 'hello', 5, null],
  ])('%s', (_n, text, caret, found) => {
    expect(typeaheadAt(text, caret)).toEqual(found);
  });

  it('picking replaces the word and adds a space unless one follows', () => {
    expect(replaceWord('see @ma now', 4, 7, 'T')).toEqual({ text: 'see T now', caret: 5 });
    expect(replaceWord('see @ma', 4, 7, 'T')).toEqual({ text: 'see T ', caret: 6 });
  });

  it('recall walks own texts then the workstation’s, cleaned, without blanks and repeats', () => {
    const own = [`fix it\n\n${composerTexts.planInstruction}`, '  '];
    expect(recallList(own, ['fix it', 'older'])).toEqual(['fix it', 'older']);
  });

  it('an attached transcript keeps its last 24,000 characters', () => {
    const text = transcriptText([{ user: 'u'.repeat(30_000), answers: ['done'] }]);
    expect(text).toHaveLength(24_000);
    expect(text.endsWith('Agent:\ndone')).toBe(true);
  });
});
