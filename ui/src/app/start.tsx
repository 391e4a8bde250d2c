// Mounting the page: global hooks, performance telemetry, input-mode tracking, then the application root.
import { QueryClientProvider } from '@tanstack/react-query';
import { StrictMode, Suspense } from 'react';
import { createRoot } from 'react-dom/client';

import { clearWindowLook, showWindow } from '../core/framework';
import { isDesktop, isMac } from '../core/window-kind';
import { queryClient } from '../state/query-client';
import { reportUiException } from '../telemetry/exceptions';
import { startPerformanceTelemetry } from '../telemetry/performance';
import { App } from './App';
import { startAppearance } from './appearance/store';

const keyboardKeys = new Set(['Tab', 'ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight', 'Home', 'End', 'PageUp', 'PageDown']);

function isTextField(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  if (target.isContentEditable || target instanceof HTMLTextAreaElement || target instanceof HTMLSelectElement)
    return true;
  return target instanceof HTMLInputElement && !['button', 'checkbox', 'radio', 'submit', 'reset'].includes(target.type);
}

export function inputModeAfterKey(key: string, targetIsTextField: boolean): 'keyboard' | null {
  if (key === 'Tab') return 'keyboard';
  return keyboardKeys.has(key) && !targetIsTextField ? 'keyboard' : null;
}

export function start(): void {
  window.addEventListener('error', (e) => reportUiException(e.error));
  window.addEventListener('unhandledrejection', (e) => reportUiException(e.reason));
  if (isDesktop) startPerformanceTelemetry(queryClient);
  document.addEventListener('contextmenu', (e) => e.preventDefault());
  // Before the first render, so the first frame already has the member's colours.
  startAppearance();

  const root = document.documentElement;
  root.dataset.input = 'pointer';
  document.addEventListener(
    'keydown',
    (e) => {
      if (inputModeAfterKey(e.key, isTextField(e.target)) === 'keyboard') root.dataset.input = 'keyboard';
    },
    { capture: true },
  );
  document.addEventListener('pointerdown', () => (root.dataset.input = 'pointer'), { capture: true });

  // Glass effects exist only on a Mac; elsewhere the window's effects and theme are cleared.
  if (isDesktop && !isMac) {
    delete root.dataset.vibrancy;
    clearWindowLook().catch((error: unknown) => console.warn("Couldn't clear the window's effects", error));
  }

  const element = document.getElementById('root');
  if (!element) throw new Error('missing #root');
  // A hidden window gets no animation frames, so the window is shown once the first render has committed.
  let shown = false;
  const onFirstCommit = () => {
    if (shown || !isDesktop) return;
    shown = true;
    showWindow().catch((error: unknown) => console.warn("Couldn't show the window", error));
  };
  createRoot(element).render(
    <StrictMode>
      <QueryClientProvider client={queryClient}>
        <Suspense fallback={null}>
          <App onFirstCommit={onFirstCommit} />
        </Suspense>
      </QueryClientProvider>
    </StrictMode>,
  );
}
