// Builds a SessionController over the real service layer (ApiClient,
// OfflineQueue, NativeBridge, LocalStore) against the substitute service.
// Only the native side is played here (FakeNativeSide): the native core
// cannot run in node. Time is moved by SteppedClock, which runs due timers one
// at a time and waits after each one for the controller's work to end, so the
// real HTTP exchanges of a tick finish before the next tick fires.
import jpeg from 'jpeg-js';
import {
  ApiClient,
  LocalStore,
  MemoryBackend,
  NativeBridge,
  MemoryRecordBackend,
  OfflineQueue,
  RecordStore,
  ServiceReachability,
  storeSignIn,
  storedAccount,
  type ActiveAppInfo,
  type NetworkIndication,
  type RecordKind,
  type ShellPort,
  type SignInResult,
  type StoredRecord,
} from '../../../src/service';
import { SessionController, type ShellEvents, type TimerProvider } from '../../../src/window/SessionController';
import { DEMO } from '../../support/devservice';

/**
 * A clock and timer provider moved by hand. Timers run on the monotonic
 * time (`monotonic()`), as a browser's do; `now()` is the wall clock, which
 * `setWall` can move by hand without touching the timers or the native timer.
 */
export class SteppedClock implements TimerProvider {
  private current: number;
  private wallOffset = 0;
  private next = 1;
  private readonly timers = new Map<number, { at: number; every: number | null; fn: () => void }>();
  /** Awaited after each fired timer (the controller's whenIdle). */
  settle: () => Promise<void> = async () => {};

  constructor(startMs = Date.UTC(2026, 0, 5, 9, 0, 0)) {
    this.current = startMs;
  }
  now(): number {
    return this.current + this.wallOffset;
  }
  /** The monotonic time the timers and the native timer count on. */
  monotonic(): number {
    return this.current;
  }
  /** The wall clock set by hand, `ms` forward (negative: back). */
  setWall(ms: number): void {
    this.wallOffset += ms;
  }
  setTimeout(fn: () => void, ms: number): unknown {
    const id = this.next++;
    this.timers.set(id, { at: this.current + ms, every: null, fn });
    return id;
  }
  clearTimeout(handle: unknown): void {
    this.timers.delete(handle as number);
  }
  setInterval(fn: () => void, ms: number): unknown {
    const id = this.next++;
    this.timers.set(id, { at: this.current + ms, every: ms, fn });
    return id;
  }
  clearInterval(handle: unknown): void {
    this.timers.delete(handle as number);
  }
  get pendingTimers(): number {
    return this.timers.size;
  }
  /**
   * Moves the wall clock forward by `ms` without running any timer, as a
   * system sleep does (timers and the native timer run on a clock that
   * stops while the system sleeps).
   */
  jump(ms: number): void {
    this.current += ms;
  }
  /**
   * A busy machine: `ms` pass without any timer firing; the timers that came
   * due meanwhile fire late, at the next advance, and an interval goes on
   * from its late firing (the way a browser's timers drift).
   */
  stall(ms: number): void {
    this.current += ms;
    for (const t of this.timers.values()) if (t.at < this.current) t.at = this.current;
  }
  /**
   * Moves time forward by `ms` and fires the due timers without waiting for
   * the controller to settle (for a timer that a flow still running waits on).
   */
  fire(ms: number): void {
    this.current += ms;
    for (const [id, t] of [...this.timers].sort((a, b) => a[1].at - b[1].at)) {
      if (t.at > this.current) continue;
      if (t.every === null) this.timers.delete(id);
      else t.at += t.every;
      t.fn();
    }
  }
  /** Moves time forward by `ms`, firing each due timer in order and settling after each. */
  async advance(ms: number): Promise<void> {
    const target = this.current + ms;
    for (;;) {
      let due: [number, { at: number; every: number | null; fn: () => void }] | null = null;
      for (const entry of this.timers) if (entry[1].at <= target && (!due || entry[1].at < due[1].at)) due = entry;
      if (!due) break;
      const [id, t] = due;
      this.current = t.at;
      if (t.every === null) this.timers.delete(id);
      else t.at += t.every;
      t.fn();
      await this.settle();
    }
    this.current = target;
    await this.settle();
  }
}

