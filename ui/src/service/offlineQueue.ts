// OfflineQueue: proof-of-work records that did not reach the service (work
// sessions run offline, activity batches, screenshots), kept as individual
// records in the RecordStore and sent by `flush`.
//
// Contract:
// - Queue operations resolve true once the record is stored, false when the
//   store refused it (the failure line is logged, the store's
//   `storageRefused` is set and the window shows it). They stamp the record
//   with a record id and, when the caller gave none, the signed-in account.
// - Caps: at most 500 activity batches and 25 screenshots; the oldest goes,
//   but only after the new record is stored.
// - `flush` sends only the records of the signed-in account, one at a time,
//   and removes each record as soon as the service has taken it, so a kill
//   repeats at most the one record on the wire. A pass with nothing sendable
//   writes nothing.
// - Records of a session under a temporary id ("offline_session_…") are sent
//   only under the service id its manual entry received. The id map (kind
//   "idmap", temporary id → service id) is stored before the session leaves
//   the queue, kept in memory for the rest of the run even when storing it was
//   refused, and pruned a day after its last use once no record refers to it.
//   While the map cannot be stored no further session is sent.
// - An outcome that is unknown (no HTTP answer, a timeout, a 2xx reply that
//   is not JSON) is reconciled before acting twice: a session is marked
//   unconfirmed before it is sent, and an unconfirmed session is first looked
//   for among the recent entries (same start and end within 2 s, same project
//   and task); only when it is not there is it sent again. Batches and
//   screenshots are delivered at least once: after an unknown outcome they
//   are sent once more, so the service may hold such a record twice.

import { ApiError, type ApiClient } from './apiClient';
import { systemNetwork, type NetworkIndication } from './environment';
import { newRecordId, ownedBy, type Owner, type RecordStore, type StoredRecord } from './recordStore';
import type {
  ApiEnvelope,
  FlushResult,
  Id,
  QueuedActivityBatch,
  QueuedScreenshot,
  QueuedSession,
  SyncStatus,
  TimeEntry,
} from './types';

/** LocalStore keys of the JSON lists written by earlier builds (migrated once into the record store). */
export const KEY_SESSIONS = 'corvane_offline_sessions';
export const KEY_ACTIVITIES = 'corvane_offline_activities';
export const KEY_SCREENSHOTS = 'corvane_offline_screenshots';
export const KEY_ID_MAP = 'corvane_offline_id_map';

export const ACTIVITY_CAP = 500;
export const SCREENSHOT_CAP = 25;

export const TEMP_ID_PREFIX = 'offline_session_';

/** Time entries match a queued session when both ends are within this of each other. */
export const MATCH_TOLERANCE_MS = 2_000;
/** An id map entry no record refers to is dropped this long after it was last used. */
export const ID_MAP_KEEP_MS = 24 * 60 * 60 * 1000;

export type SyncListener = (status: SyncStatus) => void;

/** The ApiClient operations a flush uses. */
export type FlushApi = Pick<ApiClient, 'logManualTime' | 'logActivities' | 'logScreenshot' | 'checkRecentEntries'>;

export interface OfflineQueueOptions {
  records: RecordStore;
  /** The signed-in account, or null when nobody is signed in. */
  account: () => Owner | null;
  network?: NetworkIndication;
  now?: () => number;
}

interface IdMapEntry extends StoredRecord {
  serviceId: Id;
  usedAt: number;
}

type SessionRecord = QueuedSession & StoredRecord;
type BatchRecord = QueuedActivityBatch & StoredRecord;
type ShotRecord = Omit<QueuedScreenshot, 'imageBase64'> & StoredRecord;

const ZERO: FlushResult = { sessionsFlushed: 0, activitiesFlushed: 0, screenshotsFlushed: 0 };
const PENDING_KINDS = ['sessions', 'activities', 'screenshots', 'stops'] as const;

export function isTemporaryId(id: Id | null | undefined): id is string {
  return typeof id === 'string' && id.startsWith(TEMP_ID_PREFIX);
}

