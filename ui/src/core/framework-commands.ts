// The framework's own window and event commands that the interface calls (answered by the framework, not by the
// core's command table), declared the way the generated table declares the core's.
import { z } from 'zod';

export const frameworkCommandArgs = {
  'window.show': z.object({ label: z.string().optional() }).strict(),
  'window.set_effects': z.object({ effects: z.unknown() }).strict(),
  'window.set_theme': z.object({ theme: z.string().nullable() }).strict(),
};

export const frameworkCommandResults = {
  'window.show': z.unknown(),
  'window.set_effects': z.unknown(),
  'window.set_theme': z.unknown(),
};

export type FrameworkCommand = keyof typeof frameworkCommandArgs;
export type FrameworkArgs<C extends FrameworkCommand> = z.input<(typeof frameworkCommandArgs)[C]>;