/** A small real JPEG as a data URL (the service decodes uploads). */
export function jpegDataUrl(shade: number): string {
  const width = 8;
  const height = 8;
  const data = Buffer.alloc(width * height * 4, shade);
  const encoded = jpeg.encode({ data, width, height }, 80);
  return 'data:image/jpeg;base64,' + Buffer.from(encoded.data).toString('base64');
}

/**
 * The native side of the command bridge, kept in memory: the timer counts
 * whole seconds of the shared clock, the counters are set by the test, and
 * every command is recorded.
 */
export class FakeNativeSide implements ShellPort {
  readonly calls: { command: string; args?: Record<string, unknown> }[] = [];
  tracking = false;
  startedAt = 0;
  mouse = 0;
  keyboard = 0;
  activityScore = 42;
  app: ActiveAppInfo = { app_name: 'Visual Studio Code', title: 'main.ts', process_id: 100 };
  shot = jpegDataUrl(128);
  blurredShot = jpegDataUrl(60);
  /** What take_screenshot reports as is_blurred (null: the requested flag). */
  reportBlurred: boolean | null = null;
  /** Resolves take_screenshot only when released (null: at once). */
  holdScreenshots: Array<() => void> | null = null;
  /** take_screenshot fails with this text (null: it captures). */
  screenshotError: string | null = null;
  /** Commands that fail (with the text a broken bridge gives). */
  readonly failing = new Set<string>();

  constructor(private readonly clock: { monotonic(): number }) {}

  isInsideShell(): boolean {
    return true;
  }

  commands(name: string) {
    return this.calls.filter((c) => c.command === name);
  }

  async invoke(command: string, args?: Record<string, unknown>): Promise<unknown> {
    this.calls.push({ command, args });
    if (this.failing.has(command)) throw 'The shell ended the call to ' + command;
    switch (command) {
      case 'start_timer':
        this.tracking = true;
        this.startedAt = this.clock.monotonic();
        return null;
      case 'stop_timer': {
        const elapsed = this.tracking ? Math.floor((this.clock.monotonic() - this.startedAt) / 1000) : 0;
        this.tracking = false;
        return elapsed;
      }
      case 'get_tracker_metrics':
        return {
          is_tracking: this.tracking,
          elapsed_seconds: this.tracking ? Math.floor((this.clock.monotonic() - this.startedAt) / 1000) : 0,
          idle_seconds: 0,
          mouse_events_count: this.mouse,
          keyboard_events_count: this.keyboard,
          activity_score: this.activityScore,
        };
      case 'snapshot_interval': {
        const pair = [this.mouse, this.keyboard];
        this.mouse = 0;
        this.keyboard = 0;
        return pair;
      }
      case 'get_active_app':
        return { ...this.app };
      case 'take_screenshot': {
        if (this.holdScreenshots) await new Promise<void>((resolve) => this.holdScreenshots!.push(resolve));
        if (this.screenshotError !== null) throw this.screenshotError;
        const blur = args?.shouldBlur === true;
        return { base64_image: blur ? this.blurredShot : this.shot, is_blurred: this.reportBlurred ?? blur, width: 8, height: 8 };
      }
      default:
        throw new Error('unknown command ' + command);
    }
  }
}

/** The record store's backend, kept across window restarts; refuses writes of chosen kinds like a full quota. */
export class WorldRecordBackend extends MemoryRecordBackend {
  refuse = new Set<RecordKind>();
  async put(kind: RecordKind, record: StoredRecord, image?: string) {
    if (this.refuse.has(kind)) {
      const err = new Error('The quota has been exceeded.');
      err.name = 'QuotaExceededError';
      throw err;
    }
    await super.put(kind, record, image);
  }
}

/** A network indication switched by the test. */
export class SwitchNetwork implements NetworkIndication {
  online = true;
  private readonly handlers = new Set<() => void>();
  isOnline(): boolean {
    return this.online;
  }
  onOnline(handler: () => void): () => void {
    this.handlers.add(handler);
    return () => this.handlers.delete(handler);
  }
  goOnline(): void {
    this.online = true;
    for (const h of [...this.handlers]) h();
  }
}

/** A shell event channel that the test fires by hand. */
export class FakeShellEvents implements ShellEvents {
  readonly handlers = new Map<string, Set<(payload: unknown) => void>>();
  async listen(event: string, handler: (payload: unknown) => void): Promise<() => void> {
    const set = this.handlers.get(event) ?? new Set();
    set.add(handler);
    this.handlers.set(event, set);
    return () => set.delete(handler);
  }
  emit(event: string, payload: unknown = {}): void {
    for (const h of [...(this.handlers.get(event) ?? [])]) h(payload);
  }
  count(event: string): number {
    return this.handlers.get(event)?.size ?? 0;
  }
}

