import { describe, expect, it } from 'vitest';

import { fileTarget, fileTokens, webAction, webLinks } from './links';

describe('terminal links', () => {
  it.each([
    ['Local: http://localhost:3000/ ready.', 'http://localhost:3000/', { kind: 'preview', port: 3000 }],
    ['see https://127.0.0.1/x', 'https://127.0.0.1/x', { kind: 'preview', port: 443 }],
    ['on http://0.0.0.0:8080, or', 'http://0.0.0.0:8080', { kind: 'preview', port: 8080 }],
    ['(http://[::1]:5173)', 'http://[::1]:5173', { kind: 'preview', port: 5173 }],
    ['docs at https://user:pw@example.com/a?b=1.', 'https://user:pw@example.com/a?b=1', { kind: 'open', url: 'https://user:pw@example.com/a?b=1' }],
    ['plain http://example.com/x', 'http://example.com/x', { kind: 'refused' }],
  ])('%s', (line, text, action) => {
    expect(webLinks(line).map((l) => l.text)).toEqual([text]);
    expect(webAction(text)).toEqual(action);
  });

  const files = ['src/server.js', 'src/lib/util.ts', 'README.md', 'docs/README.md', 'test/util.test.ts'];
  it.each([
    ['src/server.js:12:4: error', '/home/dev/demo', 'src/server.js:12:4', { path: 'src/server.js', line: 12 }],
    ['at ./lib/util.ts:3', '/home/dev/demo/src', './lib/util.ts:3', { path: 'src/lib/util.ts', line: 3 }],
    ['../README.md', '/home/dev/demo/src', '../README.md', { path: 'README.md', line: null }],
    ['util.test.ts:9 failed', '/home/dev/demo', 'util.test.ts:9', { path: 'test/util.test.ts', line: 9 }],
    ['notes.md', '/home/dev/demo', 'notes.md', null],
    ['../../../etc/passwd.txt', '/home/dev/demo', '../../../etc/passwd.txt', null],
  ])('%s in %s', (line, cwd, token, target) => {
    expect(fileTokens(line).map((t) => t.text)).toContain(token);
    expect(fileTarget(token, { checkout: '/home/dev/demo', cwd, files })).toEqual(target);
  });

  it('a file name shared by two listed files names neither, and a web link is no file', () => {
    expect(fileTarget('README.md', { checkout: '/home/dev/demo', cwd: '/home/dev/demo/src', files: [...files, 'pkg/README.md'] })).toBeNull();
    expect(fileTokens('open https://example.com/page.html now')).toEqual([]);
  });
});
