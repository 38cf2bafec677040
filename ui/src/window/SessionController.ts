// SessionController: the logic of the tracker window. One instance owns the
// window's state and the running work session: it restores the signed-in user
// and an entry still open on the service, starts and stops sessions on both
// sides (the native timer through the native bridge, the time entry through
// ApiClient), runs the 1-second tick (heartbeat, metrics, foreground
// application, activity samples, the random screenshot check), and drives the
// offline queue's triggers.
//
// Screens read it through
//   useSyncExternalStore(controller.subscribe, controller.getState)
// and call the handlers below; they never talk to the service or the bridge.
// getState returns an immutable snapshot that changes identity on every
// change. No React here: the clock, the timers, the random source, the
// network indication and the shell's event channel are passed in, so tests
// move time instead of sleeping.
//
// Lifecycle: construct, then `start()` once (registers the native
// screenshot_tick listener inside the shell, the went-online handler and the
// 15 s queue timer, queues an offline session left behind by a previous run,
// then runs `bootstrap`); `dispose()` removes all of it.
//
// Beyond the plain flows, three rules keep the service's records right:
// - A press of start/stop while a start or stop flow is still under way is
//   ignored (`isBusy` is true meanwhile), so two overlapping start flows can
//   never open two entries.
// - A stop is written to LocalStore before it is sent and stays there until
//   the service has answered it; one that got no answer (or a 5xx) is sent
//   again at every flush trigger, and the bootstrap sends it instead of
//   restoring the entry it stops.
// - A running offline session is checkpointed in LocalStore at its start and
//   every 5 s; a checkpoint left behind by a killed tracker is queued at the
//   next start as a session ending at its last checkpoint.

import { KEY_TOKEN, failureText, type ApiClient, type KeyValueStore } from '../service/apiClient';
import type { Services } from '../service';
import {
  systemClock,
  systemNetwork,
  type Clock,
  type NetworkIndication,
} from '../service/environment';
import type {
  ActiveAppInfo,
  ActiveTimeEntry,
  Id,
  Project,
  QueuedActivityBatch,
  QueuedScreenshot,
  QueuedSession,
  ScreenshotResult,
  SignInResult,
  SyncStatus,
  Task,
  TimeEntry,
  TrackerMetrics,
  UserProfile,
} from '../service/types';
import { isoUtc } from '../service/types';
import { TEMP_ID_PREFIX } from '../service/offlineQueue';
import {
  acceptLegalTerms,
  readStoredUser,
  requiresLegalAcceptance,
  signInWithPassword,
  signOut as removeSignIn,
  storeUser,
  type AcceptanceOutcome,
  type SignInOutcome,
} from '../service/signIn';
import { SCREENSHOTS_NOT_ALLOWED } from '../service/nativeBridge';
import { sampleActivity } from './activitySampling';
import {
  captureScreenshot,
  drawShotDelayMs,
  randomShotCheck,
  randomTimerIntervalMins,
  type PipelineHost,
  type ShotSchedule,
} from './screenshotPipeline';
import {
  addPendingStop,
  clearCheckpoint,
  hasPendingStop,
  readCheckpoint,
  readPendingStops,
  removePendingStop,
  writeCheckpoint,
  type PendingStop,
} from './sessionRecovery';

// ---------------------------------------------------------------------------
// Dependencies

/** The native commands the window uses (NativeBridge); none of them fails. */
export interface SessionNative {
  startTimer(intervalSeconds: number): Promise<unknown>;
  stopTimer(): Promise<number>;
  getTrackerMetrics(): Promise<TrackerMetrics>;
  getActiveApp(): Promise<ActiveAppInfo>;
  snapshotInterval(): Promise<[number, number] | number[]>;
  takeScreenshot(shouldBlur: boolean): Promise<ScreenshotResult>;
}

/** The offline queue (OfflineQueue). Queue operations may return their write's promise. */
export interface SessionQueue {
  queueSession(session: QueuedSession): unknown;
  queueActivity(batch: QueuedActivityBatch): unknown;
  queueScreenshot(shot: QueuedScreenshot): unknown;
  getQueuedSessions(): QueuedSession[];
  isOnline(): boolean;
  getPendingCount(): number;
  flush(api: ApiClient): Promise<unknown>;
  subscribe?(listener: (status: SyncStatus) => void): () => void;
}

