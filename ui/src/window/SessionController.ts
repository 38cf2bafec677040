// SessionController: the window's one controller, a thin façade over the
// modules that do the work:
//
//   sessionState.ts     the state the screens show (subscribe/getState)
//   trackingSession.ts  start, stop, restore, the 1-second tick, checkpoints
//   signInFlow.ts       sign-in completion, legal acceptance, sign-out
//   syncTriggers.ts     went-online and the 15 s timer: stops, then the queue
//   (here)              start-up: bootstrap, the native screenshot trigger
//
// Screens read it through
//   useSyncExternalStore(controller.subscribe, controller.getState)
// and call the handlers below; they never talk to the service or the bridge.
// No React here: the clock, the timers, the random source, the network
// indication and the shell's event channel are passed in, so tests move time
// instead of sleeping.
//
// Lifecycle: construct, then `start()` once (registers the native
// screenshot_tick listener inside the shell and the sync triggers, queues the
// offline sessions a killed tracker left behind, then runs `bootstrap`);
// `dispose()` removes all of it.

import { KEY_TOKEN, MAX_ENTRIES_LIMIT, type ApiClient, type KeyValueStore } from '../service/apiClient';
import type { Services } from '../service';
import { storedAccount } from '../service/account';
import { Checkpoints } from '../service/checkpoints';
import { systemClock, systemNetwork, type Clock, type NetworkIndication } from '../service/environment';
import type { OfflineQueue } from '../service/offlineQueue';
import type { ServiceReachability } from '../service/reachability';
import type { Owner } from '../service/recordStore';
import { readStoredUser, requiresLegalAcceptance, type AcceptanceOutcome, type SignInOutcome } from '../service/signIn';
import { StopOutbox } from '../service/stopOutbox';
import { serverUrlProblem } from '../service/serverAddress';
import { unreadableLegacyLists } from '../service/recordMigration';
import type { ActiveTimeEntry, Id, Project, SignInResult, Task, TimeEntry, UserProfile } from '../service/types';
import {
  NATIVE_SCHEDULER_NAME,
  SHELL_NAME,
  StateStore,
  TEXT_STORAGE_FULL,
  THEME_KEY,
  ZERO_METRICS,
  privacyFor,
  type SessionState,
  type Theme,
} from './sessionState';
import { readPrivacyChoice, storePrivacyChoice } from './privacyChoice';
import { SignInFlow } from './signInFlow';
import { SyncTriggers } from './syncTriggers';
import { TrackingSession, type SessionNative, type TimerProvider } from './trackingSession';

export * from './sessionState';
export type { SessionNative, TimerProvider } from './trackingSession';

/** LocalStore as the controller uses it. */
export type SessionStore = KeyValueStore;

/** The shell's event channel; present only inside the tracker's shell. */
export interface ShellEvents {
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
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
  queue: OfflineQueue;
  native: SessionNative;
  store: SessionStore;
  /** The stop outbox; by default one over the queue's record store. */
  stops?: StopOutbox;
  checkpoints?: Checkpoints;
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
  /** Whether the service answers (the sync triggers ask it while it does not and nothing is pending). */
  reachability?: ServiceReachability;
}

/** True when the entry started on the local date of `nowMs` (or its start cannot be read). */
function beganToday(entry: TimeEntry, nowMs: number): boolean {
  const start = typeof entry.startTime === 'string' ? Date.parse(entry.startTime) : NaN;
  if (!Number.isFinite(start)) return true;
  const midnight = new Date(nowMs);
  midnight.setHours(0, 0, 0, 0);
  return start >= midnight.getTime();
}