/** Collected console lines of one controller. */
export class LogCapture {
  readonly lines: { level: 'log' | 'warn'; text: string; args: unknown[] }[] = [];
  log = (...args: unknown[]) => this.lines.push({ level: 'log', text: args.map(String).join(' '), args });
  warn = (...args: unknown[]) => this.lines.push({ level: 'warn', text: args.map(String).join(' '), args });
  has(prefix: string): boolean {
    return this.lines.some((l) => l.text.startsWith(prefix));
  }
  matching(prefix: string): string[] {
    return this.lines.filter((l) => l.text.startsWith(prefix)).map((l) => l.text);
  }
}

/** Signs in over HTTP, the way the sign-in form does (by default as the user who accepted the current terms). */
export async function signInOverHttp(apiBase: string, email = DEMO.accepted.email): Promise<SignInResult> {
  const res = await fetch(apiBase + '/auth/login', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ email, password: DEMO.password }),
  });
  const reply = (await res.json()) as { success?: boolean; data?: SignInResult; message?: string };
  if (!reply.success || !reply.data) throw new Error('sign-in failed: ' + reply.message);
  return reply.data;
}

export interface World {
  clock: SteppedClock;
  native: FakeNativeSide;
  network: SwitchNetwork;
  shell: FakeShellEvents;
  store: LocalStore;
  api: ApiClient;
  records: RecordStore;
  recordBackend: WorldRecordBackend;
  /** The ApiClient's request timeout of the next window. */
  timeoutMs: number;
  queue: OfflineQueue;
  log: LogCapture;
  randoms: number[];
  /** Whether the service answered the window's requests (the header's Offline state). */
  reachability: ServiceReachability;
}

/** The parts that survive a restart of the window: clock, store, native side, network. */
export async function makeWorld(
  apiBase: string,
  options: { signedIn?: boolean; email?: string; timeoutMs?: number } = {},
): Promise<World> {
  const clock = new SteppedClock();
  const store = await LocalStore.load({ backend: new MemoryBackend() });
  const api = new ApiClient({ store, defaultBase: apiBase, timeoutMs: 5_000 });
  if (options.signedIn !== false) await storeSignIn(store, api, await signInOverHttp(apiBase, options.email));
  const network = new SwitchNetwork();
  const recordBackend = new WorldRecordBackend();
  const records = await RecordStore.open(recordBackend);
  return {
    clock,
    native: new FakeNativeSide(clock),
    network,
    shell: new FakeShellEvents(),
    store,
    api,
    records,
    recordBackend,
    timeoutMs: options.timeoutMs ?? 5_000,
    queue: new OfflineQueue({ records, account: () => storedAccount(store), network, now: () => clock.now() }),
    log: new LogCapture(),
    randoms: [],
    reachability: new ServiceReachability(),
  };
}

/**
 * What a kill takes with it: the queue's records held only in memory. The
 * next window gets a fresh queue over the same record store.
 */
export function killWorld(world: World): void {
  world.queue = new OfflineQueue({
    records: world.records,
    account: () => storedAccount(world.store),
    network: world.network,
    now: () => world.clock.now(),
  });
}

/**
 * A new window over `world`: fresh ApiClient (it re-reads the store),
 * NativeBridge over the fake native side, and a controller whose timers and
 * clock are the world's. Random fractions come from world.randoms first, then 0.5.
 */
export function openWindow(world: World, apiBase: string): SessionController {
  const api = new ApiClient({
    store: world.store,
    defaultBase: apiBase,
    timeoutMs: world.timeoutMs,
    onOutcome: (o) => world.reachability.observe(o),
  });
  world.api = api;
  const native = new NativeBridge({ shell: world.native, clock: world.clock });
  const controller = new SessionController({
    api,
    queue: world.queue,
    native,
    store: world.store,
    shell: world.shell,
    clock: world.clock,
    timers: world.clock,
    network: world.network,
    random: () => (world.randoms.length > 0 ? world.randoms.shift()! : 0.5),
    log: world.log,
    reachability: world.reachability,
  });
  world.clock.settle = () => controller.whenIdle();
  return controller;
}