/** LocalStore as the controller uses it. */
export type SessionStore = KeyValueStore;

/** The shell's event channel; present only inside the tracker's shell. */
export interface ShellEvents {
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
}

/** Timers, read through a provider so tests can replace them. */
export interface TimerProvider {
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  setInterval(fn: () => void, ms: number): unknown;
  clearInterval(handle: unknown): void;
}

/** Reads the globals at call time, so fake timers installed later still apply. */
export const systemTimerProvider: TimerProvider = {
  setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
  clearTimeout: (h) => globalThis.clearTimeout(h as ReturnType<typeof setTimeout>),
  setInterval: (fn, ms) => globalThis.setInterval(fn, ms),
  clearInterval: (h) => globalThis.clearInterval(h as ReturnType<typeof setInterval>),
};

export interface SessionControllerDeps {
  api: ApiClient;
  queue: SessionQueue;
  native: SessionNative;
  store: SessionStore;
  /** The shell's event channel, or null outside the shell (no native screenshot trigger). */
  shell?: ShellEvents | null;
  clock?: Clock;
  timers?: TimerProvider;
  network?: Pick<NetworkIndication, 'onOnline'>;
  /** Uniform in [0, 1). */
  random?: () => number;
  /** Whether the user must still accept the current terms. */
  requiresLegalAcceptance?: (user: UserProfile | null) => boolean;
  log?: Pick<Console, 'log' | 'warn'>;
}

// ---------------------------------------------------------------------------
// State

export type Theme = string; // "dark" or "light"; any stored text is taken as is

/** Everything the window shows. A new object on every change. */
export interface SessionState {
  theme: Theme;
  currentUser: UserProfile | null;
  projects: Project[];
  selectedProject: Project | null;
  selectedTask: Task | null;
  entries: TimeEntry[];
  isTracking: boolean;
  elapsedSeconds: number;
  notes: string;
  isBillable: boolean;
  activeEntryId: Id | null;
  activeWindow: ActiveAppInfo | null;
  screenshotUrl: string | null;
  /** The line under the activity panel when the desktop does not allow screenshots, else empty. */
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
}

export const THEME_KEY = 'desktop_theme';
export { TEMP_ID_PREFIX };
export const TICK_MS = 1_000;
export const FIRST_CAPTURE_DELAY_MS = 1_500;
export const QUEUE_RETRY_MS = 15_000;
/** Ticks between checkpoints of a running offline session (at most 10 s may be lost). */
export const CHECKPOINT_EVERY_TICKS = 5;

export const TEXT_NO_ENTRY = 'Server did not start a time entry.';
export const TEXT_START_FAILED = 'Could not start the timer. Check your login and try again.';
export const NOTES_START_DEFAULT = 'Active Session Deliverable';
export const NOTES_STOP_DEFAULT = 'Work Session Completed';
/** Names used in the native trigger's log lines. */
export const NATIVE_SCHEDULER_NAME = 'ScreenshotScheduler';
export const SHELL_NAME = 'Kestrova shell';

const ZERO_METRICS: TrackerMetrics = {
  is_tracking: false,
  elapsed_seconds: 0,
  idle_seconds: 0,
  mouse_events_count: 0,
  keyboard_events_count: 0,
  activity_score: 0,
};

/** True when `id` is a temporary id of a session run without the service. */
export function isTemporaryId(id: Id | null | undefined): id is string {
  return typeof id === 'string' && id.startsWith(TEMP_ID_PREFIX);
}

/** "offline_session_" + ms + "_" + up to five base-36 digits of `r` after "0.". */
export function temporarySessionId(nowMs: number, r: number): string {
  return TEMP_ID_PREFIX + nowMs + '_' + r.toString(36).slice(2, 7);
}

function hasValue(v: unknown): boolean {
  return v !== undefined && v !== null && v !== '';
}

/** A project that blurs its screenshots turns privacy mode on (never off). */
function privacyFor(project: Project): Partial<SessionState> {
  return project.blurScreenshots === true ? { isPrivacyMode: true } : {};
}

// ---------------------------------------------------------------------------

export class SessionController {
  private state: SessionState;
  private readonly listeners = new Set<() => void>();
  private readonly api: ApiClient;
  private readonly queue: SessionQueue;
  private readonly native: SessionNative;
  private readonly store: SessionStore;
  private readonly shell: ShellEvents | null;
  private readonly clock: Clock;
  private readonly timers: TimerProvider;
  private readonly network: Pick<NetworkIndication, 'onOnline'>;
  private readonly random: () => number;
  private readonly needsAcceptance: (user: UserProfile | null) => boolean;
  private readonly log: Pick<Console, 'log' | 'warn'>;