export class SessionController {
  private readonly stateStore: StateStore;
  private readonly api: ApiClient;
  private readonly queue: OfflineQueue;
  private readonly stops: StopOutbox;
  private readonly store: SessionStore;
  private readonly shell: ShellEvents | null;
  private readonly timers: TimerProvider;
  private readonly clock: Clock;
  private readonly log: Pick<Console, 'log' | 'warn'>;
  private readonly needsAcceptance: (user: UserProfile | null) => boolean;
  private readonly tracking: TrackingSession;
  private readonly signInFlow: SignInFlow;
  private readonly triggers: SyncTriggers;
  private started = false;
  /** A new server address that applies once the sign-out it caused is done. */
  private pendingServerUrl: string | null = null;
  private teardown: Array<() => void> = [];
  private readonly inflight = new Set<Promise<unknown>>();

  constructor(deps: SessionControllerDeps) {
    this.api = deps.api;
    this.queue = deps.queue;
    this.store = deps.store;
    this.shell = deps.shell ?? null;
    const clock = deps.clock ?? systemClock;
    this.clock = clock;
    this.timers = deps.timers ?? systemTimerProvider;
    const network = deps.network ?? systemNetwork;
    const random = deps.random ?? Math.random;
    const needsAcceptance = deps.requiresLegalAcceptance ?? requiresLegalAcceptance;
    this.needsAcceptance = needsAcceptance;
    this.log = deps.log ?? console;
    const account = (): Owner | null => storedAccount(this.store);
    this.stops = deps.stops ?? new StopOutbox({ records: this.queue.records, api: this.api, account, log: this.log });
    const checkpoints = deps.checkpoints ?? new Checkpoints(this.queue.records);

    const storedTheme = this.store.getItem(THEME_KEY);
    const user = readStoredUser(this.store);
    this.stateStore = new StateStore({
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
      isPrivacyMode: readPrivacyChoice(this.store, account()),
      metrics: ZERO_METRICS,
      startError: '',
      isSettingsOpen: false,
      isLoginOpen: false,
      // A stored user who has not accepted the current terms meets the prompt at once.
      isTermsOpen: user !== null && needsAcceptance(user),
      startAfterTerms: false,
      isBusy: false,
      isOfflineSession: false,
      pendingStopCount: this.stops.count(),
      syncStatus: null,
      storageError: this.queue.records.storageRefused ? TEXT_STORAGE_FULL : '',
      storageNotice: '',
      sleepPause: null,
      signOutPrompt: null,
      unreadableLegacyLists: unreadableLegacyLists(this.store).length,
    });
    const track = <T>(p: Promise<T>) => this.track(p);
    const onStopsChanged = () => this.set({ pendingStopCount: this.stops.count() });
    this.tracking = new TrackingSession({
      state: this.stateStore,
      api: this.api,
      queue: this.queue,
      stops: this.stops,
      checkpoints,
      native: deps.native,
      clock,
      timers: this.timers,
      random,
      log: this.log,
      account,
      track,
      onStopsChanged,
    });
    this.signInFlow = new SignInFlow({
      state: this.stateStore,
      api: this.api,
      store: this.store,
      clock,
      needsAcceptance,
      log: this.log,
      bootstrap: () => this.bootstrap(),
      startSession: () => this.startSession(),
      onAccountChanged: () => {
        // The account's own privacy choice, before its bootstrap selects a project.
        this.set({ isPrivacyMode: readPrivacyChoice(this.store, account()) });
        this.queue.refresh();
        this.set({ pendingStopCount: this.stops.count() });
        void this.track(this.triggers.retrySync());
      },
      clearAccountScreen: () => this.tracking.clearAccountScreen(),
      stopRunningSession: () => this.tracking.stopForSignOut(),
      pendingCount: () => this.queue.getPendingCount() + this.stops.unstoredCount(),
      deliverPending: async () => {
        try {
          await this.stops.sendAll();
          this.set({ pendingStopCount: this.stops.count() });
          await this.tracking.reconcileStarts();
          // A pass already on its way goes first; then one more for what it left.
          await this.queue.settled();
          await this.queue.flush(this.api);
        } catch (err) {
          this.log.warn('[Offline Sync] Sending before sign-out failed:', err);
        }
      },
      isOnline: () => this.queue.isOnline(),
      onSignedOut: async () => {
        const url = this.pendingServerUrl;
        this.pendingServerUrl = null;
        if (url !== null && !(await this.api.setServerUrl(url))) this.log.warn('The new server address could not be stored.');
      },
      onSignOutCancelled: () => {
        this.pendingServerUrl = null;
      },
      timers: this.timers,
    });
    this.triggers = new SyncTriggers({
      api: this.api,
      store: this.store,
      reachability: deps.reachability,
      queue: this.queue,
      stops: this.stops,
      network,
      timers: this.timers,
      log: this.log,
      track,
      onStopsChanged,
      reconcileStarts: () => this.tracking.reconcileStarts(),
    });
  }

