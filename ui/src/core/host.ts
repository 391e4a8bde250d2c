// The framework's page bridge (`window.__core`, injected before the page's own scripts in the app's own windows).
// Everything the interface does with the core goes through this one object; a plain browser has none.

export type CoreEvent = { event: string; payload: unknown };
export type Unlisten = () => void;

export interface CoreHost {
  readonly label: string;
  invoke(command: string, args?: unknown, options?: { headers?: Record<string, string> }): Promise<unknown>;
  listen(event: string, handler: (event: CoreEvent) => void): Promise<() => unknown>;
}

declare global {
  interface Window {
    __core?: CoreHost;
  }
}

export function coreHost(): CoreHost | undefined {
  return typeof window === 'undefined' ? undefined : window.__core;
}
