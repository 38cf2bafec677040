// NativeBridge: the interface's one way into the native core, one operation
// per native command. Each operation sends its command through the page's
// shell client and returns the native result.
//
// Outside the shell (the page on its own in a browser, during development)
// there is no bridge at all, and the seven tracker operations return
// simulated values, so the window can be worked on without the native core.
// Inside the shell a failed command is a failure, never simulated data: what
// the tracker uploads is proof of work, so a made-up picture, score or
// application must never stand in for a real one. There a failed command
// gives the honest empty answer instead: no image (with the reason), zero
// metrics and counts, the probe's own fallback record ("Desktop Workspace"
// / "Active Session"), and a start that rejects.
//
// protectSecret/unprotectSecret are the exception: they protect the stored
// credential and have no safe substitute, so they reject when protection is
// not available (LocalStore then keeps the token in memory only). So are the
// launch-at-login operations: a pretended autostart entry would be a setting
// reported as done that is not; outside the shell the panel keeps its own flag.

import { systemClock, type Clock } from './environment';
import { drawPlaceholderScreenshot } from './placeholderScreenshot';
import type { SecretProtector } from './localStore';
import type { ActiveAppInfo, ScreenshotResult, TrackerMetrics } from './types';

/** The shell client as NativeBridge needs it (ui/src/shell). */
export interface ShellPort {
  isInsideShell(): boolean;
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
}

export interface NativeBridgeOptions {
  shell: ShellPort;
  clock?: Clock;
  /** Uniform in [0, 1). */
  random?: () => number;
  /** Opens a URL in a new top-level window without opener or referrer. */
  openWindow?: (url: string) => void;
  drawPlaceholder?: (shouldBlur: boolean) => Promise<string>;
}

export const PLACEHOLDER_APP: ActiveAppInfo = Object.freeze({
  app_name: 'Visual Studio Code',
  title: 'payment.service.ts — corvane-os',
  process_id: 8421,
}) as ActiveAppInfo;

const NOT_IN_SHELL = new Error('not running inside the tracker shell');

/** get_active_app's own answer when no foreground application can be determined. */
export const FALLBACK_APP: ActiveAppInfo = Object.freeze({
  app_name: 'Desktop Workspace',
  title: 'Active Session',
  process_id: 0,
}) as ActiveAppInfo;

const ZERO_METRICS: TrackerMetrics = Object.freeze({
  is_tracking: false,
  elapsed_seconds: 0,
  idle_seconds: 0,
  mouse_events_count: 0,
  keyboard_events_count: 0,
  activity_score: 0,
}) as TrackerMetrics;

/** The reason given when take_screenshot answered without an image. */
export const CAPTURE_EMPTY = 'The capture returned no image';

function errorText(err: unknown): string {
  if (typeof err === 'string' && err !== '') return err;
  if (err instanceof Error && err.message) return err.message;
  return 'unknown error';
}

/**
 * take_screenshot's error text when the user refused the desktop's
 * screenshot question (Wayland portals); the window shows it as it is.
 */
export const SCREENSHOTS_NOT_ALLOWED =
  "Screenshots are not allowed by the desktop. Allow them in the system's privacy settings.";

function defaultOpenWindow(url: string): void {
  globalThis.open?.(url, '_blank', 'noopener,noreferrer');
}

export class NativeBridge {
  /** Commands whose failure was logged and that have not answered since (one line per run of failures). */
  private readonly failing = new Set<string>();

  private simulatedTracking = false;
  private simulatedStart = 0;
  private readonly shell: ShellPort;
  private readonly clock: Clock;
  private readonly random: () => number;
  private readonly openWindow: (url: string) => void;
  private readonly drawPlaceholder: (shouldBlur: boolean) => Promise<string>;

  constructor(options: NativeBridgeOptions) {
    this.shell = options.shell;
    this.clock = options.clock ?? systemClock;
    this.random = options.random ?? Math.random;
    this.openWindow = options.openWindow ?? defaultOpenWindow;
    this.drawPlaceholder = options.drawPlaceholder ?? drawPlaceholderScreenshot;
  }

