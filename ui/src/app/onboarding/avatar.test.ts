import { deflateSync } from 'node:zlib';

import { describe, expect, it } from 'vitest';

import { avatarProblem, crc32, keepEssentialChunks, maxAvatarFileBytes, prepareAvatar, type ImageTools } from './avatar';
import { onboardingTexts as t } from './texts';

// PNG fixtures built chunk by chunk, so each case breaks exactly one rule.
const signature = [137, 80, 78, 71, 13, 10, 26, 10];
type ChunkSpec = { type: string; data?: number[]; badCrc?: boolean };

function chunk({ type, data = [], badCrc }: ChunkSpec): number[] {
  const body = [...type].map((c) => c.charCodeAt(0)).concat(data);
  const crc = crc32(Uint8Array.from(body)) ^ (badCrc ? 1 : 0);
  const u32 = (n: number) => [(n >>> 24) & 255, (n >>> 16) & 255, (n >>> 8) & 255, n & 255];
  return [...u32(data.length), ...body, ...u32(crc >>> 0)];
}

const u32 = (n: number) => [(n >>> 24) & 255, (n >>> 16) & 255, (n >>> 8) & 255, n & 255];
const ihdr = (w: number, h: number): ChunkSpec => ({ type: 'IHDR', data: [...u32(w), ...u32(h), 8, 6, 0, 0, 0] });
// One transparent pixel row per line, filter byte 0.
const idat = (w: number, h: number): ChunkSpec => ({
  type: 'IDAT',
  data: [...deflateSync(Buffer.alloc(h * (1 + 4 * w)))],
});
const iend: ChunkSpec = { type: 'IEND' };

function png(specs: ChunkSpec[], trailing: number[] = []): string {
  const bytes = [...signature, ...specs.flatMap(chunk), ...trailing];
  return `data:image/png;base64,${Buffer.from(bytes).toString('base64')}`;
}

describe('the valid-avatar rule', () => {
  it.each([
    ['a square PNG of 1 pixel', png([ihdr(1, 1), idat(1, 1), iend]), null],
    ['a square PNG of 128 pixels', png([ihdr(128, 128), idat(128, 128), iend]), null],
    ['allowed chunks between header and end', png([ihdr(4, 4), { type: 'sRGB', data: [0] }, { type: 'pHYs', data: [0, 0, 0, 1, 0, 0, 0, 1, 0] }, idat(4, 4), iend]), null],
    ['a bad CRC', png([ihdr(4, 4), { ...idat(4, 4), badCrc: true }, iend]), t.invalidImage],
    ['an extra chunk', png([ihdr(4, 4), { type: 'tEXt', data: [65, 0, 66] }, idat(4, 4), iend]), t.invalidImage],
    ['bytes after IEND', png([ihdr(4, 4), idat(4, 4), iend], [0]), t.invalidImage],
    ['a non-square IHDR', png([ihdr(4, 3), idat(4, 3), iend]), t.invalidImage],
    ['a side above 128', png([ihdr(129, 129), idat(129, 129), iend]), t.invalidImage],
    ['a side of 0', png([ihdr(0, 0), idat(1, 1), iend]), t.invalidImage],
    ['no IDAT of non-zero length', png([ihdr(4, 4), { type: 'IDAT' }, iend]), t.invalidImage],
    ['IHDR not first', png([idat(4, 4), ihdr(4, 4), iend]), t.invalidImage],
    ['no IEND', png([ihdr(4, 4), idat(4, 4)]), t.invalidImage],
    ['an IEND with data', png([ihdr(4, 4), idat(4, 4), { type: 'IEND', data: [0] }]), t.invalidImage],
    ['a cut chunk', png([ihdr(4, 4), idat(4, 4), iend]).slice(0, -8), t.invalidImage],
    ['a JPEG address', 'data:image/jpeg;base64,/9j/4AAQ', t.invalidImage],
    ['base64 without padding', png([ihdr(1, 1), idat(1, 1), iend]).replace(/=+$/, ''), t.invalidImage],
    ['no PNG signature', `data:image/png;base64,${Buffer.from('GIF89a....').toString('base64')}`, t.invalidImage],
    ['text above 43,714 characters', `data:image/png;base64,${'A'.repeat(43_714)}`, t.imageTooLarge],
    // 8 + 25 + 12 + 32,712 + 12 bytes: 32,769 decoded, still 43,714 characters.
    ['32,769 decoded bytes', png([ihdr(4, 4), { type: 'IDAT', data: Array(32_712).fill(1) }, iend]), t.invalidImage],
    ['32,768 decoded bytes', png([ihdr(4, 4), { type: 'IDAT', data: Array(32_711).fill(1) }, iend]), null],
  ])('%s', (_name, avatar, problem) => expect(avatarProblem(avatar)).toBe(problem));
});

