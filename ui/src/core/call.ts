// Calling the core (its events: events.ts). Command names, their keys and their answers come from the core's
// command table (generated/commands.ts): a command or key the core doesn't know fails the type check, and every
// answer is checked against its declared shape before a caller sees it.
import type { z } from 'zod';

import {
  frameworkCommandArgs,
  frameworkCommandResults,
  type FrameworkArgs,
  type FrameworkCommand,
} from './framework-commands';
import {
  coreCommandArgs,
  coreCommandResults,
  type CoreArgs,
  type CoreCommand,
  type CoreResult,
  type RawBodyCommand,
} from './generated/commands';
import { coreHost } from './host';

export type CallOptions = { headers?: Record<string, string> };
export type BridgeCommand = CoreCommand | FrameworkCommand;
export type Bytes = Uint8Array | ArrayBuffer;
export type BridgeArgs<C extends BridgeCommand> = C extends RawBodyCommand
  ? Bytes
  : C extends CoreCommand
    ? CoreArgs<C>
    : C extends FrameworkCommand
      ? FrameworkArgs<C>
      : never;
export type BridgeResult<C extends BridgeCommand> = C extends CoreCommand ? CoreResult<C> : unknown;
// A command without required keys may be called without arguments.
export type ArgsParam<C extends BridgeCommand> = {} extends BridgeArgs<C>
  ? [args?: BridgeArgs<C>, options?: CallOptions]
  : [args: BridgeArgs<C>, options?: CallOptions];

const argSchemas: Record<string, z.ZodTypeAny> = { ...coreCommandArgs, ...frameworkCommandArgs };
const resultSchemas: Record<string, z.ZodTypeAny> = { ...coreCommandResults, ...frameworkCommandResults };

// The keys a command takes, for fakes and checks (undefined for a command the core doesn't know).
export function argsSchema(command: string): z.ZodTypeAny | undefined {
  return argSchemas[command];
}

// The answer as its command declares it, or the text every reader gets for one it doesn't understand.
export function readCoreAnswer<C extends BridgeCommand>(command: C, answer: unknown): BridgeResult<C> {
  const read = resultSchemas[command]?.safeParse(answer);
  if (read && !read.success)
    throw `The core's answer to ${command} isn't one this version of the app understands. Update the app.`;
  return (read ? read.data : answer) as BridgeResult<C>;
}

// Resolves with the command's JSON answer; rejects with its failure value as it came (a text or an object).
export function callCore<C extends BridgeCommand>(
  command: C,
  ...[args, options]: ArgsParam<C>
): Promise<BridgeResult<C>> {
  const host = coreHost();
  if (!host) return Promise.reject(`${command} needs the desktop app.`);
  return host.invoke(command, args ?? {}, options).then((answer) => readCoreAnswer(command, answer));
}