  private call(command: string, args?: Record<string, unknown>): Promise<unknown> {
    if (!this.shell.isInsideShell()) return Promise.reject(NOT_IN_SHELL);
    try {
      return this.shell.invoke(command, args).then((value) => {
        this.failing.delete(command);
        return value;
      });
    } catch (err) {
      return Promise.reject(err);
    }
  }

  private elapsedSimulated(): number {
    // No simulated start was ever recorded (a native start, then a failing
    // native stop): measuring from the epoch would report decades, so 0.
    if (this.simulatedStart === 0) return 0;
    return Math.max(0, Math.floor((this.clock.now() - this.simulatedStart) / 1000));
  }

  /**
   * Starts the native timer. Outside the shell a simulated timer starts;
   * inside it a failed start_timer rejects with the command's text.
   */
  async startTimer(intervalSeconds: number): Promise<void> {
    try {
      await this.call('start_timer', { intervalSeconds });
    } catch (err) {
      if (err !== NOT_IN_SHELL) throw err;
      this.simulatedTracking = true;
      this.simulatedStart = this.clock.now();
    }
  }

  /**
   * Whole seconds the stopped session ran. Inside the shell a failed
   * stop_timer gives null: the native duration is not known.
   */
  async stopTimer(): Promise<number | null> {
    try {
      return (await this.call('stop_timer')) as number;
    } catch (err) {
      if (err !== NOT_IN_SHELL) {
        this.warnOnce('stop_timer', err);
        return null;
      }
      this.simulatedTracking = false;
      return this.elapsedSimulated();
    }
  }

  /** The native metrics; inside the shell a failed call gives zero counts and a zero score. */
  async getTrackerMetrics(): Promise<TrackerMetrics> {
    try {
      return (await this.call('get_tracker_metrics')) as TrackerMetrics;
    } catch (err) {
      if (err !== NOT_IN_SHELL) {
        this.warnOnce('get_tracker_metrics', err);
        return { ...ZERO_METRICS };
      }
      const tracking = this.simulatedTracking;
      return {
        is_tracking: tracking,
        elapsed_seconds: tracking ? this.elapsedSimulated() : 0,
        idle_seconds: 0,
        mouse_events_count: 0,
        keyboard_events_count: 0,
        activity_score: tracking ? Math.min(95, 70 + Math.floor(this.random() * 25)) : 0,
      };
    }
  }

  /** [mouse, keyboard] since the previous call; (0, 0) when the command fails. */
  async snapshotInterval(): Promise<[number, number]> {
    try {
      return (await this.call('snapshot_interval')) as [number, number];
    } catch (err) {
      if (err !== NOT_IN_SHELL) this.warnOnce('snapshot_interval', err);
      return [0, 0];
    }
  }

  /** Tells the native sleep watch that the session is ended for the coming sleep. */
  async sleepReady(): Promise<void> {
    try {
      await this.call('sleep_ready');
    } catch {
      // Outside the shell there is no sleep watch to answer.
    }
  }

  /** Tells the native side that the session is ended for the coming close: the program may end. */
  async closeReady(): Promise<void> {
    try {
      await this.call('close_ready');
    } catch {
      // Outside the shell nothing waits for the answer.
    }
  }

  /** The foreground application; inside the shell a failed probe gives its fallback record. */
  async getActiveApp(): Promise<ActiveAppInfo> {
    try {
      return (await this.call('get_active_app')) as ActiveAppInfo;
    } catch (err) {
      if (err !== NOT_IN_SHELL) {
        this.warnOnce('get_active_app', err);
        return { ...FALLBACK_APP };
      }
      return { ...PLACEHOLDER_APP };
    }
  }

