// The tracking session: start, stop, the restore of an entry the service
// still has open, and the 1-second tick (heartbeat, metrics, foreground
// application, activity samples, the random screenshot check, the offline
// checkpoint).
//
// Rules that keep the service's records right:
// - A press of start/stop while a start or stop flow is under way is ignored
//   (`isBusy`), so two overlapping start flows can never open two entries.
// - A start whose reply never came asks GET "/time/active": an entry the
//   service opened meanwhile is adopted (the session runs online under its
//   id); otherwise the session runs offline under a temporary id.
// - A session under a temporary id sends nothing under that id: its samples
//   and screenshots go straight into the queue (sent under the service id once
//   its manual entry exists), and it sends no heartbeats.
// - `stopRunningSession` is the one normal stop: the native timer stops, the
//   session is queued (offline) or its stop stored in the stop outbox
//   (online), and the window goes Idle as soon as that record is stored; the
//   stop is sent afterwards. Heartbeats end with the local stop.
// - A running offline session is checkpointed at its start and every 5 s; the
//   checkpoint is removed only once the queued session is stored.
// - The session's records carry the account it was started under, even when
//   another account signs in while it runs.

import { PreviewSlot, requestedPreviewWidth } from './previewImage';
import { sameRecord } from './records';
import type { ApiClient } from '../service/apiClient';
import type { Checkpoints } from '../service/checkpoints';
import type { OfflineQueue } from '../service/offlineQueue';
import { ownedBy as ownedByOwner, type Owner, type StoredRecord } from '../service/recordStore';
import type { StopOutbox } from '../service/stopOutbox';
import type { Clock } from '../service/environment';
import type {
  ActiveAppInfo,
  ActiveTimeEntry,
  Id,
  Project,
  QueuedSession,
  ScreenshotResult,
  Task,
  TimeEntry,
  TrackerMetrics,
} from '../service/types';
import { isoUtc } from '../service/types';
import { failureText } from '../service/apiClient';
import { SCREENSHOTS_NOT_ALLOWED } from '../service/nativeBridge';
import { sampleActivity, type SamplingDeps } from './activitySampling';
import { startTicker } from './sessionTicker';
import { readSleepEvent } from './sleepPause';
import {
  captureFailedNotice,
  captureScreenshot,
  drawShotDelayMs,
  randomShotCheck,
  randomTimerIntervalMins,
  type PipelineHost,
  type ShotSchedule,
} from './screenshotPipeline';
import {
  CHECKPOINT_EVERY_TICKS,
  FIRST_CAPTURE_DELAY_MS,
  NOTES_START_DEFAULT,
  NOTES_STOP_DEFAULT,
  TEXT_NATIVE_START_FAILED,
  TEXT_NO_ENTRY,
  TEXT_START_FAILED,
  TICK_MS,
  hasValue,
  isTemporaryId,
  privacyFor,
  sameId,
  signedOutScreen,
  temporarySessionId,
  type SessionState,
  type StateStore,
} from './sessionState';

/**
 * The native commands the window uses (NativeBridge). Only startTimer can
 * fail (inside the shell); stopTimer gives null when the native duration is
 * not known.
 */
export interface SessionNative {
  startTimer(intervalSeconds: number): Promise<unknown>;
  stopTimer(): Promise<number | null>;
  getTrackerMetrics(): Promise<TrackerMetrics>;
  getActiveApp(): Promise<ActiveAppInfo>;
  snapshotInterval(): Promise<[number, number] | number[]>;
  /** With a preview width (device pixels) the result carries a native preview too. */
  takeScreenshot(shouldBlur: boolean, previewWidth?: number): Promise<ScreenshotResult>;
  /** Tells the native sleep watch that the session is ended for the coming sleep. */
  sleepReady(): Promise<void>;
  /** Tells the native side that the session is ended for the coming close. */
  closeReady(): Promise<void>;
}

/** Timers, read through a provider so tests can replace them. */
export interface TimerProvider {
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  setInterval(fn: () => void, ms: number): unknown;
  clearInterval(handle: unknown): void;
}

