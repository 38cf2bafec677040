// The environment the service layer depends on, behind replaceable providers:
// the clock, timers, the HTTP transport and the system's network indication.
// Production code receives these as constructor arguments; the defaults below
// read the globals at call time, so fake timers installed by a test (which
// replace globalThis.setTimeout) still take effect.

/** Milliseconds since the epoch. */
export interface Clock {
  now(): number;
}

export interface Timers {
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

/** The subset of `fetch` the client uses. */
export type FetchTransport = (url: string, init: RequestInit) => Promise<Response>;

/** The system's network indication and its went-online notification. */
export interface NetworkIndication {
  /** false only when the system says there is no connection. */
  isOnline(): boolean;
  /** Calls `handler` when the system reports that the network is back. */
  onOnline(handler: () => void): () => void;
}

export const systemClock: Clock = { now: () => Date.now() };

export const systemTimers: Timers = {
  setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
  clearTimeout: (handle) => globalThis.clearTimeout(handle as ReturnType<typeof setTimeout>),
};

export const systemFetch: FetchTransport = (url, init) => globalThis.fetch(url, init);

export const systemNetwork: NetworkIndication = {
  isOnline() {
    const nav = (globalThis as { navigator?: { onLine?: unknown } }).navigator;
    // No indication at all counts as online.
    return typeof nav?.onLine === 'boolean' ? nav.onLine : true;
  },
  onOnline(handler) {
    const target = globalThis as unknown as {
      addEventListener?: (t: string, h: () => void) => void;
      removeEventListener?: (t: string, h: () => void) => void;
    };
    if (typeof target.addEventListener !== 'function') return () => {};
    target.addEventListener('online', handler);
    return () => target.removeEventListener?.('online', handler);
  },
};
