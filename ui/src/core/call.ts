// Calling the core and listening to its events.
import { coreHost, type Unlisten } from './host';

export type CallOptions = { headers?: Record<string, string> };

// Resolves with the command's JSON answer; rejects with its failure value as it came (a text or an object).
export function callCore<T = unknown>(command: string, args?: unknown, options?: CallOptions): Promise<T> {
  const host = coreHost();
  if (!host) return Promise.reject(`${command} needs the desktop app.`);
  return host.invoke(command, args ?? {}, options) as Promise<T>;
}

// Registers for the event sent to any target; resolves with the function that stops listening.
export async function listenCore<T = unknown>(event: string, handler: (payload: T) => void): Promise<Unlisten> {
  const host = coreHost();
  if (!host) return () => {};
  const stop = await host.listen(event, (e) => handler(e.payload as T));
  return () => {
    void stop();
  };
}
