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

import { ApiError, MAX_ENTRIES_LIMIT, type ApiClient } from './apiClient';
import { checkpointRecordId } from './checkpoints';
import { systemNetwork, type NetworkIndication } from './environment';
import { isUnowned, newRecordId, ownedBy, type Owner, type RecordKind, type RecordStore, type StoredRecord } from './recordStore';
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

/**
 * Limits per account, sized for a working week offline: samples go into
 * batches of up to BATCH_SAMPLES (5 minutes of the 5 s samples), at most
 * ACTIVITY_CAP batches (about 41 hours); screenshots up to SCREENSHOT_BYTES
 * of images (about a week at 1920 × 1080). Past a limit the oldest record of
 * that kind and account goes, and the status says so (`replacing`).
 */
export const BATCH_SAMPLES = 60;
export const ACTIVITY_CAP = 500;
export const SCREENSHOT_BYTES = 250 * 1024 * 1024;

/** What the window says once a limit makes room by dropping the oldest records. */
export const TEXT_REPLACING: Record<'activities' | 'screenshots', string> = {
  screenshots: 'Offline storage is full: the oldest screenshots are being replaced',
  activities: 'Offline storage is full: the oldest activity samples are being replaced',
};

export const TEMP_ID_PREFIX = 'offline_session_';

/** Time entries match a queued session when both ends are within this of each other. */
export const MATCH_TOLERANCE_MS = 2_000;
/** An id map entry no record refers to is dropped this long after it was last used. */
export const ID_MAP_KEEP_MS = 24 * 60 * 60 * 1000;

export type SyncListener = (status: SyncStatus) => void;

/** The ApiClient operations a flush uses. */
export type FlushApi = Pick<ApiClient, 'logManualTime' | 'logActivities' | 'logScreenshot' | 'checkRecentEntries'> &
  Partial<Pick<ApiClient, 'bound' | 'isRevoked'>>;

export interface OfflineQueueOptions {
  records: RecordStore;
  /** The signed-in account, or null when nobody is signed in. */
  account: () => Owner | null;
  network?: NetworkIndication;
  now?: () => number;
  /** The screenshot limit per account in bytes (SCREENSHOT_BYTES unless given). */
  screenshotBytes?: number;
}

interface IdMapEntry extends StoredRecord {
  serviceId: Id;
  usedAt: number;
}

type SessionRecord = QueuedSession & StoredRecord;
type BatchRecord = QueuedActivityBatch & StoredRecord;
type ShotRecord = Omit<QueuedScreenshot, 'imageBase64'> & StoredRecord;

