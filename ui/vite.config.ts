import { resolve } from 'node:path';

import { defineConfig } from 'vitest/config';

import { releasePrologue } from './build/prologue';

// The development server's page policy: the production one, plus the server itself and its reload socket, and
// its inline scripts.
const devPolicy = [
  "default-src 'self'",
  "script-src 'self' 'unsafe-inline'",
  "style-src 'self' 'unsafe-inline'",
  "img-src 'self' data: https://tools.quarnos.dev https://api.quarnos.dev",
  "font-src 'self' data:",
  "media-src 'self' blob:",
  "connect-src ipc: http://ipc.localhost 'self' ws://localhost:1420",
  "frame-src 'none'",
  "object-src 'none'",
  "base-uri 'none'",
  "form-action 'none'",
].join('; ');

export default defineConfig({
  // JSX through esbuild's automatic runtime; no React plugin needed.
  esbuild: { jsx: 'automatic' },
  plugins: [releasePrologue()],
  base: '/',
  server: { port: 1420, strictPort: true, headers: { 'Content-Security-Policy': devPolicy } },
  build: {
    outDir: process.env.QUARN_UI_OUT ? resolve(process.env.QUARN_UI_OUT) : 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    sourcemap: false,
    target: 'safari16',
    rollupOptions: {
      // React Query marks its modules "use client" for server renderers; a bundle for one page has nothing to do
      // with it, and Rollup's note about dropping it is only noise.
      onwarn(warning, warn) {
        if (warning.code === 'MODULE_LEVEL_DIRECTIVE' && warning.message.includes('"use client"')) return;
        warn(warning);
      },
    },
  },
  test: {
    include: ['src/**/*.test.ts', 'src/**/*.test.tsx', 'build/**/*.test.ts'],
    environment: 'node',
    setupFiles: ['src/test/fake-host.ts'],
  },
});