export interface TrackingDeps {
  state: StateStore;
  api: ApiClient;
  queue: OfflineQueue;
  stops: StopOutbox;
  checkpoints: Checkpoints;
  native: SessionNative;
  clock: Clock;
  timers: TimerProvider;
  random: () => number;
  log: Pick<Console, 'log' | 'warn'>;
  /** The signed-in account, or null. */
  account: () => Owner | null;
  /** Registers a promise with the controller's idle tracking. */
  track<T>(p: Promise<T>): Promise<T>;
  /** Called after the pending stops changed. */
  onStopsChanged(): void;
}

/**
 * How long the stop before a sleep may take to reach the service before the
 * system is let go (the native watch itself waits at most 3 s).
 */
export const SLEEP_SEND_MS = 2_500;

/**
 * The same before the program ends (the native side waits at most 3 s for
 * close_ready, then ends all the same).
 */
export const CLOSE_SEND_MS = 2_500;

export class TrackingSession {
  /** The random timer's schedule; randomShotCheck updates it in place. */
  readonly shotSchedule: ShotSchedule = { lastShotAt: 0, nextShotDelayMs: 0 };
  tickCount = 0;
  /** Stops the running tick; null when none runs. */
  private tickHandle: (() => void) | null = null;
  /** The sending of the last stop, while it runs. */
  private stopSending: Promise<unknown> | null = null;
  /** When the coming sleep ended the running session (ms since the epoch); null otherwise. */
  private sleptFrom: number | null = null;
  /** A sleep announced whose handling still waits for a flow to end. */
  private sleepPending: { at: number; wokeAt: number | null } | null = null;
  /** What the session that a sleep ended ran with, for "Resume". */
  private resumeWith: Pick<SessionState, 'selectedProject' | 'selectedTask' | 'notes' | 'isBillable'> | null = null;
  private flow: 'start' | 'stop' | null = null;
  /** Settles when the running flow has ended. */
  private flowDone: Promise<void> = Promise.resolve();
  /** The temporary id whose checkpoint the tick keeps writing; null when none. */
  private checkpointFor: string | null = null;
  private sessionStartMs = 0;
  /** The account the running session was started (or restored) under. */
  private sessionOwner: Owner | null = null;
  /** The client of that account: every request of the session carries its credentials. */
  private sessionApi: ApiClient | null = null;
  /** The running offline session's start may have opened an entry on the service (no reply, no look-up). */
  private startUnconfirmed = false;
  /** The native timer's seconds of the running session, as the last tick read them. */
  private nativeElapsed = 0;
  /**
   * Sessions that ended in this run, by entry id: the account and client
   * their late records (a capture still under way at the stop) go with.
   * `discarded` marks an offline session of no time, which is never queued:
   * its late records are dropped.
   */
  private readonly ended = new Map<string, { owner: Owner | null; api: ApiClient | null; discarded: boolean }>();
  /** First captures still waiting for their 1.5 s; removed at teardown. */
  private readonly firstCaptures = new Set<unknown>();

  private readonly preview = new PreviewSlot((url) => this.d.state.set({ screenshotUrl: url }));
  /** Changes when the screen is cleared at sign-out: a tick begun before writes nothing after it. */
  private screenEpoch = 0;

  constructor(private readonly d: TrackingDeps) {}

  private get s(): SessionState {
    return this.d.state.getState();
  }

  get isFlowRunning(): boolean {
    return this.flow !== null;
  }

  /** Start flow. Does nothing while a flow runs or a session is already tracking. */
  startSession(): Promise<void> {
    if (this.flow || this.s.isTracking) return Promise.resolve();
    return this.runFlow('start', () => this.runStart());
  }

  /** Stop flow. Does nothing while a flow runs or nothing is tracking. */
  stopSession(): Promise<void> {
    if (this.flow || !this.s.isTracking) return Promise.resolve();
    return this.runFlow('stop', () => this.stopRunningSession());
  }

  /**
   * Sign-out's first step: waits for a start or stop under way, then stops a
   * running session as the Stop button does. Resolves once its record is stored.
   */
  async stopForSignOut(): Promise<void> {
    while (this.flow) await this.flowDone;
    if (this.s.isTracking) await this.runFlow('stop', () => this.stopRunningSession());
  }

  /** Marks the flow (and isBusy) for as long as `body` runs. */
  private runFlow(flow: 'start' | 'stop', body: () => Promise<void>): Promise<void> {
    this.flow = flow;
    this.d.state.set({ isBusy: true });
    const done = this.d.track(
      body().finally(() => {
        this.flow = null;
        this.d.state.set({ isBusy: false });
      }),
    );
    this.flowDone = done.catch(() => undefined);
    return done;
  }

