// The framework's own window and event commands that the interface calls (answered by the framework, not by the
// core's command table), declared the way the generated table declares the core's.
import { z } from 'zod';

const label = z.object({ label: z.string().optional() }).strict();

export const frameworkCommandArgs = {
  'window.show': label,
  'window.set_effects': z.object({ effects: z.unknown() }).strict(),
  'window.set_theme': z.object({ theme: z.string().nullable() }).strict(),
  'window.create': z
    .object({
      label: z.string().min(1),
      url: z.string(),
      title: z.string(),
      width: z.number().int(),
      height: z.number().int(),
      minWidth: z.number().int(),
      minHeight: z.number().int(),
      center: z.boolean(),
      decorations: z.boolean(),
      visible: z.boolean(),
      // Keys of other platforms' title bars; this one ignores them.
      titleBarStyle: z.literal('overlay'),
      hiddenTitle: z.boolean(),
      dragDropEnabled: z.boolean(),
      trafficLightPosition: z.object({ x: z.number(), y: z.number() }).strict(),
    })
    .strict(),
  'window.destroy': label,
  'window.set_focus': label,
  'window.get_all_windows': z.object({}).strict(),
  'event.emit': z.object({ event: z.string().min(1), payload: z.unknown() }).strict(),
};

export const frameworkCommandResults = {
  'window.show': z.unknown(),
  'window.set_effects': z.unknown(),
  'window.set_theme': z.unknown(),
  'window.create': z.unknown(),
  'window.destroy': z.unknown(),
  'window.set_focus': z.unknown(),
  'window.get_all_windows': z.array(z.string()),
  'event.emit': z.unknown(),
};

export type FrameworkCommand = keyof typeof frameworkCommandArgs;
export type FrameworkArgs<C extends FrameworkCommand> = z.input<(typeof frameworkCommandArgs)[C]>;
