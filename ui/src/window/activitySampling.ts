// Activity sampling: every 5th tick of a running session the foreground
// application is classified by three fixed name lists and sent to the service
// as one ActivitySample of 5 seconds (POST "/activities"). An upload that
// fails is queued as a QueuedActivityBatch holding that one sample.
//
// Names are compared in lower case with surrounding white space removed; the
// productive list is tested first, and both category lists match by plain
// substring, so the one-letter entry "x" classes "firefox" as UNPRODUCTIVE
// while "searchapp" is PRODUCTIVE through "arc". The lists are used exactly as
// they stand; do not "fix" them, the service's reports depend on them.

import { isTemporaryId } from '../service/offlineQueue';
import type { ActiveAppInfo, Id, ActivityCategory, ActivitySample, QueuedActivityBatch } from '../service/types';

/** Whole-name matches that are never sampled (the tracker itself, OS chrome). */
export const ignoredAppNames: readonly string[] = [
  'corvane-desktop-tracker',
  'corvane_desktop_tracker',
  'loginwindow',
  'windowserver',
  'dock',
  'controlcenter',
  'spotlight',
  'screensaverengine',
  'system settings',
  'system preferences',
];

/** Substring matches counted as productive; tested before the unproductive list. */
export const productiveAppNames: readonly string[] = [
  'code',
  'cursor',
  'brightloom',
  'visual studio code',
  'terminal',
  'iterm2',
  'iterm',
  'figma',
  'postman',
  'xcode',
  'chrome',
  'google chrome',
  'safari',
  'arc',
  'tableplus',
  'slack',
  'notion',
  'linear',
  'intellij',
  'webstorm',
  'sublime',
  'warp',
];

/** Substring matches counted as unproductive. */
export const unproductiveAppNames: readonly string[] = [
  'youtube',
  'netflix',
  'twitter',
  'x',
  'facebook',
  'instagram',
  'tiktok',
  'reddit',
  'steam',
  'spotify',
  'games',
];

/** The comparison key of an application name. */
export function appKey(appName: string): string {
  return appName.trim().toLowerCase();
}

/** True when the application is never sampled. */
export function isIgnoredApp(appName: string): boolean {
  return ignoredAppNames.includes(appKey(appName));
}

/** Category of an application name (productive first, then unproductive, else neutral). */
export function classifyApp(appName: string): ActivityCategory {
  const key = appKey(appName);
  if (productiveAppNames.some((entry) => key.includes(entry))) return 'PRODUCTIVE';
  if (unproductiveAppNames.some((entry) => key.includes(entry))) return 'UNPRODUCTIVE';
  return 'NEUTRAL';
}

/** What sampling needs from the service client and the offline queue. */
export interface SamplingDeps {
  logActivities(timeEntryId: Id, activities: ActivitySample[]): Promise<unknown>;
  queueActivity(batch: QueuedActivityBatch): unknown;
  now(): number;
}

/**
 * Sends one sample for `entryId` (the active entry id of the tick's moment).
 * Never fails towards its caller: an upload failure queues the sample, and a
 * queue failure is the queue's to log. Returns the sample sent, or null when
 * the application is ignored.
 */
export async function sampleActivity(
  deps: SamplingDeps,
  entryId: Id,
  app: ActiveAppInfo,
): Promise<ActivitySample | null> {
  if (isIgnoredApp(app.app_name)) return null;
  const sample: ActivitySample = {
    appName: app.app_name,
    windowTitle: app.title,
    durationSeconds: 5,
    category: classifyApp(app.app_name),
  };
  try {
    // A temporary id is unknown to the service: the sample waits in the queue.
    if (isTemporaryId(entryId)) throw new Error('no service id yet');
    await deps.logActivities(entryId, [sample]);
  } catch {
    try {
      await deps.queueActivity({ timeEntryId: String(entryId), activities: [sample], queuedAt: deps.now() });
    } catch {
      // The queue logs its own failure line; the tick must go on.
    }
  }
  return sample;
}