  // ---- external store ----

  readonly subscribe = (listener: () => void): (() => void) => this.stateStore.subscribe(listener);
  readonly getState = (): SessionState => this.stateStore.getState();

  private set(patch: Partial<SessionState>): void {
    this.stateStore.set(patch);
  }

  private get state(): SessionState {
    return this.stateStore.getState();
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
    return this.tracking.shotSchedule.lastShotAt;
  }
  getNextShotDelayMs(): number {
    return this.tracking.shotSchedule.nextShotDelayMs;
  }
  getTickCount(): number {
    return this.tracking.tickCount;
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

  /** Window start: listener, sync triggers, left-behind checkpoints, bootstrap. Runs once. */
  start(): Promise<void> {
    if (this.started) return Promise.resolve();
    this.started = true;
    void this.store.setItem(THEME_KEY, this.state.theme);
    this.registerNativeTrigger();
    this.triggers.start();
    this.teardown.push(() => this.triggers.dispose());
    this.teardown.push(
      this.queue.subscribe((syncStatus) =>
        this.set({
          syncStatus,
          pendingStopCount: this.stops.count(),
          storageError: syncStatus.storageRefused ? TEXT_STORAGE_FULL : '',
          storageNotice: syncStatus.replacing?.[0] ?? '',
        }),
      ),
    );
    return this.track(
      (async () => {
        await this.tracking.recoverCheckpoints();
        await this.bootstrap();
      })(),
    );
  }

  /** Window teardown: removes the tick, the timers and the listeners. Sends nothing. */
  dispose(): void {
    this.tracking.dispose();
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
    let unlistenSleep: (() => void) | null = null;
    this.teardown.push(() => unlistenSleep?.());
    this.shell
      .listen('system_sleep', (payload) => void this.track(this.tracking.onSystemSleep(payload)))
      .then((fn) => {
        if (removed) fn();
        else unlistenSleep = fn;
      })
      .catch((err) => this.log.warn('Failed to listen to ' + SHELL_NAME + ' events:', err));
    let unlistenClosing: (() => void) | null = null;
    this.teardown.push(() => unlistenClosing?.());
    this.shell
      .listen('app_closing', () => void this.track(this.tracking.onAppClosing()))
      .then((fn) => {
        if (removed) fn();
        else unlistenClosing = fn;
      })
      .catch((err) => this.log.warn('Failed to listen to ' + SHELL_NAME + ' events:', err));
  }

  /** The paused line's "Resume": a new session like the one the sleep ended. */
  resumeAfterSleep(): Promise<void> {
    return this.tracking.resumeAfterSleep();
  }

  /** The native scheduler's screenshot_tick: capture for the current entry, if any. */
  onNativeScreenshotTick(): void {
    this.log.log('[Native Event] Received screenshot_tick from ' + NATIVE_SCHEDULER_NAME);
    this.tracking.nativeCapture();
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
      if (active && this.stops.has(active.id)) {
        // The user stopped this entry; its stop has not reached the service yet.
        await this.stops.sendAll();
        this.set({ pendingStopCount: this.stops.count() });
        active = null;
      }
      const owner = storedAccount(this.store);
      // An entry opened by an offline session's unanswered start is that session's: stopped, not restored.
      if (active && owner && (await this.tracking.stopOrphan(active, owner))) active = null;
      if (active) await this.tracking.restore(active);
      else this.selectFirstProject(projects);

      // Far enough back to cover today for the day's total: the newest ten,
      // and the service's hundred when the tenth still began today.
      let entries = await this.api.fetchRecentEntries();
      if (Array.isArray(entries) && entries.length >= 10 && beganToday(entries[entries.length - 1]!, this.clock.now())) {
        entries = await this.api.fetchRecentEntries(MAX_ENTRIES_LIMIT);
      }
      this.set({ entries: this.tracking.withoutRunning(Array.isArray(entries) ? entries : []) });
    } catch (err) {
      this.log.warn('Start-up could not load the session:', err);
      this.set({ isLoginOpen: true });
    }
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
    if (this.tracking.isFlowRunning) return Promise.resolve();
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

  startSession(): Promise<void> {
    return this.tracking.startSession();
  }

  stopSession(): Promise<void> {
    return this.tracking.stopSession();
  }

  /** The sync triggers' one pass (went-online and the 15 s timer). */
  retrySync(): Promise<void> {
    return this.triggers.retrySync();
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

  /** The user's choice (settings box, blur button): kept for the signed-in account across restarts. */
  setPrivacyMode(isPrivacyMode: boolean): void {
    this.set({ isPrivacyMode });
    void storePrivacyChoice(this.store, storedAccount(this.store), isPrivacyMode);
  }

  /** The "Snapshot" button: a forced capture for the running entry, or a preview only when idle. */
  onManualCapture(): Promise<void> {
    return this.tracking.manualCapture();
  }

  openSettings(): void {
    this.set({ isSettingsOpen: true });
  }

  closeSettings(): void {
    this.set({ isSettingsOpen: false });
  }

  setTheme(theme: Theme): void {
    this.set({ theme });
    void this.store.setItem(THEME_KEY, theme);
  }

  toggleTheme(): void {
    this.setTheme(this.state.theme === 'dark' ? 'light' : 'dark');
  }

  // ---- sign-in and legal acceptance ----

  setCurrentUser(user: UserProfile | null): void {
    this.signInFlow.setCurrentUser(user);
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

  signIn(email: string, password: string): Promise<SignInOutcome> {
    return this.signInFlow.signIn(email, password);
  }

  completeSignIn(result: SignInResult): Promise<void> {
    return this.signInFlow.completeSignIn(result);
  }

  acceptTerms(): Promise<AcceptanceOutcome> {
    return this.signInFlow.acceptTerms();
  }

  declineTerms(): void {
    this.signInFlow.declineTerms();
  }

  /**
   * "Save Preferences" with a server address: refused with a text under the
   * field unless it passes the rule (serverAddress.ts). A different address
   * signs the account out first (its token belongs to the old service) and
   * applies once the sign-out is done. Resolves with the text to show, or null.
   */
  async changeServerUrl(text: string): Promise<string | null> {
    const url = text.trim();
    const problem = serverUrlProblem(url);
    if (problem !== null) return problem;
    if (url === this.api.getServerUrl()) return null;
    if (!this.store.getItem(KEY_TOKEN) && this.state.currentUser === null) {
      await this.api.setServerUrl(url);
      return null;
    }
    this.pendingServerUrl = url;
    await this.signOut();
    return null;
  }

  /** "Send N records from an earlier version with this account", then a sync pass. */
  async claimEarlierRecords(): Promise<void> {
    if ((await this.queue.claimUnowned()) > 0) {
      this.set({ pendingStopCount: this.stops.count() });
      await this.track(this.triggers.retrySync());
    }
  }

  /** "Log Out": see SignInFlow.signOut. */
  signOut(): Promise<void> {
    return this.track(this.signInFlow.signOut());
  }

  confirmSignOut(): Promise<void> {
    return this.track(this.signInFlow.confirmSignOut());
  }

  cancelSignOut(): void {
    this.signInFlow.cancelSignOut();
  }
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
    stops: services.stops,
    checkpoints: services.checkpoints,
    native: services.native,
    store: services.store,
    shell,
    clock: services.clock,
    network: services.network,
    reachability: services.reachability,
  });
}
