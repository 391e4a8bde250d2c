// The page's query cache: fresh for 5 s, at most two retries, none for a service answer below 500 (the core's own
// API failures carry status 0), and on the desktop the window's focus events stand for the page's focus.
import { focusManager, QueryClient } from '@tanstack/react-query';

import { ApiError } from '../api/api-error';
import { onFocusChanged } from '../core/framework';
import { isDesktop } from '../core/window-kind';

export function shouldRetry(failureCount: number, error: unknown): boolean {
  if (error instanceof ApiError && error.status < 500) return false;
  return failureCount < 2;
}

export function makeQueryClient(): QueryClient {
  return new QueryClient({ defaultOptions: { queries: { staleTime: 5_000, retry: shouldRetry } } });
}

export const queryClient = makeQueryClient();

if (isDesktop) {
  focusManager.setEventListener((setFocused) => {
    let stop: (() => void) | undefined;
    let stopped = false;
    void onFocusChanged((focused) => setFocused(focused)).then((unlisten) => {
      if (stopped) unlisten();
      else stop = unlisten;
    });
    return () => {
      stopped = true;
      stop?.();
    };
  });
}