  /**
   * The capture. Inside the shell a failed or empty capture gives a result
   * without an image whose `captureError` says why (and `notAllowedByDesktop`
   * for the user's refusal); outside the shell the drawn placeholder. With
   * `previewWidth` (device pixels) a capture also carries `preview_image`,
   * scaled to that width natively; the placeholder never does.
   */
  async takeScreenshot(shouldBlur: boolean, previewWidth?: number): Promise<ScreenshotResult> {
    let reason: string;
    try {
      const args = previewWidth !== undefined && previewWidth > 0 ? { shouldBlur, previewWidth } : { shouldBlur };
      const result = (await this.call('take_screenshot', args)) as ScreenshotResult | null;
      if (result && typeof result.base64_image === 'string' && result.base64_image !== '') return result;
      reason = CAPTURE_EMPTY;
      console.warn('[Native Tracker] ' + CAPTURE_EMPTY);
    } catch (err) {
      if (err === NOT_IN_SHELL) return this.placeholder(shouldBlur);
      console.warn('[Native Tracker] Native capture error:', err);
      reason = errorText(err);
      if (err === SCREENSHOTS_NOT_ALLOWED) {
        return { base64_image: '', is_blurred: shouldBlur, captureError: reason, notAllowedByDesktop: true };
      }
    }
    return { base64_image: '', is_blurred: shouldBlur, captureError: reason };
  }

  private async placeholder(shouldBlur: boolean): Promise<ScreenshotResult> {
    let image = '';
    try {
      image = await this.drawPlaceholder(shouldBlur);
    } catch (err) {
      // No 2D canvas (not a browser): the caller gets an empty image, never an error.
      console.warn('[Native Tracker] Placeholder screenshot unavailable:', err);
    }
    return { base64_image: image, is_blurred: shouldBlur };
  }

  private warnOnce(command: string, err: unknown): void {
    if (this.failing.has(command)) return;
    this.failing.add(command);
    console.warn('[Native Tracker] ' + command + ' failed:', err);
  }

  /** Opens through the native opener; a refused URL opens in a new window of the interface. */
  async openExternalUrl(url: string): Promise<void> {
    try {
      await this.call('open_external_url', { url });
    } catch {
      this.openWindow(url);
    }
  }

  /** Protects a credential for storage; rejects when protection is unavailable. */
  async protectSecret(value: string): Promise<string> {
    const out = await this.call('protect_secret', { value });
    if (typeof out !== 'string') throw new Error('protect_secret returned no text');
    return out;
  }

  /** Opens a protected credential; rejects when it cannot be opened. */
  async unprotectSecret(value: string): Promise<string> {
    const out = await this.call('unprotect_secret', { value });
    if (typeof out !== 'string') throw new Error('unprotect_secret returned no text');
    return out;
  }

  /** Whether the tracker starts at login (the autostart entry exists); rejects outside the shell. */
  async getLaunchAtLogin(): Promise<boolean> {
    const out = await this.call('get_launch_at_login');
    if (typeof out !== 'boolean') throw new Error('get_launch_at_login returned no flag');
    return out;
  }

  /** Writes or removes the autostart entry; resolves with the state afterwards, rejects with the native text. */
  async setLaunchAtLogin(enabled: boolean): Promise<boolean> {
    const out = await this.call('set_launch_at_login', { enabled });
    if (typeof out !== 'boolean') throw new Error('set_launch_at_login returned no flag');
    return out;
  }

  /**
   * What the user must do before the desktop tells the tracker the focused
   * application (GNOME Shell: log in again, or turn extensions on), or null
   * when nothing is to be done. Outside the shell, and when the answer is
   * not a text, there is nothing to say: null.
   */
  async getFocusNotice(): Promise<string | null> {
    if (!this.shell.isInsideShell()) return null;
    try {
      const out = await this.call('get_focus_notice');
      return typeof out === 'string' && out !== '' ? out : null;
    } catch {
      return null;
    }
  }

  /** The credential protection that LocalStore uses. */
  secretProtector(): SecretProtector {
    return {
      available: () => this.shell.isInsideShell(),
      protect: (plain) => this.protectSecret(plain),
      unprotect: (text) => this.unprotectSecret(text),
    };
  }
}
