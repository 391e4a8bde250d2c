// Avatar images: a chosen file becomes the centred square of the picture as a small PNG data address that the
// service accepts. The service's rule is checked here before sending, so a refusal is told at once.
import { onboardingTexts as t } from './texts';

export const maxAvatarFileBytes = 8_388_608;
export const maxAvatarTextLength = 43_714;
export const maxAvatarBytes = 32_768;
export const avatarSizes = [128, 96, 64] as const;
const pngPrefix = 'data:image/png;base64,';
const signature = [137, 80, 78, 71, 13, 10, 26, 10];
const allowedAfterHeader = new Set(['IDAT', 'sRGB', 'cHRM', 'gAMA', 'iCCP', 'pHYs']);
const acceptedTypes = new Set(['image/png', 'image/jpeg', 'image/webp']);

const crcTable = (() => {
  const table = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c >>> 0;
  }
  return table;
})();

export function crc32(bytes: Uint8Array, start = 0, end = bytes.length): number {
  let c = 0xffffffff;
  for (let i = start; i < end; i++) c = crcTable[(c ^ bytes[i]!) & 0xff]! ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

type Chunk = { type: string; start: number; length: number; end: number };

function readUint32(bytes: Uint8Array, at: number): number {
  return ((bytes[at]! << 24) | (bytes[at + 1]! << 16) | (bytes[at + 2]! << 8) | bytes[at + 3]!) >>> 0;
}

function hasSignature(bytes: Uint8Array): boolean {
  return bytes.length >= 8 && signature.every((b, i) => bytes[i] === b);
}

// The chunks after the signature, each with its CRC checked; null when the bytes are not whole chunks.
function chunks(bytes: Uint8Array): Chunk[] | null {
  const out: Chunk[] = [];
  let at = 8;
  while (at < bytes.length) {
    if (at + 12 > bytes.length) return null;
    const length = readUint32(bytes, at);
    const end = at + 12 + length;
    if (end > bytes.length) return null;
    const type = String.fromCharCode(...bytes.subarray(at + 4, at + 8));
    if (crc32(bytes, at + 4, at + 8 + length) !== readUint32(bytes, at + 8 + length)) return null;
    out.push({ type, start: at, length, end });
    at = end;
  }
  return out;
}

function decodeBase64(text: string): Uint8Array | null {
  if (text.length % 4 !== 0 || !/^[A-Za-z0-9+/]*={0,2}$/.test(text)) return null;
  try {
    return Uint8Array.from(atob(text), (c) => c.charCodeAt(0));
  } catch {
    return null;
  }
}

function encodeBase64(bytes: Uint8Array): string {
  let text = '';
  for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(text);
}

// Null for a valid avatar, else the sentence that refuses it.
export function avatarProblem(avatar: string): string | null {
  if (avatar.length > maxAvatarTextLength) return t.imageTooLarge;
  if (!avatar.startsWith(pngPrefix)) return t.invalidImage;
  const bytes = decodeBase64(avatar.slice(pngPrefix.length));
  if (!bytes || bytes.length > maxAvatarBytes || !hasSignature(bytes)) return t.invalidImage;
  const list = chunks(bytes);
  if (!list || list.length < 3) return t.invalidImage;
  const [header, ...rest] = list;
  const last = rest.pop()!;
  if (header!.type !== 'IHDR' || header!.length !== 13) return t.invalidImage;
  const width = readUint32(bytes, header!.start + 8);
  const height = readUint32(bytes, header!.start + 12);
  if (width !== height || width < 1 || width > 128) return t.invalidImage;
  if (last.type !== 'IEND' || last.length !== 0 || last.end !== bytes.length) return t.invalidImage;
  if (rest.some((c) => !allowedAfterHeader.has(c.type))) return t.invalidImage;
  if (!rest.some((c) => c.type === 'IDAT' && c.length > 0)) return t.invalidImage;
  return null;
}

// The PNG of a data address with only its signature and its IHDR, IDAT and IEND chunks; null when it is no PNG.
export function keepEssentialChunks(dataUrl: string): string | null {
  if (!dataUrl.startsWith(pngPrefix)) return null;
  const bytes = decodeBase64(dataUrl.slice(pngPrefix.length));
  if (!bytes || !hasSignature(bytes)) return null;
  const list = chunks(bytes);
  if (!list) return null;
  const kept = list.filter((c) => c.type === 'IHDR' || c.type === 'IDAT' || c.type === 'IEND');
  const out = new Uint8Array(8 + kept.reduce((n, c) => n + (c.end - c.start), 0));
  out.set(bytes.subarray(0, 8), 0);
  let at = 8;
  for (const c of kept) {
    out.set(bytes.subarray(c.start, c.end), at);
    at += c.end - c.start;
  }
  return pngPrefix + encodeBase64(out);
}

// The page's image facilities, replaceable where there are none.
export type ImageTools = {
  decode(file: Blob): Promise<{ width: number; height: number; source: CanvasImageSource; close?: () => void }>;
  // A square canvas of `side` pixels with its 2-D drawing surface, or null without one.
  canvas(side: number): { context: CanvasRenderingContext2D; element: CanvasImageSource; toPng(): string } | null;
};

export const pageImageTools: ImageTools = {
  async decode(file) {
    const bitmap = await createImageBitmap(file);
    return { width: bitmap.width, height: bitmap.height, source: bitmap, close: () => bitmap.close() };
  },
  canvas(side) {
    const canvas = document.createElement('canvas');
    canvas.width = side;
    canvas.height = side;
    const context = canvas.getContext('2d');
    return context ? { context, element: canvas, toPng: () => canvas.toDataURL('image/png') } : null;
  },
};

export type Prepared = { ok: true; avatar: string } | { ok: false; message: string };

export async function prepareAvatar(file: Blob, tools: ImageTools = pageImageTools): Promise<Prepared> {
  if (!acceptedTypes.has(file.type)) return { ok: false, message: t.chooseImageType };
  if (file.size > maxAvatarFileBytes) return { ok: false, message: t.chooseSmallerFile };
  let image: Awaited<ReturnType<ImageTools['decode']>>;
  try {
    image = await tools.decode(file);
  } catch {
    return { ok: false, message: t.couldNotOpen };
  }
  try {
    const side = Math.min(image.width, image.height);
    // The square is cut out first at its own size: scaling straight from a part of the picture lets the
    // smoothing take colour from beyond the part's edges.
    const square = tools.canvas(side);
    if (!square) return { ok: false, message: t.noDrawingSurface };
    square.context.drawImage(image.source, Math.floor((image.width - side) / 2), Math.floor((image.height - side) / 2), side, side, 0, 0, side, side);
    for (const size of avatarSizes) {
      const canvas = tools.canvas(size);
      if (!canvas) return { ok: false, message: t.noDrawingSurface };
      canvas.context.imageSmoothingQuality = 'high';
      canvas.context.drawImage(square.element, 0, 0, side, side, 0, 0, size, size);
      const avatar = keepEssentialChunks(canvas.toPng());
      if (avatar !== null && avatarProblem(avatar) === null) return { ok: true, avatar };
    }
    return { ok: false, message: t.couldNotPrepare };
  } finally {
    image.close?.();
  }
}
