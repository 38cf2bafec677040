// OfflineQueue: proof-of-work records that did not reach the service (work
// sessions run offline, activity batches, screenshots), kept in LocalStore
// and sent again by `flush`.
//
// The records live only in LocalStore (three JSON arrays, oldest first), so
// they survive a restart; in memory there is only the flush-running flag and
// the subscribers. Queue operations resolve true once the new list is stored,
// false when the store refused it (the failure line is logged and the list
// stays as it was).
//
// Temporary session ids ("offline_session_…") are mapped to the service ids
// that their manual entries received. The map is kept in LocalStore under
// "corvane_offline_id_map" until no queued record refers to it any more, so a
// batch or screenshot whose session was sent in an earlier pass (for example
// because its own upload failed then) still reaches the service with the
// right id. A session whose temporary id is already in the map was created on
// the service before (its list write-back failed) and is not sent twice.

import type { ApiClient, KeyValueStore } from './apiClient';
import { systemNetwork, type NetworkIndication } from './environment';
import type {
  ApiEnvelope,
  FlushResult,
  Id,
  QueuedActivityBatch,
  QueuedScreenshot,
  QueuedSession,
  SyncStatus,
} from './types';

export const KEY_SESSIONS = 'corvane_offline_sessions';
export const KEY_ACTIVITIES = 'corvane_offline_activities';
export const KEY_SCREENSHOTS = 'corvane_offline_screenshots';
export const KEY_ID_MAP = 'corvane_offline_id_map';

export const ACTIVITY_CAP = 500;
export const SCREENSHOT_CAP = 25;

export const TEMP_ID_PREFIX = 'offline_session_';

export type SyncListener = (status: SyncStatus) => void;

/** The ApiClient operations a flush uses. */
export type FlushApi = Pick<ApiClient, 'logManualTime' | 'logActivities' | 'logScreenshot'>;

export interface OfflineQueueOptions {
  store: KeyValueStore;
  network?: NetworkIndication;
}

const ZERO: FlushResult = { sessionsFlushed: 0, activitiesFlushed: 0, screenshotsFlushed: 0 };

/** Copies a record, leaving out fields without a value. */
function withoutAbsent<T extends object>(record: T): T {
  const out: Record<string, unknown> = {};
  for (const [k, v] of Object.entries(record)) if (v !== undefined && v !== null) out[k] = v;
  return out as T;
}

/** Removes one occurrence of each record in `sent` (compared as JSON) from `list`. */
function removeSent<T>(list: T[], sent: T[]): T[] {
  if (sent.length === 0) return list;
  const counts = new Map<string, number>();
  for (const r of sent) {
    const k = JSON.stringify(r);
    counts.set(k, (counts.get(k) ?? 0) + 1);
  }
  return list.filter((r) => {
    const k = JSON.stringify(r);
    const n = counts.get(k) ?? 0;
    if (n === 0) return true;
    counts.set(k, n - 1);
    return false;
  });
}

function createdId(reply: ApiEnvelope): Id | undefined {
  const data = reply.data as { id?: unknown } | undefined;
  const candidate = data && typeof data === 'object' ? data.id : undefined;
  const id = candidate ?? reply.id;
  if (typeof id === 'string' && id !== '') return id;
  if (typeof id === 'number') return id;
  return undefined;
}

/** The service id a temporary session id was mapped to, if any. */
function mappedId(idMap: Record<string, Id>, tempId: string): Id | undefined {
  return Object.prototype.hasOwnProperty.call(idMap, tempId) ? idMap[tempId] : undefined;
}

export class OfflineQueue {
  private syncing = false;
  private readonly listeners = new Set<SyncListener>();
  private readonly store: KeyValueStore;
  private readonly network: NetworkIndication;
  /** Parsed length per key, reused while the stored text is unchanged. */
  private readonly lengthCache = new Map<string, { text: string; length: number }>();

  constructor(options: OfflineQueueOptions) {
    this.store = options.store;
    this.network = options.network ?? systemNetwork;
    this.subscribe = this.subscribe.bind(this);
    this.getStatus = this.getStatus.bind(this);
  }

  isOnline(): boolean {
    return this.network.isOnline();
  }

  /** Adds the listener and calls it at once with the current status. */
  subscribe(listener: SyncListener): () => void {
    this.listeners.add(listener);
    listener(this.getStatus());
    return () => {
      this.listeners.delete(listener);
    };
  }