it('keeps only the signature, IHDR, IDAT and IEND of an encoded picture', () => {
  const encoded = png([ihdr(2, 2), { type: 'sRGB', data: [0] }, { type: 'tEXt', data: [65, 0, 66] }, idat(2, 2), iend]);
  expect(keepEssentialChunks(encoded)).toBe(png([ihdr(2, 2), idat(2, 2), iend]));
});

describe('preparing a chosen file', () => {
  // Tools that record what was drawn: the picture's size, and per canvas the source rectangle and the output.
  function tools(width: number, height: number, output: (side: number) => string, opts: { noCanvas?: boolean } = {}) {
    // Each draw: what was drawn from (the picture, or the canvas of that side), then the rectangles.
    const drawn: (string | number)[][] = [];
    const used: ImageTools = {
      decode: async () => ({ width, height, source: 'picture' as unknown as CanvasImageSource }),
      canvas: (side) =>
        opts.noCanvas
          ? null
          : {
              context: {
                drawImage: (from: unknown, ...a: number[]) => drawn.push([String(from), ...a]),
              } as unknown as CanvasRenderingContext2D,
              element: `canvas ${side}` as unknown as CanvasImageSource,
              toPng: () => output(side),
            },
    };
    return { used, drawn };
  }
  const file = (type: string, size = 10) => ({ type, size }) as Blob;
  const square = (side: number) => png([ihdr(side, side), idat(side, side), iend]);

  it('draws the centred square of a 200 by 100 picture at 128 pixels', async () => {
    const { used, drawn } = tools(200, 100, square);
    await expect(prepareAvatar(file('image/png'), used)).resolves.toEqual({ ok: true, avatar: square(128) });
    expect(drawn).toEqual([
      ['picture', 50, 0, 100, 100, 0, 0, 100, 100],
      ['canvas 100', 0, 0, 100, 100, 0, 0, 128, 128],
    ]);
  });

  it('takes the first size whose result is valid', async () => {
    const tooBig = png([ihdr(4, 4), { type: 'IDAT', data: Array(33_000).fill(7) }, iend]);
    const { used, drawn } = tools(100, 300, (side) => (side === 64 ? square(64) : tooBig));
    await expect(prepareAvatar(file('image/webp'), used)).resolves.toEqual({ ok: true, avatar: square(64) });
    expect(drawn).toEqual([
      ['picture', 0, 100, 100, 100, 0, 0, 100, 100],
      ...[128, 96, 64].map((size) => ['canvas 100', 0, 0, 100, 100, 0, 0, size, size]),
    ]);
  });

  it.each([
    ['a GIF', file('image/gif'), tools(10, 10, square).used, t.chooseImageType],
    ['8,388,609 bytes', file('image/jpeg', maxAvatarFileBytes + 1), tools(10, 10, square).used, t.chooseSmallerFile],
    ['a file that does not decode', file('image/png'), { ...tools(10, 10, square).used, decode: () => Promise.reject(new Error('bad')) }, t.couldNotOpen],
    ['no drawing surface', file('image/png'), tools(10, 10, square, { noCanvas: true }).used, t.noDrawingSurface],
    ['no size gives a valid avatar', file('image/png'), tools(10, 10, () => png([ihdr(4, 3), idat(4, 3), iend])).used, t.couldNotPrepare],
  ])('refuses %s', async (_name, chosen, used, message) =>
    expect(await prepareAvatar(chosen, used)).toEqual({ ok: false, message }),
  );

  it('accepts exactly 8,388,608 bytes', async () =>
    expect((await prepareAvatar(file('image/png', maxAvatarFileBytes), tools(8, 8, square).used)).ok).toBe(true));
});