  private async runStart(): Promise<void> {
    const { native, clock, random, log, state, stops } = this.d;
    const project = this.s.selectedProject;
    const task = this.s.selectedTask;
    const interval = randomTimerIntervalMins(project);
    // The foreground application is shown anew from the session's first poll on.
    state.set({ startError: '', sleepPause: null, activeWindow: null });
    // The session's start is the wall time of the press; its length is the native timer's.
    const pressedAt = clock.now();
    const api = this.d.api.bound() ?? this.d.api;

    // A pending stop of this account goes first: until it arrives the
    // service still has the old entry open, so the start would be refused,
    // or a lost start reply would find the old entry and take it for its own.
    if (stops.count() > 0) {
      await stops.sendAll();
      this.d.onStopsChanged();
    }

    this.sessionStartMs = pressedAt;
    this.nativeElapsed = 0;
    try {
      await native.startTimer(interval * 60);
    } catch (err) {
      // Without the native timer there is no duration, no counts and no
      // screenshots: nothing is opened on the service.
      log.warn('[Native Tracker] The native timer did not start:', err);
      state.set({ startError: TEXT_NATIVE_START_FAILED });
      return;
    }

    let result;
    try {
      result = await api.startTimer(project?.id, task?.id, this.s.notes || NOTES_START_DEFAULT, this.s.isBillable);
    } catch (err) {
      await native.stopTimer();
      const text = err instanceof Error ? err.message : '';
      state.set({ startError: text || TEXT_START_FAILED });
      return;
    }

    let id: Id;
    let startUnconfirmed = false;
    if (result.offline === true) {
      // No reply: the service may have opened the entry all the same.
      const check = await api.checkActiveTimer();
      if (check.ok && check.value && hasValue(check.value.id) && !stops.has(check.value.id)) {
        id = check.value.id;
        log.log('[Offline Sync] Adopted time entry ' + id + ' that the service opened although its reply was lost.');
      } else {
        id = temporarySessionId(clock.now(), random());
        // Without an answer to the look-up the entry may be open all the same: checked again before the session is sent.
        startUnconfirmed = !check.ok;
        log.log('[Offline Mode] Tracking initiated in offline mode with temp ID: ' + id);
      }
    } else {
      const data = (result.data ?? {}) as { id?: Id; timeEntryId?: Id };
      const found = hasValue(data.id) ? data.id : hasValue(data.timeEntryId) ? data.timeEntryId : undefined;
      if (found === undefined) {
        await native.stopTimer();
        state.set({ startError: failureText(result, TEXT_NO_ENTRY) });
        return;
      }
      id = found;
    }

    this.sessionOwner = this.d.account();
    this.sessionApi = api;
    this.startUnconfirmed = startUnconfirmed;
    this.shotSchedule.lastShotAt = clock.now();
    this.shotSchedule.nextShotDelayMs = drawShotDelayMs(interval, random());
    state.set({ activeEntryId: id, isTracking: true, isOfflineSession: isTemporaryId(id) });
    this.startTick();
    if (isTemporaryId(id)) {
      this.checkpointFor = id;
      await this.saveCheckpoint(id);
    }
    // The first capture is not cancelled by a stop within these 1.5 s.
    const sessionId = id;
    const handle = this.d.timers.setTimeout(() => {
      this.firstCaptures.delete(handle);
      void this.d.track(captureScreenshot(this.pipeline, sessionId, true));
    }, FIRST_CAPTURE_DELAY_MS);
    this.firstCaptures.add(handle);
  }

