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
  // 0 clears the badge.
  'window.set_badge_count': z.object({ count: z.number().int().nonnegative() }).strict(),
  'window.get_all_windows': z.object({}).strict(),
  'event.emit': z.object({ event: z.string().min(1), payload: z.unknown() }).strict(),
  'app.version': z.object({}).strict(),
  'updater.check': z.object({ headers: z.record(z.string()) }).strict(),
  'updater.download': z.object({}).strict(),
  'updater.install': z.object({ restartAfterInstall: z.boolean() }).strict(),
};

// What the updater's check found: null when the running version is the newest.
export const updateFoundSchema = z
  .object({ version: z.string().min(1), currentVersion: z.string(), date: z.string().nullable(), body: z.string().nullable() })
  .nullable();

export const frameworkCommandResults = {
  'window.show': z.unknown(),
  'window.set_effects': z.unknown(),
  'window.set_theme': z.unknown(),
  'window.create': z.unknown(),
  'window.destroy': z.unknown(),
  'window.set_focus': z.unknown(),
  'window.set_badge_count': z.unknown(),
  'window.get_all_windows': z.array(z.string()),
  'event.emit': z.unknown(),
  'app.version': z.string(),
  'updater.check': updateFoundSchema,
  'updater.download': z.null(),
  'updater.install': z.null(),
};

export type FrameworkCommand = keyof typeof frameworkCommandArgs;
export type FrameworkArgs<C extends FrameworkCommand> = z.input<(typeof frameworkCommandArgs)[C]>;