  getStatus(): SyncStatus {
    return { isOnline: this.isOnline(), pendingCount: this.getPendingCount(), isSyncing: this.syncing };
  }

  getQueuedSessions(): QueuedSession[] {
    return this.readList<QueuedSession>(KEY_SESSIONS);
  }

  getQueuedActivities(): QueuedActivityBatch[] {
    return this.readList<QueuedActivityBatch>(KEY_ACTIVITIES);
  }

  getQueuedScreenshots(): QueuedScreenshot[] {
    return this.readList<QueuedScreenshot>(KEY_SCREENSHOTS);
  }

  getPendingCount(): number {
    return this.listLength(KEY_SESSIONS) + this.listLength(KEY_ACTIVITIES) + this.listLength(KEY_SCREENSHOTS);
  }

  queueSession(session: QueuedSession): Promise<boolean> {
    return this.append(
      KEY_SESSIONS,
      session,
      undefined,
      (n) => '[Offline Sync] Queued offline work session (' + session.tempId + '). Total sessions pending: ' + n,
      '[Offline Sync] Failed to buffer work session offline:',
    );
  }

  queueActivity(batch: QueuedActivityBatch): Promise<boolean> {
    return this.append(
      KEY_ACTIVITIES,
      batch,
      ACTIVITY_CAP,
      (n) => '[Offline Sync] Queued 1 activity batch. Total pending: ' + n,
      '[Offline Sync] Failed to buffer activity offline:',
    );
  }

  queueScreenshot(shot: QueuedScreenshot): Promise<boolean> {
    return this.append(
      KEY_SCREENSHOTS,
      shot,
      SCREENSHOT_CAP,
      (n) => '[Offline Sync] Queued 1 screenshot. Total pending: ' + n,
      '[Offline Sync] Failed to buffer screenshot offline:',
    );
  }

  /**
   * Sends what is queued, one record at a time: sessions first (so their
   * batches and screenshots go out with the new service id in the same pass),
   * then activity batches, then screenshots. Returns zeros at once while
   * offline or while another flush runs. A failed write-back ends the flush
   * with that error (after the flag is cleared and subscribers told).
   */
  async flush(api: FlushApi): Promise<FlushResult> {
    if (!this.isOnline() || this.syncing) return { ...ZERO };
    this.syncing = true;
    this.notify();
    const result = { ...ZERO };
    try {
      const idMap = this.readIdMap();

      // Sessions.
      const sessions = this.getQueuedSessions();
      const sentSessions: QueuedSession[] = [];
      for (const s of sessions) {
        if (mappedId(idMap, s.tempId) !== undefined) {
          // Created on the service in an earlier pass; sending again would duplicate it.
          sentSessions.push(s);
          continue;
        }
        let reply: ApiEnvelope;
        try {
          reply = await api.logManualTime({
            projectId: s.projectId,
            taskId: s.taskId,
            startTime: s.startTime,
            endTime: s.endTime,
            notes: s.notes ? s.notes : 'Offline Work Session (Auto-Synced)',
            isBillable: s.isBillable ?? true,
          });
        } catch {
          continue;
        }
        const id = createdId(reply);
        if (id !== undefined) {
          idMap[s.tempId] = id;
          await this.store.setItem(KEY_ID_MAP, JSON.stringify(idMap));
        }
        // Created, with or without an id in the reply: it must not be sent again.
        sentSessions.push(s);
        result.sessionsFlushed++;
      }
      if (sessions.length > 0) {
        const sentIds = new Set(sentSessions.map((s) => s.tempId));
        const kept = this.getQueuedSessions().filter((s) => !sentIds.has(s.tempId));
        await this.store.setItem(KEY_SESSIONS, JSON.stringify(kept));
      }

      // Activity batches.
      result.activitiesFlushed = await this.flushList<QueuedActivityBatch>(KEY_ACTIVITIES, idMap, (rec, target) =>
        api.logActivities(target, rec.activities),
      );

      // Screenshots.
      result.screenshotsFlushed = await this.flushList<QueuedScreenshot>(KEY_SCREENSHOTS, idMap, (rec, target) =>
        api.logScreenshot(target, rec.imageBase64, rec.activityScore, rec.mouseEvents, rec.keyboardEvents, rec.isBlurred),
      );

      await this.pruneIdMap(idMap);

      if (result.sessionsFlushed > 0 || result.activitiesFlushed > 0 || result.screenshotsFlushed > 0) {
        console.log(
          '[Offline Sync] ✨ Successfully synced to cloud: ' +
            result.sessionsFlushed +
            ' sessions, ' +
            result.activitiesFlushed +
            ' activities, ' +
            result.screenshotsFlushed +
            ' screenshots!',
        );
      }
    } finally {
      this.syncing = false;
      this.notify();
    }
    return result;
  }

