// Interface exception reports: only the interface's own frames (asset file, line, column, chunk) and the
// release identifier leave the page; messages and addresses never do.
import { callCore } from '../core/call';
import { isDesktop } from '../core/window-kind';

export type Frame = { filename: string; lineno: number; colno: number; chunk_id: string | null };

type ChunkGlobals = { _posthogReleaseId?: unknown; _posthogChunkIds?: unknown };

const chunkKeyPattern = /assets\/([A-Za-z0-9._-]+\.js)/;
const chunkIdPattern = /^[0-9A-Fa-f-]{16,64}$/;
const framePattern = /assets\/([A-Za-z0-9._-]+\.js):(\d+):(\d+)/;

// The build prologue of every script adds an entry keyed by the script's own stack text.
export function chunkMap(ids: unknown): Map<string, string> {
  const out = new Map<string, string>();
  if (typeof ids !== 'object' || ids === null) return out;
  for (const [key, value] of Object.entries(ids as Record<string, unknown>)) {
    const file = chunkKeyPattern.exec(key);
    if (file && typeof value === 'string' && chunkIdPattern.test(value)) out.set(`assets/${file[1]}`, value);
  }
  return out;
}

export function stackFrames(error: unknown, chunks: Map<string, string>): Frame[] {
  if (!(error instanceof Error) || typeof error.stack !== 'string') return [];
  // V8 starts the stack with the error's own "Name: message" text; JavaScriptCore starts with the top frame,
  // which must not be dropped.
  const header = String(error);
  const stack = error.stack;
  const lines = stack.startsWith(header) ? stack.slice(header.length).split('\n').slice(1) : stack.split('\n');
  const frames: Frame[] = [];
  for (const line of lines.slice(0, 25)) {
    const m = framePattern.exec(line);
    if (!m) continue;
    const filename = `assets/${m[1]}`;
    frames.push({ filename, lineno: Number(m[2]), colno: Number(m[3]), chunk_id: chunks.get(filename) ?? null });
  }
  return frames;
}

export function exceptionRequest(error: unknown, globals: ChunkGlobals) {
  const release = typeof globals._posthogReleaseId === 'string' ? globals._posthogReleaseId : null;
  return { frames: stackFrames(error, chunkMap(globals._posthogChunkIds)), release_id: release };
}

export function reportUiException(error: unknown): void {
  if (!isDesktop) return;
  const request = exceptionRequest(error, globalThis as ChunkGlobals);
  callCore('telemetry_exception', { request }).catch(() => {
    console.warn('Desktop telemetry could not be delivered.');
  });
}