  /**
   * The normal stop of the running session (also used before a restore
   * replaces it). Idle once the session's record is stored; the stop of a
   * service entry is sent afterwards. Does nothing when nothing runs.
   */
  async stopRunningSession(afterSleep?: { endMs: number }): Promise<void> {
    if (!this.s.isTracking) return;
    const { native, clock, queue, stops, checkpoints, state } = this.d;
    const id = this.s.activeEntryId;
    const owner = this.sessionOwner ?? this.d.account();
    const ownerFields = owner ? { userId: owner.userId, orgId: owner.orgId } : {};
    // From here on the tick no longer rewrites the checkpoint of this session.
    this.checkpointFor = null;
    const answer = await native.stopTimer();
    // No native answer: the window's own clock measured the session since its start.
    const nativeSeconds = answer === null ? (clock.now() - this.sessionStartMs) / 1000 : Number(answer);
    let d = Number.isFinite(nativeSeconds) && nativeSeconds > 0 ? Math.floor(nativeSeconds) : 0;
    // The entry starts at the press and lasts what the native timer counted
    // (a monotonic clock: a wall clock set by hand does not change it), so it
    // ends at start + length. A session found asleep only after the wake ends
    // where the sleep began at the latest.
    const startMs = this.sessionStartMs || clock.now() - d * 1000;
    let endMs = startMs + d * 1000;
    if (afterSleep && endMs > afterSleep.endMs) {
      endMs = Math.max(startMs, afterSleep.endMs);
      d = Math.floor((endMs - startMs) / 1000);
    }
    const startTime = isoUtc(startMs);
    const endTime = isoUtc(endMs);
    const notes = this.s.notes || NOTES_STOP_DEFAULT;
    const project = this.s.selectedProject;
    const task = this.s.selectedTask;

    let sendStop = false;
    if (isTemporaryId(id) && d === 0) {
      // No time to report: the service refuses an entry that ends where it starts.
      await checkpoints.remove(id);
    } else if (isTemporaryId(id)) {
      const record = {
        ...this.sessionRecord(id, project, task, startTime, endTime, d, notes, endMs),
        ...ownerFields,
        ...(this.startUnconfirmed ? { startUnconfirmed: true } : {}),
      };
      if (await queue.queueSession(record)) {
        await checkpoints.remove(id);
      } else {
        // The checkpoint stays (with the final times if it can be written) and is queued at the next start.
        await checkpoints.write(record);
      }
    } else if (id !== null) {
      await stops.add({ timeEntryId: id, notes, queuedAt: endMs, ...ownerFields });
      sendStop = true;
    }

    this.stopTick();
    if (id !== null) {
      this.ended.set(String(id), { owner, api: this.sessionApi, discarded: isTemporaryId(id) && d === 0 });
      if (isTemporaryId(id) && d === 0) await queue.dropRecordsOf(id, owner);
    }
    this.sessionOwner = null;
    this.sessionApi = null;
    this.startUnconfirmed = false;
    this.sessionStartMs = 0;
    const patch: Partial<SessionState> = { isTracking: false, activeEntryId: null, isOfflineSession: false };
    const rest = this.s.entries.filter((e) => !sameId(e.id, id));
    if (d > 0) {
      const entry: TimeEntry = {
        id: 'entry-' + endMs,
        startTime,
        endTime,
        durationSeconds: d,
        isBillable: this.s.isBillable,
        notes,
      };
      if (project) entry.project = { name: project.name };
      if (task) entry.task = { name: task.name };
      if (afterSleep) entry.endedAfterSleep = true;
      patch.entries = [entry, ...rest];
    } else {
      patch.entries = rest;
    }
    patch.elapsedSeconds = 0;
    state.set(patch);
    this.d.onStopsChanged();

    if (sendStop) {
      const sending = stops.sendAll().then(() => this.d.onStopsChanged());
      this.stopSending = sending;
      void this.d.track(sending.finally(() => {
        if (this.stopSending === sending) this.stopSending = null;
      }));
    }
    if (queue.isOnline()) void this.d.track(queue.flush(this.d.api).catch(() => undefined));
  }

