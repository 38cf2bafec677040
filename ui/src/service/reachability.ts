// Whether the service can be reached, from what its requests met: the
// header's Offline state means "the service cannot be reached", not only
// "the system reports no network" (the system's indication stays one input;
// the header shows Offline when either says so).
//
// - A request that got no HTTP answer (no network, refused or reset
//   connection, name resolution, our own timeout) makes the service
//   unreachable at once.
// - A run of SERVER_ERROR_RUN replies with a 5xx status in a row does too: a
//   gateway in front of a service that is down answers so. A single 5xx is
//   one failing endpoint.
// - The next reply below 500 that is JSON (the service itself answered, even
//   with a refusal) makes it reachable again.
// A reply that is not JSON below 500 (a captive portal's page, a proxy's)
// changes nothing.

export type RequestOutcome = 'answered' | 'server-error' | 'no-answer';

export const SERVER_ERROR_RUN = 3;

export class ServiceReachability {
  private reachable = true;
  private serverErrors = 0;
  private readonly listeners = new Set<() => void>();

  isReachable(): boolean {
    return this.reachable;
  }

  /** Called with the outcome of every request to the service. */
  observe(outcome: RequestOutcome): void {
    if (outcome === 'server-error') this.serverErrors += 1;
    else this.serverErrors = 0;
    const reachable =
      outcome === 'answered' ? true : outcome === 'no-answer' || this.serverErrors >= SERVER_ERROR_RUN ? false : this.reachable;
    if (reachable === this.reachable) return;
    this.reachable = reachable;
    for (const l of [...this.listeners]) l();
  }

  /** Calls `listener` whenever reachability changes; returns the unsubscribe. */
  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  }
}

/** A feed of the offline queue's statuses, as the header reads it. */
export interface StatusFeed<S extends { isOnline: boolean }> {
  getStatus(): S;
  subscribe(listener: (status: S) => void): () => void;
}

/**
 * The queue's statuses with `isOnline` false also while the service cannot
 * be reached; a change of reachability publishes the last status again.
 */
export function withReachability<S extends { isOnline: boolean }>(feed: StatusFeed<S>, reach: ServiceReachability): StatusFeed<S> {
  const combine = (s: S): S => ({ ...s, isOnline: s.isOnline && reach.isReachable() });
  return {
    getStatus: () => combine(feed.getStatus()),
    subscribe: (listener) => {
      let last: S | null = null;
      const offFeed = feed.subscribe((s) => {
        last = s;
        listener(combine(s));
      });
      const offReach = reach.subscribe(() => listener(combine(last ?? feed.getStatus())));
      return () => {
        offFeed();
        offReach();
      };
    },
  };
}
