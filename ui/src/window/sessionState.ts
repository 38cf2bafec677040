// The window's state: what every screen shows, held in one immutable
// snapshot that changes identity on every change, plus the fixed values and
// small rules the session modules share.

import { TEMP_ID_PREFIX, isTemporaryId } from '../service/offlineQueue';
import type { ActiveAppInfo, Id, Project, SyncStatus, Task, TimeEntry, TrackerMetrics, UserProfile } from '../service/types';

export type Theme = string; // "dark" or "light"; any stored text is taken as is

/** Everything the window shows. A new object on every change. */
export interface SessionState {
  theme: Theme;
  currentUser: UserProfile | null;
  projects: Project[];
  selectedProject: Project | null;
  selectedTask: Task | null;
  /** Recent entries without the running one (its time is the timer's). */
  entries: TimeEntry[];
  isTracking: boolean;
  elapsedSeconds: number;
  notes: string;
  isBillable: boolean;
  activeEntryId: Id | null;
  activeWindow: ActiveAppInfo | null;
  screenshotUrl: string | null;
  /** The line under the activity panel when screenshots cannot be taken (why), else empty. */
  captureNotice: string;
  isPrivacyMode: boolean;
  metrics: TrackerMetrics;
  startError: string;
  isSettingsOpen: boolean;
  isLoginOpen: boolean;
  isTermsOpen: boolean;
  startAfterTerms: boolean;
  /** A start or stop flow is under way; presses of start/stop are ignored meanwhile. */
  isBusy: boolean;
  /** The running session has a temporary id (runs without the service). */
  isOfflineSession: boolean;
  /** Stops of service entries that have not reached the service yet. */
  pendingStopCount: number;
  /** The offline queue's status (null until the queue reports one). */
  syncStatus: SyncStatus | null;
  /** Shown under the header while the store refuses records; empty otherwise. */
  storageError: string;
  /** Shown under the header while a limit replaces the oldest offline records; empty otherwise. */
  storageNotice: string;
  /** The sleep that ended the last session; shown under the timer until the next start or sign-out. */
  sleepPause: SleepPause | null;
  /** Sign-out under way: sending the account's records, or asking because some are left. */
  signOutPrompt: SignOutPrompt | null;
  /** Lists of an earlier version that cannot be read (kept under their keys). */
  unreadableLegacyLists: number;
}

export interface SignOutPrompt {
  phase: 'sending' | 'confirm';
  /** The account's records not yet delivered. */
  count: number;
}

import type { SleepPause } from './sleepPause';

export const THEME_KEY = 'desktop_theme';
export { TEMP_ID_PREFIX, isTemporaryId };
export const TICK_MS = 1_000;
export const FIRST_CAPTURE_DELAY_MS = 1_500;
export const QUEUE_RETRY_MS = 15_000;
/** Ticks between checkpoints of a running offline session (at most 10 s may be lost). */
export const CHECKPOINT_EVERY_TICKS = 5;

export const TEXT_NO_ENTRY = 'Server did not start a time entry.';
export const TEXT_START_FAILED = 'Could not start the timer. Check your login and try again.';
export const TEXT_NATIVE_START_FAILED = 'The tracker could not start its timer. Try again.';
export const TEXT_STORAGE_FULL = 'Cannot save offline records: storage is full';
export const NOTES_START_DEFAULT = 'Active Session Deliverable';
export const NOTES_STOP_DEFAULT = 'Work Session Completed';
/** Names used in the native trigger's log lines. */
export const NATIVE_SCHEDULER_NAME = 'ScreenshotScheduler';
export const SHELL_NAME = 'Kestrova shell';

export const ZERO_METRICS: TrackerMetrics = {
  is_tracking: false,
  elapsed_seconds: 0,
  idle_seconds: 0,
  mouse_events_count: 0,
  keyboard_events_count: 0,
  activity_score: 0,
};

/** "offline_session_" + ms + "_" + up to five base-36 digits of `r` after "0.". */
export function temporarySessionId(nowMs: number, r: number): string {
  return TEMP_ID_PREFIX + nowMs + '_' + r.toString(36).slice(2, 7);
}

export function hasValue(v: unknown): boolean {
  return v !== undefined && v !== null && v !== '';
}

export function sameId(a: Id | null | undefined, b: Id | null | undefined): boolean {
  return a !== null && a !== undefined && b !== null && b !== undefined && String(a) === String(b);
}

/**
 * What sign-out leaves on screen: nothing of the account that signed out
 * (its projects and selection, notes, billable setting, day list, last
 * capture, foreground application and counts), so the next person neither
 * sees it behind the sign-in form nor starts an entry with it. Privacy mode
 * goes back to off until the next account's own choice is read.
 */
export function signedOutScreen(): Partial<SessionState> {
  return {
    projects: [],
    selectedProject: null,
    selectedTask: null,
    entries: [],
    notes: '',
    isBillable: true,
    activeWindow: null,
    screenshotUrl: null,
    metrics: ZERO_METRICS,
    elapsedSeconds: 0,
    startError: '',
    isPrivacyMode: false,
  };
}

/** A project that blurs its screenshots turns privacy mode on (never off). */
export function privacyFor(project: Project): Partial<SessionState> {
  return project.blurScreenshots === true ? { isPrivacyMode: true } : {};
}

/** The external store the screens read through useSyncExternalStore. */
export class StateStore {
  private state: SessionState;
  private readonly listeners = new Set<() => void>();

  constructor(initial: SessionState) {
    this.state = initial;
  }

  readonly subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  };

  readonly getState = (): SessionState => this.state;

  set(patch: Partial<SessionState>): void {
    this.state = { ...this.state, ...patch };
    for (const l of [...this.listeners]) l();
  }
}
