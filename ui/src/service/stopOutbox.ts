// StopOutbox: stops of service time entries that have not reached the
// service yet, one record per entry (kind "stops" of the RecordStore).
//
// A stop is stored before it is sent and leaves the outbox only when its
// fate is known:
// - delivered: a 2xx reply, or 404 (the entry is gone);
// - kept, to be sent again at the next trigger: 401, 408, 429, 5xx, and a
//   transport failure after which GET "/time/active" still shows the entry
//   open (or cannot be read);
// - ended with a log line: any other 4xx (for example 409, already stopped);
// - a transport failure after which the entry is no longer open counts as
//   delivered (the stop got through, only its reply was lost).
// One sender per stop at a time: a send of a stop that is already on its way
// joins that send. Only the signed-in account's stops are sent.
//
// The stop request carries no end time (the wire protocol has none), so a
// stop delivered late ends the entry when it arrives; the heartbeats end at
// the local stop, so the service can tell where the work ended.
//
// A stop the store refused to keep stays in memory for the rest of the run
// and is sent all the same.

import type { ApiClient } from './apiClient';
import { ownedBy, type Owner, type RecordStore, type StoredRecord } from './recordStore';
import type { Id } from './types';

export interface PendingStop extends StoredRecord {
  timeEntryId: Id;
  notes: string;
  queuedAt: number;
}

export type StopFate = 'delivered' | 'kept' | 'ended';

export type StopApi = Pick<ApiClient, 'sendStop' | 'checkActiveTimer'> & Partial<Pick<ApiClient, 'bound' | 'isRevoked'>>;

export interface StopOutboxOptions {
  records: RecordStore;
  api: StopApi;
  account: () => Owner | null;
  log?: Pick<Console, 'log' | 'warn'>;
}

export function stopRecordId(timeEntryId: Id): string {
  return 'stop-' + String(timeEntryId);
}

/** What a reply's status means for a pending stop; null status is "no reply". */
export function stopFate(status: number): StopFate {
  if ((status >= 200 && status < 300) || status === 404) return 'delivered';
  if (status === 401 || status === 408 || status === 429 || status >= 500) return 'kept';
  return 'ended';
}

export class StopOutbox {
  private readonly records: RecordStore;
  private readonly api: StopApi;
  private readonly account: () => Owner | null;
  private readonly log: Pick<Console, 'log' | 'warn'>;
  /** Stops the store refused to keep, by record id. */
  private readonly unstored = new Map<string, PendingStop>();
  private readonly sending = new Map<string, Promise<StopFate>>();

  constructor(options: StopOutboxOptions) {
    this.records = options.records;
    this.api = options.api;
    this.account = options.account;
    this.log = options.log ?? console;
  }

  /** Stores the stop (stamped with the account); false when the store refused it (then kept in memory). */
  async add(stop: { timeEntryId: Id; notes: string; queuedAt: number } & Partial<StoredRecord>): Promise<boolean> {
    const owner = this.account();
    const record: PendingStop = {
      ...(owner ? { userId: owner.userId, orgId: owner.orgId } : {}),
      ...stop,
      recordId: stopRecordId(stop.timeEntryId),
    };
    const stored = await this.records.put('stops', record);
    if (stored) this.unstored.delete(record.recordId);
    else this.unstored.set(record.recordId, record);
    return stored;
  }

  /** Every pending stop, stored or not. */
  list(): PendingStop[] {
    const stored = this.records.list<PendingStop>('stops');
    return [...stored, ...[...this.unstored.values()].filter((u) => !this.records.get('stops', u.recordId))];
  }

  has(timeEntryId: Id): boolean {
    const id = stopRecordId(timeEntryId);
    return this.records.get('stops', id) !== undefined || this.unstored.has(id);
  }

  /** Pending stops of the signed-in account that the store refused to keep (not among the stored records). */
  unstoredCount(): number {
    const owner = this.account();
    return [...this.unstored.values()].filter((u) => !this.records.get('stops', u.recordId) && (!owner || ownedBy(u, owner))).length;
  }

  /** Pending stops of the signed-in account. */
  count(): number {
    const owner = this.account();
    return this.list().filter((s) => !owner || ownedBy(s, owner)).length;
  }

  /** Sends one stop, or joins its send when it is already on its way. */
  send(stop: PendingStop): Promise<StopFate> {
    const running = this.sending.get(stop.recordId);
    if (running) return running;
    const attempt = this.attempt(stop).finally(() => this.sending.delete(stop.recordId));
    this.sending.set(stop.recordId, attempt);
    return attempt;
  }

  /** Sends every pending stop of the signed-in account once, in order. */
  async sendAll(): Promise<void> {
    const owner = this.account();
    if (!owner) return;
    for (const stop of this.list()) {
      if (ownedBy(stop, owner)) await this.send(stop);
    }
  }

  private async attempt(stop: PendingStop): Promise<StopFate> {
    const owner = this.account();
    if (!owner || !ownedBy(stop, owner)) return 'kept';
    // The stop and the look-up after it carry the credentials of this
    // moment: asked as another account, "/time/active" would say the entry
    // is closed.
    const api = typeof this.api.bound === 'function' ? this.api.bound() : this.api;
    if (!api) return 'kept';
    const stillOwner = () => {
      const now = this.account();
      return !!now && ownedBy(stop, now) && !(api.isRevoked?.() ?? false);
    };
    const reply = await api.sendStop(stop.notes, stop.timeEntryId);
    let fate: StopFate;
    if (reply.status === null) {
      this.log.warn('[Offline Mode] Timer stopped locally:', new Error(reply.text));
      // The stop may have arrived: ask whether the entry is still open
      // (not after a sign-out: then it waits for its account).
      const active = stillOwner() ? await api.checkActiveTimer() : { ok: false as const };
      fate = active.ok && !(active.value && String(active.value.id) === String(stop.timeEntryId)) ? 'delivered' : 'kept';
    } else {
      fate = stopFate(reply.status);
      if (fate === 'kept') this.log.warn('[Offline Mode] Timer stopped locally:', new Error(reply.text));
      if (fate === 'ended') {
        this.log.warn(
          '[Offline Sync] The service refused the stop of time entry ' + stop.timeEntryId + ' (' + reply.status + '): ' + reply.text,
        );
      }
    }
    if (fate !== 'kept') {
      if (await this.records.remove('stops', stop.recordId)) this.unstored.delete(stop.recordId);
      // A refused stop that has now been delivered leaves nothing to keep.
      if (this.unstored.size === 0) this.records.forgetRefusal('stops');
    }
    return fate;
  }
}