  /** The random timer's schedule; randomShotCheck updates it in place. */
  private readonly shotSchedule: ShotSchedule = { lastShotAt: 0, nextShotDelayMs: 0 };
  private tickCount = 0;
  private tickHandle: unknown = null;

  private flow: 'start' | 'stop' | null = null;
  private sendingStops: Promise<void> | null = null;
  /** The temporary id whose checkpoint the tick keeps writing; null when none. */
  private checkpointFor: string | null = null;
  private sessionStartMs = 0;

  private started = false;
  /** First captures still waiting for their 1.5 s; removed at teardown. */
  private readonly firstCaptures = new Set<unknown>();
  private teardown: Array<() => void> = [];
  private readonly inflight = new Set<Promise<unknown>>();

  constructor(deps: SessionControllerDeps) {
    this.api = deps.api;
    this.queue = deps.queue;
    this.native = deps.native;
    this.store = deps.store;
    this.shell = deps.shell ?? null;
    this.clock = deps.clock ?? systemClock;
    this.timers = deps.timers ?? systemTimerProvider;
    this.network = deps.network ?? systemNetwork;
    this.random = deps.random ?? Math.random;
    this.needsAcceptance = deps.requiresLegalAcceptance ?? requiresLegalAcceptance;
    this.log = deps.log ?? console;

    const storedTheme = this.store.getItem(THEME_KEY);
    const user = readStoredUser(this.store);
    this.state = {
      theme: storedTheme ? storedTheme : 'dark',
      currentUser: user,
      projects: [],
      selectedProject: null,
      selectedTask: null,
      entries: [],
      isTracking: false,
      elapsedSeconds: 0,
      notes: '',
      isBillable: true,
      activeEntryId: null,
      activeWindow: null,
      screenshotUrl: null,
      captureNotice: '',
      isPrivacyMode: false,
      metrics: ZERO_METRICS,
      startError: '',
      isSettingsOpen: false,
      isLoginOpen: false,
      // A stored user who has not accepted the current terms meets the prompt at once.
      isTermsOpen: user !== null && this.needsAcceptance(user),
      startAfterTerms: false,
      isBusy: false,
      isOfflineSession: false,
      pendingStopCount: readPendingStops(this.store).length,
      syncStatus: null,
    };
  }

  // ---- external store ----

