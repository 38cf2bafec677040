// The triggers that send what waits for the service: the system's
// went-online notification and a 15 s timer, from window start to teardown.
// Each sends the signed-in account's pending stops (one sender per stop),
// then flushes the queue when it holds records; with nothing to send while
// the service did not answer, it asks the service once whether it is back.
// No caller waits for them.

import { KEY_TOKEN, type ApiClient, type KeyValueStore } from '../service/apiClient';
import type { NetworkIndication } from '../service/environment';
import type { OfflineQueue } from '../service/offlineQueue';
import type { ServiceReachability } from '../service/reachability';
import type { StopOutbox } from '../service/stopOutbox';
import { QUEUE_RETRY_MS } from './sessionState';
import type { TimerProvider } from './trackingSession';

export interface SyncTriggerDeps {
  api: ApiClient;
  store: Pick<KeyValueStore, 'getItem'>;
  queue: OfflineQueue;
  stops: StopOutbox;
  network: Pick<NetworkIndication, 'onOnline'>;
  timers: TimerProvider;
  log: Pick<Console, 'warn'>;
  track<T>(p: Promise<T>): Promise<T>;
  onStopsChanged(): void;
  /** Whether the service answered its last requests; while it did not, an idle pass asks it once. */
  reachability?: Pick<ServiceReachability, 'isReachable'>;
  /** Settles unanswered starts before the queue is sent (TrackingSession.reconcileStarts). */
  reconcileStarts(): Promise<void>;
}

export class SyncTriggers {
  private teardown: Array<() => void> = [];

  constructor(private readonly d: SyncTriggerDeps) {}

  start(): void {
    this.teardown.push(this.d.network.onOnline(() => void this.d.track(this.retrySync())));
    const retry = this.d.timers.setInterval(() => void this.d.track(this.retrySync()), QUEUE_RETRY_MS);
    this.teardown.push(() => this.d.timers.clearInterval(retry));
  }

  dispose(): void {
    for (const fn of this.teardown.splice(0)) fn();
  }

  /** One trigger: pending stops, then the queue. Never fails. */
  async retrySync(): Promise<void> {
    try {
      const { queue, stops } = this.d;
      // Space may have been freed: what the store refused is stored now, online or not.
      await queue.retryStorage();
      if (!queue.isOnline()) return;
      if (stops.count() > 0) {
        await stops.sendAll();
        this.d.onStopsChanged();
      }
      await this.d.reconcileStarts();
      if (queue.getQueuedCount() > 0) void this.d.track(queue.flush(this.d.api).catch(() => undefined));
      else if (stops.count() === 0 && this.d.reachability?.isReachable() === false && this.d.store.getItem(KEY_TOKEN)) {
        // Nothing to send that would tell whether the service is back: one
        // read does (its outcome clears the Offline state).
        await this.d.api.checkActiveTimer();
      }
    } catch (err) {
      this.d.log.warn('[Offline Sync] Retry failed:', err);
    }
  }
}