  /**
   * Bootstrap restore of an entry the service still has open. A different
   * session running in this window is stopped first the normal way (an
   * offline one is queued), so it is never dropped.
   */
  async restore(active: ActiveTimeEntry): Promise<void> {
    if (this.s.isTracking && !sameId(this.s.activeEntryId, active.id)) await this.stopRunningSession();
    const patch: Partial<SessionState> = {
      isTracking: true,
      activeEntryId: active.id,
      isOfflineSession: false,
      elapsedSeconds: typeof active.elapsedSeconds === 'number' ? active.elapsedSeconds : 0,
      notes: typeof active.notes === 'string' ? active.notes : '',
      isBillable: typeof active.isBillable === 'boolean' ? active.isBillable : true,
      entries: this.s.entries.filter((e) => !sameId(e.id, active.id)),
    };
    this.checkpointFor = null;
    this.sessionOwner = this.d.account();
    this.sessionApi = this.d.api.bound() ?? this.d.api;
    this.startUnconfirmed = false;
    this.sessionStartMs = this.d.clock.now() - (typeof active.elapsedSeconds === 'number' ? active.elapsedSeconds : 0) * 1000;
    if (active.project) Object.assign(patch, { selectedProject: active.project }, privacyFor(active.project));
    if (active.task) patch.selectedTask = active.task;
    this.d.state.set(patch);
    this.startTick();
    const mins = active.project?.screenshotIntervalMins;
    const seconds = (typeof mins === 'number' && mins !== 0 ? mins : 3) * 60;
    try {
      await this.d.native.startTimer(seconds);
    } catch (err) {
      // The entry stays open on the service and in the window; its stop closes it.
      this.d.log.warn('[Native Tracker] The native timer did not start for the restored session:', err);
    }
  }

  /**
   * Offline sessions whose start got no reply and whose look-up failed too
   * may have an open entry on the service. Before anything of them is sent,
   * "/time/active" is asked again (with their account's credentials): an
   * open entry is the session's; the running session adopts it (its records
   * go under that id from now on), an ended one has it stopped instead of a
   * manual entry made beside it. No open entry: the start never arrived.
   */
  async reconcileStarts(): Promise<void> {
    const { queue, stops, checkpoints, state, log } = this.d;
    const owner = this.d.account();
    if (!owner) return;
    const runningId = this.s.activeEntryId;
    const running =
      this.s.isTracking &&
      this.startUnconfirmed &&
      isTemporaryId(runningId) &&
      !!this.sessionOwner &&
      this.sessionOwner.userId === owner.userId &&
      this.sessionOwner.orgId === owner.orgId;
    const queued = queue.getQueuedSessions().some((s) => s.startUnconfirmed === true && ownedByOwner(s as StoredRecord, owner));
    if (!running && !queued) return;
    const api = (running ? this.sessionApi : null) ?? this.d.api.bound();
    if (!api) return;
    const check = await api.checkActiveTimer();
    if (!check.ok) return;
    const entry = check.value;
    if (!entry || !hasValue(entry.id) || stops.has(entry.id)) {
      if (running && sameId(this.s.activeEntryId, runningId)) {
        this.startUnconfirmed = false;
        await this.saveCheckpoint(runningId);
      }
      await queue.clearUnconfirmedStarts(owner);
      return;
    }
    if (running && sameId(this.s.activeEntryId, runningId) && this.s.isTracking) {
      if (!(await queue.mapTemporaryId(runningId, entry.id, owner))) return;
      this.startUnconfirmed = false;
      this.checkpointFor = null;
      state.set({ activeEntryId: entry.id, isOfflineSession: false });
      await checkpoints.remove(runningId);
      log.log('[Offline Sync] Adopted time entry ' + entry.id + ' for session (' + runningId + '), whose start was not answered.');
      return;
    }
    await this.stopOrphan(entry, owner);
  }

  /** An open entry that a queued session's unanswered start made: stopped, never billed beside a manual entry. */
  async stopOrphan(entry: ActiveTimeEntry, owner: Owner): Promise<boolean> {
    const session = await this.d.queue.claimOpenEntry(entry, owner);
    if (!session) return false;
    await this.d.stops.add({ timeEntryId: entry.id, notes: session.notes, queuedAt: this.d.clock.now(), userId: owner.userId, orgId: owner.orgId });
    this.d.onStopsChanged();
    await this.d.stops.sendAll();
    this.d.onStopsChanged();
    return true;
  }

  /** Queues the offline sessions that a killed tracker left running (not the one running now). */
  recoverCheckpoints(): Promise<boolean> {
    const running = isTemporaryId(this.s.activeEntryId) ? this.s.activeEntryId : null;
    return this.d.checkpoints.recover(this.d.queue, running, this.d.clock.now());
  }