  // ---- internals ----

  private notify(): void {
    if (this.listeners.size === 0) return;
    const status = this.getStatus();
    for (const l of [...this.listeners]) l(status);
  }

  private readList<T>(key: string): T[] {
    const raw = this.store.getItem(key);
    if (raw === null) return [];
    try {
      const parsed = JSON.parse(raw) as unknown;
      return Array.isArray(parsed) ? (parsed as T[]) : [];
    } catch {
      return [];
    }
  }

  private listLength(key: string): number {
    const raw = this.store.getItem(key);
    if (raw === null) return 0;
    const cached = this.lengthCache.get(key);
    if (cached && cached.text === raw) return cached.length;
    const length = this.readList<unknown>(key).length;
    this.lengthCache.set(key, { text: raw, length });
    return length;
  }

  private async append<T extends object>(
    key: string,
    record: T,
    cap: number | undefined,
    line: (length: number) => string,
    failureLine: string,
  ): Promise<boolean> {
    let length: number;
    try {
      const list = this.readList<T>(key);
      list.push(withoutAbsent(record));
      if (cap !== undefined && list.length > cap) list.splice(0, list.length - cap);
      length = list.length;
      await this.store.setItem(key, JSON.stringify(list));
    } catch (err) {
      console.error(failureLine, err);
      return false;
    }
    console.log(line(length));
    this.notify();
    return true;
  }

  private readIdMap(): Record<string, Id> {
    const raw = this.store.getItem(KEY_ID_MAP);
    if (raw === null) return {};
    try {
      const parsed = JSON.parse(raw) as unknown;
      return parsed && typeof parsed === 'object' && !Array.isArray(parsed) ? (parsed as Record<string, Id>) : {};
    } catch {
      return {};
    }
  }

  /** One list step: send each record whose target id is known, then write back what was not sent. */
  private async flushList<T extends { timeEntryId: string }>(
    key: string,
    idMap: Record<string, Id>,
    send: (record: T, targetId: Id) => Promise<unknown>,
  ): Promise<number> {
    const list = this.readList<T>(key);
    const sent: T[] = [];
    for (const rec of list) {
      const mapped = mappedId(idMap, rec.timeEntryId);
      const target: Id = mapped ?? rec.timeEntryId;
      // Its session has not reached the service yet: keep it unsent.
      if (mapped === undefined && String(target).startsWith(TEMP_ID_PREFIX)) continue;
      try {
        await send(rec, target);
        sent.push(rec);
      } catch {
        // Kept unchanged; tried again on the next pass.
      }
    }
    if (list.length > 0) {
      // Re-read so records appended while this step ran survive the write-back.
      const kept = removeSent(this.readList<T>(key), sent);
      await this.store.setItem(key, JSON.stringify(kept));
    }
    return sent.length;
  }

  /** Drops map entries that no queued record refers to any more. */
  private async pruneIdMap(idMap: Record<string, Id>): Promise<void> {
    const tempIds = Object.keys(idMap);
    if (tempIds.length === 0) return;
    const referenced = new Set<string>();
    for (const s of this.getQueuedSessions()) referenced.add(s.tempId);
    for (const a of this.getQueuedActivities()) referenced.add(a.timeEntryId);
    for (const s of this.getQueuedScreenshots()) referenced.add(s.timeEntryId);
    const kept: Record<string, Id> = {};
    for (const t of tempIds) if (referenced.has(t)) kept[t] = idMap[t];
    if (Object.keys(kept).length === tempIds.length) return;
    if (Object.keys(kept).length === 0) await this.store.removeItem(KEY_ID_MAP);
    else await this.store.setItem(KEY_ID_MAP, JSON.stringify(kept));
  }
}