/** Copies a record, leaving out fields without a value. */
function withoutAbsent<T extends object>(record: T): T {
  const out: Record<string, unknown> = {};
  for (const [k, v] of Object.entries(record)) if (v !== undefined && v !== null) out[k] = v;
  return out as T;
}

function createdId(reply: ApiEnvelope): Id | undefined {
  const data = reply.data as { id?: unknown } | undefined;
  const candidate = data && typeof data === 'object' ? data.id : undefined;
  const id = candidate ?? reply.id;
  if (typeof id === 'string' && id !== '') return id;
  if (typeof id === 'number') return id;
  return undefined;
}

function isUnknownOutcome(err: unknown): boolean {
  return err instanceof ApiError && err.unknownOutcome;
}

function sameOptionalId(a: unknown, b: unknown): boolean {
  const absent = (v: unknown) => v === undefined || v === null || v === '';
  if (absent(a) || absent(b)) return absent(a) && absent(b);
  return String(a) === String(b);
}

function closeInTime(a: unknown, b: string): boolean {
  if (typeof a !== 'string') return false;
  const x = Date.parse(a);
  const y = Date.parse(b);
  return Number.isFinite(x) && Number.isFinite(y) && Math.abs(x - y) <= MATCH_TOLERANCE_MS;
}

/** The recent entry that is this queued session's manual entry, if any. */
export function findSessionEntry(session: QueuedSession, entries: TimeEntry[]): TimeEntry | undefined {
  return entries.find((e) => {
    const project = e.projectId ?? (e.project as { id?: unknown } | undefined)?.id;
    const task = e.taskId ?? (e.task as { id?: unknown } | undefined)?.id;
    return (
      closeInTime(e.startTime, session.startTime) &&
      closeInTime(e.endTime, session.endTime) &&
      sameOptionalId(project, session.projectId) &&
      sameOptionalId(task, session.taskId)
    );
  });
}

export class OfflineQueue {
  private syncing = false;
  private readonly listeners = new Set<SyncListener>();
  readonly records: RecordStore;
  private readonly account: () => Owner | null;
  private readonly network: NetworkIndication;
  private readonly now: () => number;
  /** Temporary id → service id, for the whole run (also what the store refused to keep). */
  private readonly idMap = new Map<string, Id>();

