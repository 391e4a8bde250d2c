// Every script file begins with a prologue that records the build's release identifier and, keyed by the
// script's own stack text, the file's chunk identifier; exception reports map their frames with them.
import { createHash, randomUUID } from 'node:crypto';
import type { Plugin } from 'vite';

function uuidOf(text: string): string {
  const h = createHash('sha256').update(text).digest('hex');
  return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20, 32)}`;
}

export function prologue(chunkCode: string, releaseId: string): string {
  const chunkId = uuidOf(chunkCode);
  return (
    `;!function(){try{var g=typeof globalThis!=="undefined"?globalThis:window;g._posthogReleaseId=${JSON.stringify(releaseId)};` +
    `var s=(new g.Error).stack;s&&(g._posthogChunkIds=g._posthogChunkIds||{},g._posthogChunkIds[s]=${JSON.stringify(chunkId)})}catch(e){}}();\n`
  );
}

export function releasePrologue(releaseId: string = process.env.QUARN_RELEASE_ID || randomUUID()): Plugin {
  return {
    name: 'quarn-release-prologue',
    apply: 'build',
    renderChunk(code) {
      return { code: prologue(code, releaseId) + code, map: null };
    },
  };
}