  readonly subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  };

  readonly getState = (): SessionState => this.state;

  private set(patch: Partial<SessionState>): void {
    this.state = { ...this.state, ...patch };
    for (const l of [...this.listeners]) l();
  }

  // ---- current values and schedule (read at any moment, no redraw) ----

  getActiveEntryId(): Id | null {
    return this.state.activeEntryId;
  }
  getSelectedProject(): Project | null {
    return this.state.selectedProject;
  }
  getIsPrivacyMode(): boolean {
    return this.state.isPrivacyMode;
  }
  getLastShotAt(): number {
    return this.shotSchedule.lastShotAt;
  }
  getNextShotDelayMs(): number {
    return this.shotSchedule.nextShotDelayMs;
  }
  getTickCount(): number {
    return this.tickCount;
  }

  /** Resolves once every flow, tick, capture and upload started so far has ended. */
  async whenIdle(): Promise<void> {
    while (this.inflight.size > 0) await Promise.allSettled([...this.inflight]);
  }

  private track<T>(p: Promise<T>): Promise<T> {
    this.inflight.add(p);
    const done = () => this.inflight.delete(p);
    p.then(done, done);
    return p;
  }

  // ---- lifecycle ----

  /** Window start: listener, queue triggers, left-behind checkpoint, bootstrap. Runs once. */
  start(): Promise<void> {
    if (this.started) return Promise.resolve();
    this.started = true;
    void this.store.setItem(THEME_KEY, this.state.theme);
    this.registerNativeTrigger();
    this.teardown.push(this.network.onOnline(() => void this.track(this.retrySync())));
    const retry = this.timers.setInterval(() => void this.track(this.retrySync()), QUEUE_RETRY_MS);
    this.teardown.push(() => this.timers.clearInterval(retry));
    if (this.queue.subscribe) {
      this.teardown.push(this.queue.subscribe((syncStatus) => this.set({ syncStatus })));
    }
    return this.track(
      (async () => {
        await this.recoverCheckpoint();
        await this.bootstrap();
      })(),
    );
  }

  /** Window teardown: removes the tick, the timers and the listeners. Sends nothing. */
  dispose(): void {
    this.stopTick();
    for (const handle of this.firstCaptures) this.timers.clearTimeout(handle);
    this.firstCaptures.clear();
    for (const fn of this.teardown.splice(0)) {
      try {
        fn();
      } catch {
        // A failing unlisten must not keep the others registered.
      }
    }
    this.started = false;
  }

  private registerNativeTrigger(): void {
    if (!this.shell) return;
    let removed = false;
    let unlisten: (() => void) | null = null;
    this.teardown.push(() => {
      removed = true;
      unlisten?.();
    });
    this.shell
      .listen('screenshot_tick', () => this.onNativeScreenshotTick())
      .then((fn) => {
        if (removed) fn();
        else unlisten = fn;
      })
      .catch((err) => this.log.warn('Failed to listen to ' + SHELL_NAME + ' events:', err));
  }

  /** The native scheduler's screenshot_tick: capture for the current entry, if any. */
  onNativeScreenshotTick(): void {
    this.log.log('[Native Event] Received screenshot_tick from ' + NATIVE_SCHEDULER_NAME);
    const id = this.state.activeEntryId;
    if (id !== null) void this.track(captureScreenshot(this.pipeline, id, false));
  }

  // ---- bootstrap ----

  /** Start-up routine; also run after each successful sign-in. Never fails. */
  bootstrap(): Promise<void> {
    return this.track(this.runBootstrap());
  }

  private async runBootstrap(): Promise<void> {
    this.api.syncAuth();
    if (!this.store.getItem(KEY_TOKEN)) {
      this.set({ isLoginOpen: true });
      return;
    }
    try {
      const projects = await this.api.fetchProjects();
      if (!Array.isArray(projects)) throw new Error('The project list is missing from the reply');
      this.set({ projects });

      let active: ActiveTimeEntry | null = await this.api.getActiveTimer();
      if (active && hasPendingStop(this.store, active.id)) {
        // The user stopped this entry; its stop has not reached the service yet.
        await this.sendPendingStops();
        active = null;
      }
      if (active) await this.restore(active);
      else this.selectFirstProject(projects);

      const entries = await this.api.fetchRecentEntries();
      this.set({ entries: Array.isArray(entries) ? entries : [] });
    } catch (err) {
      this.log.warn('Start-up could not load the session:', err);
      this.set({ isLoginOpen: true });
    }
  }

  private async restore(active: ActiveTimeEntry): Promise<void> {
    const patch: Partial<SessionState> = {
      isTracking: true,
      activeEntryId: active.id,
      isOfflineSession: false,
      elapsedSeconds: typeof active.elapsedSeconds === 'number' ? active.elapsedSeconds : 0,
      notes: typeof active.notes === 'string' ? active.notes : '',
      isBillable: typeof active.isBillable === 'boolean' ? active.isBillable : true,
    };
    this.checkpointFor = null;
    if (active.project) Object.assign(patch, { selectedProject: active.project }, privacyFor(active.project));
    if (active.task) patch.selectedTask = active.task;
    this.set(patch);
    this.startTick();
    const mins = active.project?.screenshotIntervalMins;
    const seconds = (typeof mins === 'number' && mins !== 0 ? mins : 3) * 60;
    await this.native.startTimer(seconds);
  }

  private selectFirstProject(projects: Project[]): void {
    const first = projects[0];
    if (!first) return;
    const patch: Partial<SessionState> = { selectedProject: first, ...privacyFor(first) };
    if (Array.isArray(first.tasks) && first.tasks.length > 0) patch.selectedTask = first.tasks[0];
    this.set(patch);
  }

  // ---- start / stop ----

  /** The start/stop button. Ignored while a start or stop flow is under way. */
  toggleTimer(): Promise<void> {
    if (this.flow) return Promise.resolve();
    if (!this.state.currentUser) {
      this.set({ isLoginOpen: true });
      return Promise.resolve();
    }
    if (this.state.isTracking) return this.stopSession();
    if (this.needsAcceptance(this.state.currentUser)) {
      this.set({ startAfterTerms: true, isTermsOpen: true });
      return Promise.resolve();
    }
    return this.startSession();
  }

  /** Start flow. Does nothing while a flow runs or a session is already tracking. */
  startSession(): Promise<void> {
    if (this.flow || this.state.isTracking) return Promise.resolve();
    return this.runFlow('start', () => this.runStart());
  }

  /** Marks the flow (and isBusy) for as long as `body` runs. */
  private runFlow(flow: 'start' | 'stop', body: () => Promise<void>): Promise<void> {
    this.flow = flow;
    this.set({ isBusy: true });
    return this.track(
      body().finally(() => {
        this.flow = null;
        this.set({ isBusy: false });
      }),
    );
  }

  private async runStart(): Promise<void> {
    const project = this.state.selectedProject;
    const task = this.state.selectedTask;
    const interval = randomTimerIntervalMins(project);
    this.set({ startError: '' });

    this.sessionStartMs = this.clock.now();
    await this.native.startTimer(interval * 60);

    let result;
    try {
      result = await this.api.startTimer(project?.id, task?.id, this.state.notes || NOTES_START_DEFAULT);
    } catch (err) {
      await this.native.stopTimer();
      const text = err instanceof Error ? err.message : '';
      this.set({ startError: text || TEXT_START_FAILED });
      return;
    }

    let id: Id;
    if (result.offline === true) {
      id = temporarySessionId(this.clock.now(), this.random());
      this.log.log('[Offline Mode] Tracking initiated in offline mode with temp ID: ' + id);
    } else {
      const data = (result.data ?? {}) as { id?: Id; timeEntryId?: Id };
      const found = hasValue(data.id) ? data.id : hasValue(data.timeEntryId) ? data.timeEntryId : undefined;
      if (found === undefined) {
        await this.native.stopTimer();
        this.set({ startError: failureText(result, TEXT_NO_ENTRY) });
        return;
      }
      id = found;
    }

    this.shotSchedule.lastShotAt = this.clock.now();
    this.shotSchedule.nextShotDelayMs = drawShotDelayMs(interval, this.random());
    this.set({ activeEntryId: id, isTracking: true, isOfflineSession: isTemporaryId(id) });
    this.startTick();
    if (isTemporaryId(id)) {
      this.checkpointFor = id;
      await this.saveCheckpoint(id);
    }
    // The first capture is not cancelled by a stop within these 1.5 s.
    const sessionId = id;
    const handle = this.timers.setTimeout(() => {
      this.firstCaptures.delete(handle);
      void this.track(captureScreenshot(this.pipeline, sessionId, true));
    }, FIRST_CAPTURE_DELAY_MS);
    this.firstCaptures.add(handle);
  }

  /** Stop flow. Does nothing while a flow runs or nothing is tracking. */
  stopSession(): Promise<void> {
    if (this.flow || !this.state.isTracking) return Promise.resolve();
    return this.runFlow('stop', () => this.runStop());
  }

  private async runStop(): Promise<void> {
    const id = this.state.activeEntryId;
    // From here on the tick no longer rewrites the checkpoint of this session.
    this.checkpointFor = null;
    const native = Number(await this.native.stopTimer());
    const d = Number.isFinite(native) && native > 0 ? Math.floor(native) : 0;
    const endMs = this.clock.now();
    const startTime = isoUtc(endMs - d * 1000);
    const endTime = isoUtc(endMs);
    const notes = this.state.notes || NOTES_STOP_DEFAULT;
    const project = this.state.selectedProject;
    const task = this.state.selectedTask;

    if (isTemporaryId(id)) {
      try {
        await this.queue.queueSession(
          this.sessionRecord(id, project, task, startTime, endTime, d, notes, endMs),
        );
      } catch {
        // The queue logs its own failure line.
      }
      // Removed only after the session is queued: a crash in between leaves a
      // checkpoint that the next start finds already queued and drops.
      await this.guardStore(() => clearCheckpoint(this.store, id));
    } else if (id !== null) {
      await this.deliverStop({ timeEntryId: id, notes, queuedAt: endMs });
    }

    this.stopTick();
    const patch: Partial<SessionState> = { isTracking: false, activeEntryId: null, isOfflineSession: false };
    if (d > 0) {
      const entry: TimeEntry = {
        id: 'entry-' + endMs,
        startTime,
        endTime,
        durationSeconds: d,
        isBillable: this.state.isBillable,
        notes,
      };
      if (project) entry.project = { name: project.name };
      if (task) entry.task = { name: task.name };
      patch.entries = [entry, ...this.state.entries];
    }
    patch.elapsedSeconds = 0;
    this.set(patch);

    if (this.queue.isOnline()) {
      void this.track(this.queue.flush(this.api).catch(() => undefined));
      // The end of a session is a flush trigger for older stops too.
      if (readPendingStops(this.store).length > 0) void this.track(this.sendPendingStops());
    }
  }

  private sessionRecord(
    tempId: string,
    project: Project | null,
    task: Task | null,
    startTime: string,
    endTime: string,
    durationSeconds: number,
    notes: string,
    queuedAt: number,
  ): QueuedSession {
    // Fields without a value are left out of the stored record.
    return {
      tempId,
      ...(project && hasValue(project.id) ? { projectId: project.id } : {}),
      ...(task && hasValue(task.id) ? { taskId: task.id } : {}),
      startTime,
      endTime,
      durationSeconds,
      notes,
      isBillable: this.state.isBillable,
      queuedAt,
    };
  }

  // ---- pending stops ----

  /**
   * Writes the stop to LocalStore, sends it, and removes it once the service
   * has answered (any status below 500). Returns true when it went out.
   */
  private async deliverStop(stop: PendingStop): Promise<boolean> {
    await this.guardStore(() => addPendingStop(this.store, stop));
    this.set({ pendingStopCount: readPendingStops(this.store).length });
    const delivered = await this.sendStop(stop);
    if (delivered) await this.guardStore(() => removePendingStop(this.store, stop.timeEntryId));
    this.set({ pendingStopCount: readPendingStops(this.store).length });
    return delivered;
  }

  /** One POST "/time/stop"; true when the service answered below 500. */
  private async sendStop(stop: PendingStop): Promise<boolean> {
    // Sent through the client's transport (not stopTimer) because the status
    // decides whether the stop must be kept: stopTimer hides it.
    const api = this.api;
    const reply = await api.send('POST', '/time/stop', api.getHeaders(), {
      notes: stop.notes,
      timeEntryId: stop.timeEntryId,
    });
    if (reply.kind === 'transport') {
      this.log.warn('[Offline Mode] Timer stopped locally:', reply.error);
      return false;
    }
    if (reply.status >= 500) {
      this.log.warn('[Offline Mode] Timer stopped locally:', new Error('Service answered ' + reply.status));
      return false;
    }
    return true;
  }

  /** Sends every pending stop once, in order; overlapping calls share one pass. */
  private sendPendingStops(): Promise<void> {
    if (this.sendingStops) return this.sendingStops;
    const pass = (async () => {
      for (const stop of readPendingStops(this.store)) {
        if (await this.sendStop(stop)) await this.guardStore(() => removePendingStop(this.store, stop.timeEntryId));
      }
      this.set({ pendingStopCount: readPendingStops(this.store).length });
    })().finally(() => {
      this.sendingStops = null;
    });
    this.sendingStops = pass;
    return pass;
  }

  /** The queue triggers (went-online and the 15 s timer): pending stops, then the queue. */
  async retrySync(): Promise<void> {
    try {
      if (!this.queue.isOnline()) return;
      if (readPendingStops(this.store).length > 0) await this.sendPendingStops();
      if (this.queue.getPendingCount() > 0) void this.track(this.queue.flush(this.api).catch(() => undefined));
    } catch (err) {
      this.log.warn('[Offline Sync] Retry failed:', err);
    }
  }

  // ---- offline checkpoint ----

  private async saveCheckpoint(tempId: string): Promise<void> {
    if (this.checkpointFor !== tempId) return;
    const now = this.clock.now();
    const durationSeconds = Math.max(0, Math.floor((now - this.sessionStartMs) / 1000));
    const record = this.sessionRecord(
      tempId,
      this.state.selectedProject,
      this.state.selectedTask,
      isoUtc(now - durationSeconds * 1000),
      isoUtc(now),
      durationSeconds,
      this.state.notes || NOTES_STOP_DEFAULT,
      now,
    );
    await this.guardStore(() => writeCheckpoint(this.store, record));
  }

  /** Queues an offline session left behind by a tracker that ended without a stop. */
  private async recoverCheckpoint(): Promise<void> {
    const checkpoint = readCheckpoint(this.store);
    if (!checkpoint) return;
    try {
      const queued = this.queue.getQueuedSessions();
      if (!queued.some((s) => s.tempId === checkpoint.tempId)) {
        this.log.log('[Offline Sync] Recovered offline work session (' + checkpoint.tempId + ') left running.');
        await this.queue.queueSession({ ...checkpoint, queuedAt: this.clock.now() });
      }
      await clearCheckpoint(this.store, checkpoint.tempId);
    } catch (err) {
      this.log.warn('[Offline Sync] Could not recover the offline work session:', err);
    }
  }

  private async guardStore(fn: () => Promise<void>): Promise<void> {
    try {
      await fn();
    } catch (err) {
      this.log.warn('[Offline Sync] Could not write the session record:', err);
    }
  }

  // ---- tick ----

  private startTick(): void {
    if (this.tickHandle !== null) return;
    this.tickCount = 0;
    this.shotSchedule.lastShotAt = this.clock.now();
    this.tickHandle = this.timers.setInterval(() => void this.track(this.tick()), TICK_MS);
  }

  private stopTick(): void {
    if (this.tickHandle === null) return;
    this.timers.clearInterval(this.tickHandle);
    this.tickHandle = null;
  }

  private async tick(): Promise<void> {
    this.tickCount += 1;
    const n = this.tickCount;
    this.set({ elapsedSeconds: this.state.elapsedSeconds + 1 });

    const heartbeatId = this.state.activeEntryId;
    if (n % 10 === 0 && heartbeatId !== null) {
      void this.track(this.api.sendHeartbeat(heartbeatId).catch(() => undefined));
    }
    if (n % CHECKPOINT_EVERY_TICKS === 0 && this.checkpointFor !== null) {
      void this.track(this.saveCheckpoint(this.checkpointFor));
    }

    try {
      const metrics = await this.native.getTrackerMetrics();
      if (metrics) this.set({ metrics });
    } catch {
      // Metrics fail silently; the window keeps the last values.
    }

    if (n % 5 === 0) {
      try {
        const app = await this.native.getActiveApp();
        this.set({ activeWindow: app });
        const id = this.state.activeEntryId;
        if (id !== null && app && app.app_name) {
          await sampleActivity(this.sampling, id, app);
        }
      } catch {
        // Foreground-application polls fail silently.
      }
    }

    const shotId = randomShotCheck(
      this.shotSchedule,
      this.state.selectedProject,
      this.state.activeEntryId,
      this.clock.now(),
      this.random,
      this.log,
    );
    if (shotId !== null) void this.track(captureScreenshot(this.pipeline, shotId, false));
  }

  // ---- handlers for the screens ----

  /** The picker: project and task; turns privacy mode on for a project that blurs. */
  selectProject(project: Project, task: Task | null): void {
    this.set({ selectedProject: project, selectedTask: task ?? null, ...privacyFor(project) });
  }

  setNotes(notes: string): void {
    this.set({ notes });
  }

  setBillable(isBillable: boolean): void {
    this.set({ isBillable });
  }

  setPrivacyMode(isPrivacyMode: boolean): void {
    this.set({ isPrivacyMode });
  }

  /** The "Snapshot" button: a forced capture for the running entry, or a preview only when idle. */
  onManualCapture(): Promise<void> {
    return this.track(captureScreenshot(this.pipeline, this.state.activeEntryId, true));
  }

  openSettings(): void {
    this.set({ isSettingsOpen: true });
  }

  closeSettings(): void {
    this.set({ isSettingsOpen: false });
  }

  setTheme(theme: Theme): void {
    this.set({ theme });
    void Promise.resolve(this.store.setItem(THEME_KEY, theme)).catch(() => undefined);
  }

  toggleTheme(): void {
    this.setTheme(this.state.theme === 'dark' ? 'light' : 'dark');
  }

  // ---- hooks for sign-in and legal acceptance ----

  /** Sets the user; a user who must still accept the terms gets the prompt. */
  setCurrentUser(user: UserProfile | null): void {
    const patch: Partial<SessionState> = { currentUser: user };
    if (user && this.needsAcceptance(user)) patch.isTermsOpen = true;
    this.set(patch);
  }

  setLoginOpen(isLoginOpen: boolean): void {
    this.set({ isLoginOpen });
  }

  setTermsOpen(isTermsOpen: boolean): void {
    this.set({ isTermsOpen });
  }

  setStartAfterTerms(startAfterTerms: boolean): void {
    this.set({ startAfterTerms });
  }

  /**
   * The sign-in form's submit: on success the keys are stored, setAuth is
   * called and sign-in completion runs; the outcome carries the error text
   * for the form otherwise. The form shows its own busy mark meanwhile.
   */
  async signIn(email: string, password: string): Promise<SignInOutcome> {
    const outcome = await signInWithPassword({ api: this.api, store: this.store }, email, password);
    if (outcome.ok) await this.completeSignIn(outcome.result);
    return outcome;
  }

  /**
   * Sign-in completion (password or Google): stores and sets the user,
   * closes the sign-in form, runs the bootstrap again, and opens the terms
   * prompt when needed. The caller has stored the keys and called setAuth.
   */
  async completeSignIn(result: SignInResult): Promise<void> {
    await storeUser(this.store, result.user);
    this.setCurrentUser(result.user);
    this.set({ isLoginOpen: false });
    await this.bootstrap();
    if (this.needsAcceptance(result.user)) this.set({ startAfterTerms: false, isTermsOpen: true });
  }

  /**
   * "Agree and continue": saves the acceptance; on success the new user is
   * set, the prompt closes and a start press that waited for it runs the
   * start flow. On failure the prompt stays and the outcome has its text.
   */
  async acceptTerms(): Promise<AcceptanceOutcome> {
    const outcome = await acceptLegalTerms(this.api, this.store, this.state.currentUser, this.clock);
    if (outcome.ok) {
      const resume = this.state.startAfterTerms;
      this.set({ currentUser: outcome.user, isTermsOpen: false, startAfterTerms: false });
      if (resume) await this.startSession();
    }
    return outcome;
  }

  /** "Not now" on the terms prompt. */
  declineTerms(): void {
    this.set({ isTermsOpen: false, startAfterTerms: false });
  }

  /** Sign-out: removes the stored credentials and opens the sign-in form. A running session goes on. */
  async signOut(): Promise<void> {
    try {
      await removeSignIn(this.store);
    } catch (err) {
      this.log.warn('Sign-out could not remove the stored credentials:', err);
    }
    this.set({
      currentUser: null,
      isSettingsOpen: false,
      isTermsOpen: false,
      startAfterTerms: false,
      isLoginOpen: true,
    });
  }

  // ---- the pipeline's and the sampling's view of this controller ----

  private readonly pipeline: PipelineHost = {
    activeEntryId: () => this.state.activeEntryId,
    selectedProject: () => this.state.selectedProject,
    isPrivacyMode: () => this.state.isPrivacyMode,
    setScreenshotUrl: (url) => this.set({ screenshotUrl: url }),
    setScreenshotsNotAllowed: () => {
      if (this.state.captureNotice !== SCREENSHOTS_NOT_ALLOWED) this.set({ captureNotice: SCREENSHOTS_NOT_ALLOWED });
    },
    now: () => this.clock.now(),
    native: {
      takeScreenshot: (blur) => this.native.takeScreenshot(blur),
      snapshotInterval: () => this.native.snapshotInterval(),
      getTrackerMetrics: () => this.native.getTrackerMetrics(),
    },
    api: { logScreenshot: (...args) => this.api.logScreenshot(...args) },
    queue: { queueScreenshot: (shot) => this.queue.queueScreenshot(shot) },
    log: {
      log: (...args: unknown[]) => this.log.log(...args),
      warn: (...args: unknown[]) => this.log.warn(...args),
    },
  };

  private readonly sampling = {
    logActivities: (id: Id, activities: Parameters<ApiClient['logActivities']>[1]) =>
      this.api.logActivities(id, activities),
    queueActivity: (batch: QueuedActivityBatch) => this.queue.queueActivity(batch),
    now: () => this.clock.now(),
  };
}

/**
 * The window's one controller over the app's shared service objects. `shell`
 * is the shell's event channel when the page runs inside the tracker's shell,
 * else null (then no native screenshot trigger is registered).
 */
export function createSessionController(services: Services, shell: ShellEvents | null): SessionController {
  return new SessionController({
    api: services.api,
    queue: services.queue,
    native: services.native,
    store: services.store,
    shell,
    clock: services.clock,
    network: services.network,
  });
}
