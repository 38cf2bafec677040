// Screenshot pipeline: the one routine that captures the desktop (blurred on
// request), shows it as the window's preview and logs it to the service or
// queues it, plus the delay rule of the interface-side random timer.
//
// The capture itself is native (take_screenshot); this module only decides
// whether to capture, which id the upload goes under and which activity
// counts travel with it. Callers pass a PipelineHost that reads the session's
// current values at the moment of use, so a stop between a trigger and its
// upload does not change the id the trigger chose. Nothing here throws
// towards a caller and nothing is locked: overlapping captures each consume
// the activity counts when they reach snapshotInterval.

import type { ApiClient } from '../service/apiClient';
import { CAPTURE_EMPTY } from '../service/nativeBridge';
import { isTemporaryId } from '../service/offlineQueue';
import type { Id, Project, QueuedScreenshot, ScreenshotResult, TrackerMetrics } from '../service/types';

/** What a capture needs from the session, the native side, the service and the queue. */
export interface PipelineHost {
  /** Current values, read at the moment of use. */
  activeEntryId(): Id | null;
  selectedProject(): Project | null;
  isPrivacyMode(): boolean;
  /**
   * Shows the capture (a data URL) as the preview; may finish later. The
   * pipeline uploads meanwhile and returns once both are done.
   */
  setScreenshotUrl(url: string): void | Promise<void>;
  /** The desktop does not allow screenshots (the user refused); shown once under the activity panel. */
  setScreenshotsNotAllowed?(): void;
  /** A capture failed or gave no image, for this reason: the window says why captures are missing. */
  setCaptureFailed?(reason: string): void;
  /** A capture gave an image again: a shown failure no longer holds. */
  setCaptureWorks?(): void;
  now(): number;
  native: {
    takeScreenshot(shouldBlur: boolean): Promise<ScreenshotResult>;
    snapshotInterval(): Promise<[number, number] | number[]>;
    getTrackerMetrics(): Promise<TrackerMetrics>;
  };
  api: Pick<ApiClient, 'logScreenshot'>;
  queue: { queueScreenshot(shot: QueuedScreenshot): unknown };
  log: Pick<Console, 'log' | 'warn'>;
}

/** The line under the activity panel while captures fail. */
export function captureFailedNotice(reason: string): string {
  return 'Screenshots could not be taken: ' + reason;
}

/** The screenshot window in minutes used by the random timer: the project's number, else 3. */
export function randomTimerIntervalMins(project: Project | null): number {
  const mins = project?.screenshotIntervalMins;
  return typeof mins === 'number' ? mins : 3;
}

/**
 * A delay uniform in [0.35 I, 0.95 I) minutes, in whole milliseconds.
 * `r` is a random fraction in [0, 1).
 */
export function drawShotDelayMs(intervalMins: number, r: number): number {
  return Math.round(intervalMins * 60_000 * (0.35 + r * 0.6));
}

/** The seconds shown in the random-trigger log line: halves round up. */
export function delaySecondsForLog(delayMs: number): number {
  return Math.round(delayMs / 1000);
}

/**
 * Captures, shows and uploads (or queues) one screenshot. With force false a
 * selected project whose interval is exactly 0 turns the capture off; the
 * preview changes even when nothing is uploaded (no id at all).
 */
export async function captureScreenshot(host: PipelineHost, entryId: Id | null, force = false): Promise<void> {
  let shown: void | Promise<void> = undefined;
  try {
    const project = host.selectedProject();
    if (!force && project && project.screenshotIntervalMins === 0) return;
    const blur = host.isPrivacyMode();
    const shot = await host.native.takeScreenshot(blur);
    const image = shot?.base64_image;
    if (!image) {
      // Nothing is shown or uploaded (the bridge logged the cause); tracking
      // goes on, and the window says why captures are missing.
      if (shot?.notAllowedByDesktop) host.setScreenshotsNotAllowed?.();
      else host.setCaptureFailed?.(shot?.captureError || CAPTURE_EMPTY);
      return;
    }
    host.setCaptureWorks?.();
    shown = host.setScreenshotUrl(image);

    const uploadId = entryId ?? host.activeEntryId();
    if (uploadId === null || uploadId === '') return;

    const counts = await host.native.snapshotInterval();
    const mouse = Number(counts?.[0] ?? 0);
    const keyboard = Number(counts?.[1] ?? 0);
    const metrics = await host.native.getTrackerMetrics();
    const score = Number(metrics?.activity_score ?? 0);

    const queued: QueuedScreenshot = {
      timeEntryId: String(uploadId),
      imageBase64: image,
      activityScore: score,
      mouseEvents: mouse,
      keyboardEvents: keyboard,
      isBlurred: blur,
      queuedAt: host.now(),
    };
    // A temporary id is unknown to the service: the capture waits in the
    // queue until its session has a service id.
    if (isTemporaryId(uploadId)) {
      await host.queue.queueScreenshot(queued);
      return;
    }
    try {
      await host.api.logScreenshot(uploadId, image, score, mouse, keyboard, blur);
    } catch (err) {
      host.log.warn('[Offline Mode] Network drop, buffering screenshot locally:', err);
      await host.queue.queueScreenshot(queued);
      return;
    }
    host.log.log(
      '[Native Tracker] Real screenshot logged for ' +
        uploadId +
        ': ' +
        keyboard +
        ' keys · ' +
        mouse +
        ' clicks · ' +
        score +
        '% activity',
    );
  } catch (err) {
    host.log.warn('Screenshot capture/upload warning:', err);
  } finally {
    await Promise.resolve(shown).catch((err: unknown) => host.log.warn('Screenshot preview warning:', err));
  }
}

/** The random timer's schedule, kept by the session controller. */
export interface ShotSchedule {
  lastShotAt: number;
  nextShotDelayMs: number;
}

/**
 * The random timer's check, run at the end of each tick. Updates `schedule`
 * in place and returns the entry id to capture for, or null. Logs the
 * trigger line when it fires.
 */
export function randomShotCheck(
  schedule: ShotSchedule,
  project: Project | null,
  activeEntryId: Id | null,
  now: number,
  random: () => number,
  log: Pick<Console, 'log'>,
): Id | null {
  const interval = randomTimerIntervalMins(project);
  if (!(interval > 0)) return null;
  if (schedule.nextShotDelayMs === 0) schedule.nextShotDelayMs = drawShotDelayMs(interval, random());
  if (now - schedule.lastShotAt >= schedule.nextShotDelayMs && activeEntryId !== null && activeEntryId !== '') {
    schedule.lastShotAt = now;
    const passed = schedule.nextShotDelayMs;
    schedule.nextShotDelayMs = drawShotDelayMs(interval, random());
    log.log(
      '[Native Tracker] 🎲 Triggering randomized screenshot (captured after ' +
        delaySecondsForLog(passed) +
        's into ~' +
        interval +
        'm window)...',
    );
    return activeEntryId;
  }
  return null;
}
