import { describe, expect, it } from 'vitest';

import { prologue } from '../../build/prologue';
import { chunkMap, exceptionRequest, stackFrames } from './exceptions';
import { normaliseArea } from './area';

const chunkId = '0f8e2a4c-1b3d-4e5f-8a9b-0c1d2e3f4a5b';

function errorWithStack(message: string, stack: string): Error {
  const e = new Error(message);
  e.stack = stack;
  return e;
}

describe('chunkMap', () => {
  it('keeps asset scripts with well-formed identifiers', () => {
    const map = chunkMap({
      'Error\n    at app://localhost/assets/index-BQUbb588.js:1:20': chunkId,
      'Error\n    at app://localhost/assets/mermaid-x.js:1:20': 'not-hex-zz',
      'Error\n    at app://localhost/other/x.js:1:2': chunkId,
      'Error\n    at app://localhost/assets/short.js:1:2': 'abc',
      'Error\n    at app://localhost/assets/n.js:1:2': 5,
    });
    expect([...map]).toEqual([['assets/index-BQUbb588.js', chunkId]]);
  });
  it.each([[null], [undefined], ['text'], [7]])('reads nothing from %j', (ids) => expect(chunkMap(ids).size).toBe(0));
});

describe('stackFrames', () => {
  const chunks = new Map([['assets/index-a1.js', chunkId]]);
  it('reads a V8 stack after its message line', () => {
    const e = errorWithStack(
      'boom at assets/fake.js:9:9',
      [
        'Error: boom at assets/fake.js:9:9',
        '    at render (app://localhost/assets/index-a1.js:12:345)',
        '    at native code',
        '    at x (app://localhost/assets/vendor-b2.js:1:2)',
      ].join('\n'),
    );
    expect(stackFrames(e, chunks)).toEqual([
      { filename: 'assets/index-a1.js', lineno: 12, colno: 345, chunk_id: chunkId },
      { filename: 'assets/vendor-b2.js', lineno: 1, colno: 2, chunk_id: null },
    ]);
  });
  it('keeps the top frame of a JavaScriptCore stack', () => {
    const e = errorWithStack('boom', 'render@app://localhost/assets/index-a1.js:3:4\nglobal code@app://localhost/assets/index-a1.js:5:6');
    expect(stackFrames(e, chunks).map((f) => f.lineno)).toEqual([3, 5]);
  });
  it('takes at most 25 lines', () => {
    const lines = Array.from({ length: 40 }, (_, i) => `    at f (app://localhost/assets/index-a1.js:${i + 1}:1)`);
    const frames = stackFrames(errorWithStack('m', ['Error: m', ...lines].join('\n')), chunks);
    expect(frames.map((f) => f.lineno)).toEqual(Array.from({ length: 25 }, (_, i) => i + 1));
  });
  it.each([
    ['a stack naming no asset', errorWithStack('m', 'Error: m\n    at https://evil.example/x.js:1:1')],
    ['a thrown text', 'assets/index-a1.js:1:1'],
    ['an object', { stack: 'x\n at assets/index-a1.js:1:1' }],
  ])('gives no frames for %s', (_name, error) => expect(stackFrames(error, chunks)).toEqual([]));
});

describe('the build prologue feeds the exception report', () => {
  it('sets the release and chunk globals that the report reads', () => {
    const globals: Record<string, unknown> = {};
    const code = 'export const x = 1;';
    const text = prologue(code, 'rel-1');
    // Run the prologue as the page would, with a stack that names the script.
    class FakeError {
      stack = 'Error\n    at app://localhost/assets/index-q1.js:1:88';
    }
    new Function('globalThis', 'window', text)(Object.assign(globals, { Error: FakeError }), globals);
    expect(globals._posthogReleaseId).toBe('rel-1');
    const report = exceptionRequest(errorWithStack('m', 'Error: m\n    at app://localhost/assets/index-q1.js:4:2'), globals);
    expect(report.release_id).toBe('rel-1');
    expect(report.frames).toHaveLength(1);
    expect(report.frames[0]!.chunk_id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/);
    // Different chunks get different identifiers; the same chunk the same.
    expect(prologue(code, 'r')).toBe(prologue(code, 'r'));
    expect(prologue(code, 'r')).not.toBe(prologue('export const y = 2;', 'r'));
  });

  it('sends no release when the prologue never ran', () => {
    expect(exceptionRequest(new Error('m'), {})).toEqual({ frames: expect.any(Array), release_id: null });
  });
});

describe('normaliseArea', () => {
  it.each([
    ['Overview', 'overview'],
    ['pull-requests', 'pull_requests'],
    ['panel_tab2', 'panel_tab2'],
    ['2fa', 'other'],
    ['', 'other'],
    ['a b', 'other'],
    ['x'.repeat(41), 'other'],
  ])('%j', (area, normal) => expect(normaliseArea(area)).toBe(normal));
});