  /** The recent entries as the window lists them: without the running entry. */
  withoutRunning(entries: TimeEntry[]): TimeEntry[] {
    const id = this.s.isTracking ? this.s.activeEntryId : null;
    return id === null ? entries : entries.filter((e) => !sameId(e.id, id));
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
      isBillable: this.s.isBillable,
      queuedAt,
    };
  }

  private async saveCheckpoint(tempId: string): Promise<void> {
    if (this.checkpointFor !== tempId) return;
    const now = this.d.clock.now();
    // The native timer's count, not the wall clock's: a clock set back or
    // forward by hand must not change what the session is worth.
    const durationSeconds = Math.max(0, Math.floor(this.nativeElapsed));
    const owner = this.sessionOwner;
    const record = {
      ...this.sessionRecord(
        tempId,
        this.s.selectedProject,
        this.s.selectedTask,
        isoUtc(this.sessionStartMs),
        isoUtc(this.sessionStartMs + durationSeconds * 1000),
        durationSeconds,
        this.s.notes || NOTES_STOP_DEFAULT,
        now,
      ),
      ...(owner ? { userId: owner.userId, orgId: owner.orgId } : {}),
      ...(this.startUnconfirmed ? { startUnconfirmed: true } : {}),
    };
    // A stop may have removed it while this write waited: only the tick's own session is written.
    if (this.checkpointFor === tempId) await this.d.checkpoints.write(record);
  }

  // ---- tick ----

  private startTick(): void {
    if (this.tickHandle !== null) return;
    this.tickCount = 0;
    this.shotSchedule.lastShotAt = this.d.clock.now();
    this.tickHandle = startTicker(() => void this.d.track(this.tick()), this.d.clock, this.d.timers, TICK_MS);
  }

  private stopTick(): void {
    if (this.tickHandle === null) return;
    this.tickHandle();
    this.tickHandle = null;
  }

  // ---- sleep ----

  /**
   * The native sleep watch's `system_sleep`. Before a sleep: the running
   * session is stopped the normal way (stored first, sent at once) and the
   * watch is told it may let the system sleep once the stop has been
   * answered, or has failed, or after SLEEP_SEND_MS. After a wake: the
   * paused line; a session still running (the watch found the sleep only
   * afterwards) is stopped now, ending where the sleep began. Nothing is
   * started again.
   */
  async onSystemSleep(payload: unknown): Promise<void> {
    const event = readSleepEvent(payload);
    if (event === null) return;
    if (event.sleeping) {
      // Announced while a start or stop is on its way: acted on as soon as
      // that flow ends, with the moment of the announcement as the sleep's
      // start; a wake that comes meanwhile is noted for the pause line.
      const sleep = { at: this.d.clock.now(), wokeAt: null as number | null };
      this.sleepPending = sleep;
      try {
        while (this.flow) await this.flowDone;
        if (this.s.isTracking) {
          this.sleptFrom = sleep.at;
          this.resumeWith = this.sessionSettings();
          await this.runFlow('stop', () => this.stopRunningSession(sleep.wokeAt !== null ? { endMs: sleep.at } : undefined));
        }
        // The stop (ours, or the one of the flow that just ended) may reach the service first.
        if (this.stopSending && sleep.wokeAt === null) await Promise.race([this.stopSending, this.wait(SLEEP_SEND_MS)]);
        if (sleep.wokeAt !== null && this.sleptFrom !== null) {
          this.d.state.set({ sleepPause: { fromMs: this.sleptFrom, toMs: sleep.wokeAt } });
          this.sleptFrom = null;
        }
      } finally {
        if (this.sleepPending === sleep) this.sleepPending = null;
        await this.d.native.sleepReady();
      }
      return;
    }
    const now = this.d.clock.now();
    if (this.sleepPending !== null) {
      // The sleep's own handling is still waiting for a flow: it shows the line.
      this.sleepPending.wokeAt = now;
      return;
    }
    if (this.sleptFrom !== null) {
      this.d.state.set({ sleepPause: { fromMs: this.sleptFrom, toMs: now } });
      this.sleptFrom = null;
      return;
    }
    if (!this.s.isTracking) return;
    if (this.flow) await this.flowDone;
    if (!this.s.isTracking) return;
    const fromMs = now - event.sleptSeconds * 1000;
    this.resumeWith = this.sessionSettings();
    await this.runFlow('stop', () => this.stopRunningSession({ endMs: fromMs }));
    this.d.state.set({ sleepPause: { fromMs, toMs: now } });
  }

  /** "Resume": a new session with the project, task, notes and billable setting the sleep ended. */
  resumeAfterSleep(): Promise<void> {
    const settings = this.resumeWith;
    if (settings === null || this.s.isTracking || this.flow) return Promise.resolve();
    const patch: Partial<SessionState> = { ...settings };
    if (settings.selectedProject) Object.assign(patch, privacyFor(settings.selectedProject));
    this.d.state.set(patch);
    return this.startSession();
  }

  private sessionSettings(): Pick<SessionState, 'selectedProject' | 'selectedTask' | 'notes' | 'isBillable'> {
    const { selectedProject, selectedTask, notes, isBillable } = this.s;
    return { selectedProject, selectedTask, notes, isBillable };
  }

  private wait(ms: number): Promise<void> {
    return new Promise((resolve) => this.d.timers.setTimeout(resolve, ms));
  }

  /**
   * The native side's `app_closing`: the window was closed, the desktop
   * session is ending or the system shuts down. The running session is
   * stopped the normal way (stored first, sent at once), after any flow
   * under way, and the native side told it may end the program once the
   * stop has been answered, or has failed, or after CLOSE_SEND_MS. A stop not
   * delivered by then stays in the outbox and is sent at the next start.
   */
  async onAppClosing(): Promise<void> {
    try {
      if (this.flow) await this.flowDone;
      if (this.s.isTracking) {
        await this.runFlow('stop', () => this.stopRunningSession());
        if (this.stopSending) await Promise.race([this.stopSending, this.wait(CLOSE_SEND_MS)]);
      }
    } finally {
      await this.d.native.closeReady();
    }
  }

  /**
   * Sign-out: takes the signed-out account's values off the screen (see
   * signedOutScreen). Polls and captures still under way show nothing of
   * theirs afterwards.
   */
  clearAccountScreen(): void {
    this.screenEpoch += 1;
    this.preview.clear();
    this.d.state.set(signedOutScreen());
  }

  /** Teardown: the tick and the first captures. Sends nothing. */
  dispose(): void {
    this.stopTick();
    for (const handle of this.firstCaptures) this.d.timers.clearTimeout(handle);
    this.firstCaptures.clear();
  }

  private async tick(): Promise<void> {
    const { api, native, state } = this.d;
    this.tickCount += 1;
    const n = this.tickCount;
    state.set({ elapsedSeconds: this.s.elapsedSeconds + 1 });

    const heartbeatId = this.s.activeEntryId;
    // A temporary id is unknown to the service: no heartbeat for it.
    if (n % 10 === 0 && heartbeatId !== null && !isTemporaryId(heartbeatId)) {
      void this.d.track((this.sessionApi ?? api).sendHeartbeat(heartbeatId).catch(() => undefined));
    }

    const epoch = this.screenEpoch;
    try {
      const metrics = await native.getTrackerMetrics();
      if (metrics && epoch === this.screenEpoch) {
        state.set({ metrics });
        if (metrics.is_tracking && typeof metrics.elapsed_seconds === 'number') this.nativeElapsed = metrics.elapsed_seconds;
      }
    } catch {
      // Metrics fail silently; the window keeps the last values.
    }
    if (n % CHECKPOINT_EVERY_TICKS === 0 && this.checkpointFor !== null) {
      void this.d.track(this.saveCheckpoint(this.checkpointFor));
    }

    if (n % 5 === 0) {
      try {
        const app = await native.getActiveApp();
        if (epoch !== this.screenEpoch) return;
        // The same window as five seconds ago renders nothing.
        if (!sameRecord(app, this.s.activeWindow)) state.set({ activeWindow: app });
        const id = this.s.activeEntryId;
        if (id !== null && app && app.app_name) await sampleActivity(this.sampling, id, app);
      } catch {
        // Foreground-application polls fail silently.
      }
    }

    const shotId = randomShotCheck(
      this.shotSchedule,
      this.s.selectedProject,
      this.s.activeEntryId,
      this.d.clock.now(),
      this.d.random,
      this.d.log,
    );
    if (shotId !== null) void this.d.track(captureScreenshot(this.pipeline, shotId, false));
  }

  /** The "Snapshot" button: a forced capture for the running entry, or a preview only when idle. */
  manualCapture(): Promise<void> {
    return this.d.track(captureScreenshot(this.pipeline, this.s.activeEntryId, true));
  }

  /** The native scheduler's screenshot_tick: capture for the current entry, if any. */
  nativeCapture(): void {
    const id = this.s.activeEntryId;
    if (id !== null) void this.d.track(captureScreenshot(this.pipeline, id, false));
  }

  /** The account and client a record of entry `id` goes with: its session's, never merely the current ones. */
  private sessionOf(id: Id | null | undefined): { owner: Owner | null; api: ApiClient; discarded: boolean } {
    if (id !== null && id !== undefined && sameId(id, this.s.activeEntryId) && this.s.isTracking) {
      return { owner: this.sessionOwner ?? this.d.account(), api: this.sessionApi ?? this.d.api, discarded: false };
    }
    const ended = id !== null && id !== undefined ? this.ended.get(String(id)) : undefined;
    if (ended) return { owner: ended.owner, api: ended.api ?? this.d.api, discarded: ended.discarded };
    return { owner: this.d.account(), api: this.d.api, discarded: false };
  }

  private ownerFields(id: Id | null | undefined): Partial<Owner> {
    const owner = this.sessionOf(id).owner;
    return owner ? { userId: owner.userId, orgId: owner.orgId } : {};
  }

  /** Queues a late record unless its session was an offline one of no time (never queued, so never mapped). */
  private queueLate<T extends { timeEntryId: string }>(record: T, put: (r: T) => Promise<boolean>, what: string): Promise<boolean> {
    const session = this.sessionOf(record.timeEntryId);
    if (session.discarded) {
      this.d.log.log('[Offline Sync] Dropped ' + what + ' of session ' + record.timeEntryId + ', which ended before any time was counted.');
      return Promise.resolve(true);
    }
    return put({ ...this.ownerFields(record.timeEntryId), ...record });
  }

  // ---- the pipeline's and the sampling's view of this session ----

  readonly pipeline: PipelineHost = {
    activeEntryId: () => this.s.activeEntryId,
    selectedProject: () => this.s.selectedProject,
    isPrivacyMode: () => this.s.isPrivacyMode,
    // The state holds the downscaled copy only; the pipeline keeps the
    // full-size capture for the upload. A capture that ends after a sign-out
    // is not shown to whoever signs in next.
    setScreenshotUrl: (url, preview) => (this.d.account() ? this.preview.set(url, preview) : undefined),
    setScreenshotsNotAllowed: () => {
      if (this.s.captureNotice !== SCREENSHOTS_NOT_ALLOWED) this.d.state.set({ captureNotice: SCREENSHOTS_NOT_ALLOWED });
    },
    setCaptureFailed: (reason) => {
      // The user's refusal stays the reason shown until the tracker starts anew.
      if (this.s.captureNotice === SCREENSHOTS_NOT_ALLOWED) return;
      const notice = captureFailedNotice(reason);
      if (this.s.captureNotice !== notice) this.d.state.set({ captureNotice: notice });
    },
    setCaptureWorks: () => {
      if (this.s.captureNotice !== '' && this.s.captureNotice !== SCREENSHOTS_NOT_ALLOWED) this.d.state.set({ captureNotice: '' });
    },
    now: () => this.d.clock.now(),
    native: {
      // The preview comes scaled from the native side: decoding a 4K
      // capture in the page blocks its thread for tens of milliseconds.
      takeScreenshot: (blur) => this.d.native.takeScreenshot(blur, requestedPreviewWidth()),
      snapshotInterval: () => this.d.native.snapshotInterval(),
      getTrackerMetrics: () => this.d.native.getTrackerMetrics(),
    },
    api: { logScreenshot: (id, ...rest) => this.sessionOf(id).api.logScreenshot(id, ...rest) },
    queue: { queueScreenshot: (shot) => this.queueLate(shot, (r) => this.d.queue.queueScreenshot(r), 'a screenshot') },
    log: {
      log: (...args: unknown[]) => this.d.log.log(...args),
      warn: (...args: unknown[]) => this.d.log.warn(...args),
    },
  };

  private readonly sampling: SamplingDeps = {
    logActivities: (id, activities) => this.sessionOf(id).api.logActivities(id, activities),
    queueActivity: (batch) => this.queueLate(batch, (r) => this.d.queue.queueActivity(r), 'an activity batch'),
    now: () => this.d.clock.now(),
  };
}