  constructor(options: OfflineQueueOptions) {
    this.records = options.records;
    this.account = options.account;
    this.network = options.network ?? systemNetwork;
    this.now = options.now ?? Date.now;
    for (const e of this.records.list<IdMapEntry>('idmap')) this.idMap.set(e.recordId, e.serviceId);
    this.subscribe = this.subscribe.bind(this);
    this.getStatus = this.getStatus.bind(this);
    this.records.onChange(() => this.notify());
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

  /** Tells the subscribers the current status (for example after the signed-in account changed). */
  refresh(): void {
    this.notify();
  }

  getStatus(): SyncStatus {
    return {
      isOnline: this.isOnline(),
      pendingCount: this.getPendingCount(),
      isSyncing: this.syncing,
      otherAccountsCount: this.getOtherAccountsCount(),
      storageRefused: this.records.storageRefused,
    };
  }

  getQueuedSessions(): QueuedSession[] {
    return this.records.list<SessionRecord>('sessions');
  }

  getQueuedActivities(): QueuedActivityBatch[] {
    return this.records.list<BatchRecord>('activities');
  }

  /** The queued screenshots without their images (see `getScreenshotImage`). */
  getQueuedScreenshots(): Omit<QueuedScreenshot, 'imageBase64'>[] {
    return this.records.list<ShotRecord>('screenshots');
  }

  getScreenshotImage(recordId: string): Promise<string | null> {
    return this.records.getImage(recordId);
  }

  /** Records of the signed-in account waiting to be sent, pending stops included (every record when nobody is signed in). */
  getPendingCount(): number {
    const owner = this.account();
    let n = 0;
    for (const kind of PENDING_KINDS) n += this.records.count(kind, owner ? (r) => ownedBy(r, owner) : undefined);
    return n;
  }

  /** Sessions, batches and screenshots of the signed-in account (what a flush may send). */
  getQueuedCount(): number {
    const owner = this.account();
    let n = 0;
    for (const kind of ['sessions', 'activities', 'screenshots'] as const) {
      n += this.records.count(kind, owner ? (r) => ownedBy(r, owner) : undefined);
    }
    return n;
  }

  /** Records that wait for another account to sign in. */
  getOtherAccountsCount(): number {
    const owner = this.account();
    if (!owner) return 0;
    let n = 0;
    for (const kind of PENDING_KINDS) n += this.records.count(kind, (r) => !ownedBy(r, owner));
    return n;
  }

  /** The service id a temporary id was mapped to in this profile, if any. */
  mappedId(tempId: string): Id | undefined {
    return this.idMap.get(tempId);
  }

  queueSession(session: QueuedSession): Promise<boolean> {
    return this.append(
      'sessions',
      { ...session, recordId: session.recordId ?? 'session-' + session.tempId },
      undefined,
      undefined,
      (n) => '[Offline Sync] Queued offline work session (' + session.tempId + '). Total sessions pending: ' + n,
      '[Offline Sync] Failed to buffer work session offline:',
    );
  }

  queueActivity(batch: QueuedActivityBatch): Promise<boolean> {
    return this.append(
      'activities',
      { ...batch, recordId: batch.recordId ?? newRecordId('batch', this.now()) },
      undefined,
      ACTIVITY_CAP,
      (n) => '[Offline Sync] Queued 1 activity batch. Total pending: ' + n,
      '[Offline Sync] Failed to buffer activity offline:',
    );
  }

  queueScreenshot(shot: QueuedScreenshot): Promise<boolean> {
    const { imageBase64, ...meta } = shot;
    return this.append(
      'screenshots',
      { ...meta, recordId: shot.recordId ?? newRecordId('shot', this.now()) },
      imageBase64,
      SCREENSHOT_CAP,
      (n) => '[Offline Sync] Queued 1 screenshot. Total pending: ' + n,
      '[Offline Sync] Failed to buffer screenshot offline:',
    );
  }

  /**
   * Sends the signed-in account's records, one at a time: sessions first (so
   * their batches and screenshots go out with the new service id in the same
   * pass), then activity batches, then screenshots. Returns zeros at once
   * while offline, while another flush runs or while nobody is signed in.
   */
  async flush(api: FlushApi): Promise<FlushResult> {
    const owner = this.account();
    if (!this.isOnline() || this.syncing || !owner) return { ...ZERO };
    this.syncing = true;
    this.notify();
    const result = { ...ZERO };
    try {
      result.sessionsFlushed = await this.flushSessions(api, owner);
      result.activitiesFlushed = await this.flushUploads<BatchRecord>('activities', owner, (rec, target) =>
        api.logActivities(target, rec.activities),
      );
      result.screenshotsFlushed = await this.flushUploads<ShotRecord>('screenshots', owner, async (rec, target) => {
        const image = await this.records.getImage(rec.recordId);
        if (image === null) return 'gone';
        return api.logScreenshot(target, image, rec.activityScore, rec.mouseEvents, rec.keyboardEvents, rec.isBlurred);
      });
      await this.pruneIdMap();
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

  private async append<T extends StoredRecord>(
    kind: 'sessions' | 'activities' | 'screenshots',
    record: T,
    image: string | undefined,
    cap: number | undefined,
    line: (length: number) => string,
    failureLine: string,
  ): Promise<boolean> {
    const stamped = withoutAbsent({ ...this.ownerFields(), ...record }) as T;
    if (!(await this.records.put(kind, stamped, image))) {
      console.error(failureLine, new Error('the store refused the record'));
      return false;
    }
    // The new record is stored: only now may the oldest make room for it.
    while (cap !== undefined && this.records.count(kind) > cap) {
      const oldest = this.records.oldest(kind);
      if (!oldest || !(await this.records.remove(kind, oldest.recordId))) break;
    }
    console.log(line(this.records.count(kind)));
    return true;
  }

  private ownerFields(): Partial<Owner> {
    const owner = this.account();
    return owner ? { userId: owner.userId, orgId: owner.orgId } : {};
  }

  /** Stores the mapping; true when stored. The in-memory map keeps it either way. */
  private async storeMapping(tempId: string, serviceId: Id, owner: Owner): Promise<boolean> {
    this.idMap.set(tempId, serviceId);
    const entry: IdMapEntry = { recordId: tempId, serviceId, usedAt: this.now(), userId: owner.userId, orgId: owner.orgId };
    return this.records.put('idmap', entry);
  }

  private async flushSessions(api: FlushApi, owner: Owner): Promise<number> {
    let sent = 0;
    let recent: TimeEntry[] | null | undefined;
    for (const s of this.records.list<SessionRecord>('sessions')) {
      if (!ownedBy(s, owner)) continue;
      const known = this.idMap.get(s.tempId);
      if (known !== undefined) {
        // Created on the service before (its removal or the map's storage failed then).
        if (!(await this.storeMapping(s.tempId, known, { userId: s.userId ?? owner.userId, orgId: s.orgId ?? owner.orgId }))) break;
        await this.records.remove('sessions', s.recordId);
        continue;
      }
      if (s.unconfirmed) {
        // An earlier send got no usable reply: look for its entry before sending again.
        if (recent === undefined) {
          const read = await api.checkRecentEntries();
          recent = read.ok ? read.value : null;
        }
        if (recent === null) continue;
        const found = findSessionEntry(s, recent);
        if (found) {
          if (!(await this.storeMapping(s.tempId, found.id, owner))) break;
          await this.records.remove('sessions', s.recordId);
          sent++;
          continue;
        }
      } else if (!(await this.records.put('sessions', { ...s, unconfirmed: true }))) {
        // Without the mark a kill after the send would create the entry twice.
        break;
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
      } catch (err) {
        // Refused: the entry was not created, so the mark can go.
        if (!isUnknownOutcome(err) && !s.unconfirmed) await this.records.put('sessions', s);
        continue;
      }
      const id = createdId(reply);
      // Created without an id in the reply: it stays unconfirmed and is found among the recent entries next time.
      if (id === undefined) continue;
      sent++;
      if (!(await this.storeMapping(s.tempId, id, owner))) break;
      await this.records.remove('sessions', s.recordId);
    }
    return sent;
  }

  /** One upload step: sends each record whose target id is known and removes it once taken. */
  private async flushUploads<T extends StoredRecord & { timeEntryId: string; uncertain?: boolean }>(
    kind: 'activities' | 'screenshots',
    owner: Owner,
    send: (record: T, targetId: Id) => Promise<unknown>,
  ): Promise<number> {
    let sent = 0;
    for (const rec of this.records.list<T>(kind)) {
      if (!ownedBy(rec, owner)) continue;
      const mapped = this.idMap.get(rec.timeEntryId);
      // Its session has not reached the service yet: keep it unsent.
      if (mapped === undefined && isTemporaryId(rec.timeEntryId)) continue;
      const target: Id = mapped ?? rec.timeEntryId;
      try {
        const outcome = await send(rec, target);
        if (outcome === 'gone') {
          console.warn('[Offline Sync] A queued screenshot lost its image; dropped.');
        } else {
          sent++;
        }
        await this.records.remove(kind, rec.recordId);
      } catch (err) {
        if (isUnknownOutcome(err) && !rec.uncertain) await this.records.put(kind, { ...rec, uncertain: true });
      }
    }
    return sent;
  }

  /** Drops map entries that no record refers to and that were last used more than a day ago. */
  private async pruneIdMap(): Promise<void> {
    const entries = this.records.list<IdMapEntry>('idmap');
    if (entries.length === 0) return;
    const referenced = new Set<string>();
    for (const s of this.records.list<SessionRecord>('sessions')) referenced.add(s.tempId);
    for (const a of this.records.list<BatchRecord>('activities')) referenced.add(a.timeEntryId);
    for (const s of this.records.list<ShotRecord>('screenshots')) referenced.add(s.timeEntryId);
    const now = this.now();
    for (const e of entries) {
      if (referenced.has(e.recordId)) {
        continue;
      }
      if (now - (e.usedAt ?? 0) > ID_MAP_KEEP_MS) await this.records.remove('idmap', e.recordId);
    }
  }
}