type QueueKind = 'sessions' | 'activities' | 'screenshots';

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
  /** Records being sent now (kind:recordId): never grown or dropped meanwhile. */
  private readonly inFlight = new Set<string>();
  /** Kinds whose limit dropped an old record; shown until a flush sends that kind again. */
  private readonly replacing = new Set<'activities' | 'screenshots'>();
  private passDone: Promise<void> = Promise.resolve();
  private readonly listeners = new Set<SyncListener>();
  readonly records: RecordStore;
  private readonly account: () => Owner | null;
  private readonly network: NetworkIndication;
  private readonly now: () => number;
  private readonly screenshotBytes: number;
  /**
   * Queued records the store refused, by kind and record id: held for the
   * rest of the run, counted, sent like the stored ones, and stored again at
   * each trigger, so a full disk that is freed loses nothing.
   */
  private readonly unstored = new Map<string, { kind: QueueKind; record: StoredRecord; image?: string }>();
  /** Temporary id → service id, for the whole run (also what the store refused to keep). */
  private readonly idMap = new Map<string, Id>();

  constructor(options: OfflineQueueOptions) {
    this.records = options.records;
    this.account = options.account;
    this.network = options.network ?? systemNetwork;
    this.now = options.now ?? Date.now;
    this.screenshotBytes = options.screenshotBytes ?? SCREENSHOT_BYTES;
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
      unownedCount: this.getUnownedCount(),
      replacing: [...this.replacing].map((k) => TEXT_REPLACING[k]),
      storageRefused: this.records.storageRefused || this.unstored.size > 0,
    };
  }

  getQueuedSessions(): QueuedSession[] {
    return this.all<SessionRecord>('sessions');
  }

  getQueuedActivities(): QueuedActivityBatch[] {
    return this.all<BatchRecord>('activities');
  }

  /** The queued screenshots without their images (see `getScreenshotImage`). */
  getQueuedScreenshots(): Omit<QueuedScreenshot, 'imageBase64'>[] {
    return this.all<ShotRecord>('screenshots');
  }

  getScreenshotImage(recordId: string): Promise<string | null> {
    const held = this.unstored.get('screenshots:' + recordId);
    if (held?.image !== undefined) return Promise.resolve(held.image);
    return this.records.getImage(recordId);
  }

  /** Records of the signed-in account waiting to be sent, pending stops included (every record when nobody is signed in). */
  getPendingCount(): number {
    const owner = this.account();
    let n = 0;
    for (const kind of PENDING_KINDS) n += this.countOf(kind, owner ? (r) => ownedBy(r, owner) : undefined);
    return n;
  }

  /** Sessions, batches and screenshots of the signed-in account (what a flush may send). */
  getQueuedCount(): number {
    const owner = this.account();
    let n = 0;
    for (const kind of ['sessions', 'activities', 'screenshots'] as const) {
      n += this.countOf(kind, owner ? (r) => ownedBy(r, owner) : undefined);
    }
    return n;
  }

  /** Records that wait for another account to sign in. */
  getOtherAccountsCount(): number {
    const owner = this.account();
    if (!owner) return 0;
    let n = 0;
    for (const kind of PENDING_KINDS) n += this.countOf(kind, (r) => !isUnowned(r) && !ownedBy(r, owner));
    return n;
  }

  /** Records of an earlier version that belong to no account (made while nobody was signed in). */
  getUnownedCount(): number {
    let n = 0;
    for (const kind of PENDING_KINDS) n += this.countOf(kind, isUnowned);
    return n;
  }

  /**
   * "Send N records from an earlier version with this account": the records
   * without an owner become the signed-in account's (their id map entries
   * too). Resolves with the number claimed.
   */
  async claimUnowned(): Promise<number> {
    const owner = this.account();
    if (!owner) return 0;
    let n = 0;
    for (const kind of [...PENDING_KINDS, 'idmap', 'checkpoints'] as const) {
      for (const rec of kind === 'sessions' || kind === 'activities' || kind === 'screenshots' ? this.all(kind) : this.records.list(kind)) {
        if (!isUnowned(rec)) continue;
        const claimed = { ...rec, userId: owner.userId, orgId: owner.orgId };
        const stored = kind === 'sessions' || kind === 'activities' || kind === 'screenshots' ? await this.update(kind, claimed) : await this.records.put(kind, claimed);
        if (stored && kind !== 'idmap' && kind !== 'checkpoints') n++;
      }
    }
    if (n > 0) console.log('[Offline Sync] ' + n + ' records from an earlier version are now sent with this account.');
    this.notify();
    return n;
  }

  /**
   * Removes the batches and screenshots queued under `tempId` (an offline
   * session of no time, which is never queued and so never gets a service id).
   */
  async dropRecordsOf(tempId: string, owner: Owner | null): Promise<void> {
    for (const kind of ['activities', 'screenshots'] as const) {
      for (const rec of this.all<BatchRecord | ShotRecord>(kind)) {
        if (rec.timeEntryId !== tempId || (owner && !ownedBy(rec, owner))) continue;
        if (await this.removeRecord(kind, rec.recordId)) {
          console.log('[Offline Sync] Dropped a queued ' + (kind === 'activities' ? 'activity batch' : 'screenshot') + ' of session ' + tempId + ', which ended before any time was counted.');
        }
      }
    }
  }

  /**
   * The queued session whose start may have opened `entryId` on the service
   * (its start got no reply and no look-up): the oldest one of `owner`
   * marked so, with the same project and task. It is mapped to the entry
   * and leaves the queue (the caller stops the entry instead of creating a
   * manual one). Null when there is none.
   */
  async claimOpenEntry(entry: { id: Id; project?: { id?: Id } | null; task?: { id?: Id } | null }, owner: Owner): Promise<QueuedSession | null> {
    const session = this
      .all<SessionRecord>('sessions')
      .find(
        (s) =>
          s.startUnconfirmed === true &&
          ownedBy(s, owner) &&
          sameOptionalId(entry.project?.id, s.projectId) &&
          sameOptionalId(entry.task?.id, s.taskId),
      );
    if (!session) return null;
    if (!(await this.storeMapping(session.tempId, entry.id, owner))) return null;
    if (!(await this.removeRecord('sessions', session.recordId))) return null;
    console.log('[Offline Sync] Time entry ' + entry.id + ' is the start of offline session (' + session.tempId + '); it is stopped instead of sent again.');
    return session;
  }

  /** Marks that the service holds no open entry for the account's unconfirmed starts (a look-up said so). */
  async clearUnconfirmedStarts(owner: Owner): Promise<void> {
    for (const s of this.all<SessionRecord>('sessions')) {
      if (s.startUnconfirmed === true && ownedBy(s, owner)) {
        const { startUnconfirmed: _mark, ...rest } = s;
        await this.update('sessions', rest);
      }
    }
  }

  /** Records a mapping made outside a flush (a running session that found its entry). */
  mapTemporaryId(tempId: string, serviceId: Id, owner: Owner): Promise<boolean> {
    return this.storeMapping(tempId, serviceId, owner);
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

  /**
   * Queues samples: added to the newest batch of the same entry and account
   * while it has room (BATCH_SAMPLES) and is not on its way, else a new batch.
   */
  async queueActivity(batch: QueuedActivityBatch): Promise<boolean> {
    const owner = batch.userId !== undefined ? { userId: batch.userId, orgId: batch.orgId ?? '' } : this.account();
    const open = this.all<BatchRecord>('activities')
      .filter(
        (b) =>
          b.timeEntryId === batch.timeEntryId &&
          (owner ? ownedBy(b, owner) : isUnowned(b)) &&
          !b.uncertain &&
          !this.inFlight.has('activities:' + b.recordId) &&
          b.activities.length + batch.activities.length <= BATCH_SAMPLES,
      )
      .at(-1);
    if (open && batch.recordId === undefined) {
      const grown: BatchRecord = { ...open, activities: [...open.activities, ...batch.activities], queuedAt: batch.queuedAt };
      if (await this.update('activities', grown)) {
        console.log('[Offline Sync] Queued 1 activity batch. Total pending: ' + this.countOf('activities'));
        return true;
      }
      console.error('[Offline Sync] Failed to buffer activity offline:', new Error('the store refused the record'));
      // Held in memory with the new samples until the store takes it.
      this.unstored.set('activities:' + grown.recordId, { kind: 'activities', record: grown });
      this.notify();
      return false;
    }
    return this.append(
      'activities',
      { ...batch, recordId: batch.recordId ?? newRecordId('batch', this.now()) },
      undefined,
      (kept) => kept.length > ACTIVITY_CAP,
      (n) => '[Offline Sync] Queued 1 activity batch. Total pending: ' + n,
      '[Offline Sync] Failed to buffer activity offline:',
    );
  }

  queueScreenshot(shot: QueuedScreenshot): Promise<boolean> {
    const { imageBase64, ...meta } = shot;
    return this.append(
      'screenshots',
      { ...meta, bytes: imageBase64.length, recordId: shot.recordId ?? newRecordId('shot', this.now()) },
      imageBase64,
      (kept) => kept.reduce((sum, r) => sum + (typeof r.bytes === 'number' ? r.bytes : 0), 0) > this.screenshotBytes,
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
  async flush(shared: FlushApi): Promise<FlushResult> {
    if (this.unstored.size > 0 && !this.syncing) await this.retryStorage();
    const owner = this.account();
    if (!this.isOnline() || this.syncing || !owner) return { ...ZERO };
    // The whole pass carries the credentials of its start: a sign-out while
    // it runs aborts its requests and ends it, and nothing of this account
    // ever goes out with the next account's token.
    const api = typeof shared.bound === 'function' ? shared.bound() : shared;
    if (!api) return { ...ZERO };
    const active = () => {
      const now = this.account();
      return !!now && now.userId === owner.userId && now.orgId === owner.orgId && !(api.isRevoked?.() ?? false);
    };
    this.syncing = true;
    let release = () => {};
    this.passDone = new Promise<void>((resolve) => (release = resolve));
    this.notify();
    const result = { ...ZERO };
    try {
      result.sessionsFlushed = await this.flushSessions(api, owner, active);
      result.activitiesFlushed = await this.flushUploads<BatchRecord>('activities', owner, active, (rec, target) =>
        api.logActivities(target, rec.activities),
      );
      result.screenshotsFlushed = await this.flushUploads<ShotRecord>('screenshots', owner, active, async (rec, target) => {
        const image = await this.getScreenshotImage(rec.recordId);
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
      release();
      this.notify();
    }
    return result;
  }

  /** Resolves once the pass running now (if any) has ended. */
  settled(): Promise<void> {
    return this.passDone;
  }

  // ---- records, stored or held in memory ----

  /** The records of a kind: the stored ones, then those the store refused (held in memory). */
  private all<T extends StoredRecord>(kind: QueueKind): T[] {
    const stored = this.records.list<T>(kind);
    const held = [...this.unstored.values()]
      .filter((u) => u.kind === kind && !this.records.get(kind, u.record.recordId))
      .map((u) => u.record as T);
    return held.length === 0 ? stored : [...stored, ...held];
  }

  /** The newest version of a listed record (stored or held). */
  private current<T extends StoredRecord>(kind: QueueKind, rec: T): T {
    const held = this.unstored.get(kind + ':' + rec.recordId);
    return (this.records.get<T>(kind, rec.recordId) ?? (held?.record as T | undefined) ?? rec) as T;
  }

  private countOf(kind: RecordKind, filter?: (r: StoredRecord) => boolean): number {
    let n = this.records.count(kind, filter);
    for (const u of this.unstored.values()) {
      if (u.kind === kind && !this.records.get(kind, u.record.recordId) && (!filter || filter(u.record))) n++;
    }
    return n;
  }

  /** Replaces a record; one held in memory is changed in memory (a kill loses it either way). */
  private async update<T extends StoredRecord>(kind: QueueKind, record: T): Promise<boolean> {
    const held = this.unstored.get(kind + ':' + record.recordId);
    if (held && !this.records.get(kind, record.recordId)) {
      held.record = record;
      return true;
    }
    return this.records.put(kind, record);
  }

  private async removeRecord(kind: QueueKind, recordId: string): Promise<boolean> {
    this.unstored.delete(kind + ':' + recordId);
    return this.records.remove(kind, recordId);
  }

  /**
   * Stores the records the store refused earlier (space may have been freed).
   * Resolves true when none is left in memory only.
   */
  async retryStorage(): Promise<boolean> {
    for (const [key, u] of [...this.unstored]) {
      if (this.records.get(u.kind, u.record.recordId)) {
        this.unstored.delete(key);
        continue;
      }
      if (!(await this.records.put(u.kind, u.record, u.image))) break;
      this.unstored.delete(key);
      console.log('[Offline Sync] Stored a ' + u.kind + ' record that had been kept in memory.');
      if (u.kind === 'sessions') {
        // The checkpoint written in its place is no longer needed.
        const tempId = (u.record as SessionRecord).tempId;
        if (await this.records.remove('checkpoints', checkpointRecordId(tempId))) {
          if (this.records.count('checkpoints') === 0) this.records.forgetRefusal('checkpoints');
        }
      }
    }
    this.notify();
    return this.unstored.size === 0;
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
    overLimit: ((accountRecords: Array<StoredRecord & { bytes?: number }>) => boolean) | undefined,
    line: (length: number) => string,
    failureLine: string,
  ): Promise<boolean> {
    const stamped = withoutAbsent({ ...this.ownerFields(), ...record }) as T;
    if (!(await this.records.put(kind, stamped, image))) {
      console.error(failureLine, new Error('the store refused the record'));
      // Held in memory until the store takes it (retryStorage), and sent meanwhile.
      this.unstored.set(kind + ':' + stamped.recordId, { kind, record: stamped, image });
      this.notify();
      return false;
    }
    // The new record is stored: only now may the oldest of the same account make room for it.
    if (overLimit && kind !== 'sessions') {
      const mine = (r: StoredRecord) => (isUnowned(stamped) ? isUnowned(r) : ownedBy(r, stamped as Owner));
      for (;;) {
        const kept = this.records.list<StoredRecord & { bytes?: number }>(kind).filter(mine);
        if (kept.length <= 1 || !overLimit(kept)) break;
        const oldest = kept.find((r) => !this.inFlight.has(kind + ':' + r.recordId) && r.recordId !== stamped.recordId);
        if (!oldest || !(await this.records.remove(kind, oldest.recordId))) break;
        if (!this.replacing.has(kind)) {
          this.replacing.add(kind);
          console.warn('[Offline Sync] ' + TEXT_REPLACING[kind]);
          this.notify();
        }
      }
    }
    console.log(line(this.countOf(kind)));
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

  private async flushSessions(api: FlushApi, owner: Owner, active: () => boolean): Promise<number> {
    let sent = 0;
    // The recent entries, read once a pass and further back when a session
    // needs it (10, then the service's 100), until the list passes the
    // session's start: an entry older than the newest ten is still found.
    let recent: { entries: TimeEntry[]; limit: number } | null = null;
    let failed = false;
    const passes = (list: { entries: TimeEntry[]; limit: number }, since: string) => {
      const sinceMs = Date.parse(since) - MATCH_TOLERANCE_MS;
      return (
        list.entries.length < list.limit ||
        list.entries.some((e) => typeof e.startTime === 'string' && Date.parse(e.startTime) < sinceMs)
      );
    };
    const lookUp = async (s: QueuedSession): Promise<{ entries: TimeEntry[]; reachesStart: boolean } | null> => {
      for (const limit of [10, MAX_ENTRIES_LIMIT]) {
        if (failed) return null;
        if (!recent || (recent.limit < limit && !passes(recent, s.startTime))) {
          const read = await api.checkRecentEntries(limit);
          if (!read.ok) {
            failed = true;
            return null;
          }
          recent = { entries: read.value, limit };
        }
        if (passes(recent, s.startTime)) return { entries: recent.entries, reachesStart: true };
      }
      return recent ? { entries: recent.entries, reachesStart: false } : null;
    };
    for (const s of this.all<SessionRecord>('sessions')) {
      if (!active()) break;
      if (!ownedBy(s, owner)) continue;
      // Its start may have opened an entry: settled by a look-up first (TrackingSession.reconcileStarts).
      if (s.startUnconfirmed === true) continue;
      const known = this.idMap.get(s.tempId);
      if (known !== undefined) {
        // Created on the service before (its removal or the map's storage failed then).
        if (!(await this.storeMapping(s.tempId, known, { userId: s.userId ?? owner.userId, orgId: s.orgId ?? owner.orgId }))) break;
        await this.removeRecord('sessions', s.recordId);
        continue;
      }
      if (s.unconfirmed) {
        // An earlier send got no usable reply: look for its entry before sending again.
        const look = await lookUp(s);
        if (look === null) continue;
        const found = findSessionEntry(s, look.entries);
        if (!found && !look.reachesStart) {
          // Not among the newest entries the service gives, and older ones cannot be read: sending it again could bill it twice.
          console.warn('[Offline Sync] Could not look far enough back for offline session (' + s.tempId + '); it stays queued.');
          continue;
        }
        if (found) {
          if (!(await this.storeMapping(s.tempId, found.id, owner))) break;
          await this.removeRecord('sessions', s.recordId);
          sent++;
          continue;
        }
      } else if (!(await this.update('sessions', { ...s, unconfirmed: true }))) {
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
        if (!isUnknownOutcome(err) && !s.unconfirmed) await this.update('sessions', s);
        continue;
      }
      const id = createdId(reply);
      // Created without an id in the reply: it stays unconfirmed and is found among the recent entries next time.
      if (id === undefined) continue;
      sent++;
      if (!(await this.storeMapping(s.tempId, id, owner))) break;
      await this.removeRecord('sessions', s.recordId);
    }
    return sent;
  }

  /** One upload step: sends each record whose target id is known and removes it once taken. */
  private async flushUploads<T extends StoredRecord & { timeEntryId: string; uncertain?: boolean }>(
    kind: 'activities' | 'screenshots',
    owner: Owner,
    active: () => boolean,
    send: (record: T, targetId: Id) => Promise<unknown>,
  ): Promise<number> {
    let sent = 0;
    for (const rec of this.all<T>(kind)) {
      if (!active()) break;
      if (!ownedBy(rec, owner)) continue;
      const mapped = this.idMap.get(rec.timeEntryId);
      // Its session has not reached the service yet: keep it unsent.
      if (mapped === undefined && isTemporaryId(rec.timeEntryId)) continue;
      const target: Id = mapped ?? rec.timeEntryId;
      const key = kind + ':' + rec.recordId;
      this.inFlight.add(key);
      try {
        // The record as it is now (samples added since the list was read go with it).
        const outcome = await send(this.current<T>(kind, rec), target);
        if (outcome === 'gone') {
          console.warn('[Offline Sync] A queued screenshot lost its image; dropped.');
        } else {
          sent++;
        }
        await this.removeRecord(kind, rec.recordId);
        if (this.replacing.delete(kind)) this.notify();
      } catch (err) {
        if (isUnknownOutcome(err) && !rec.uncertain) await this.update(kind, { ...this.current<T>(kind, rec), uncertain: true });
      } finally {
        this.inFlight.delete(key);
      }
    }
    return sent;
  }

  /** Drops map entries that no record refers to and that were last used more than a day ago. */
  private async pruneIdMap(): Promise<void> {
    const entries = this.records.list<IdMapEntry>('idmap');
    if (entries.length === 0) return;
    const referenced = new Set<string>();
    for (const s of this.all<SessionRecord>('sessions')) referenced.add(s.tempId);
    for (const a of this.all<BatchRecord>('activities')) referenced.add(a.timeEntryId);
    for (const s of this.all<ShotRecord>('screenshots')) referenced.add(s.timeEntryId);
    const now = this.now();
    for (const e of entries) {
      if (referenced.has(e.recordId)) {
        continue;
      }
      if (now - (e.usedAt ?? 0) > ID_MAP_KEEP_MS) await this.records.remove('idmap', e.recordId);
    }
  }
}
