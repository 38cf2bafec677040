// OfflineQueue: caps, stored form, notifications, accounts, and flush (id
// map, skip rule, removal record by record, reconciliation after an unknown
// outcome, overlapping flush) over a real RecordStore on a memory backend
// that can refuse writes like a full quota. The flush talks to a scripted
// stand-in of the ApiClient operations; the wire and the fault table against
// the substitute service are in deliveryRules.test.ts.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import {
  ACTIVITY_CAP,
  ApiError,
  BATCH_SAMPLES,
  TEXT_REPLACING,
  KEY_ACTIVITIES,
  KEY_ID_MAP,
  KEY_SCREENSHOTS,
  KEY_SESSIONS,
  KEY_PENDING_STOPS,
  KEY_OFFLINE_CHECKPOINT,
  LocalStore,
  MemoryBackend,
  MemoryRecordBackend,
  OfflineQueue,
  RecordStore,
  migrateLegacyRecords,
  type Owner,
  type RecordKind,
  type StoredRecord,
  type TimeEntry,
  type CheckedRead,
  type ApiEnvelope,
  type FlushApi,
  type ManualTimeEntry,
  type QueuedActivityBatch,
  type QueuedScreenshot,
  type QueuedSession,
  type SyncStatus,
} from '../../src/service';
import { captureConsole, FakeNetwork } from '../support/serviceFakes';

const T1 = 'offline_session_1767600000000_ab12c';
const T2 = 'offline_session_1767600000500_zz9x1';

const session = (tempId: string, extra: Partial<QueuedSession> = {}): QueuedSession => ({
  tempId,
  projectId: 'p1',
  taskId: 't1',
  startTime: '2026-01-05T09:00:00.000Z',
  endTime: '2026-01-05T09:30:00.000Z',
  durationSeconds: 1800,
  notes: 'Offline work',
  isBillable: false,
  queuedAt: 1767600000000,
  ...extra,
});
const batch = (timeEntryId: string, queuedAt = 1): QueuedActivityBatch => ({
  timeEntryId,
  activities: [{ appName: 'Code', windowTitle: 'a.ts', durationSeconds: 5, category: 'PRODUCTIVE' }],
  queuedAt,
});
const shot = (timeEntryId: string, queuedAt = 1): QueuedScreenshot => ({
  timeEntryId,
  imageBase64: 'data:image/jpeg;base64,AAAA',
  activityScore: 80,
  mouseEvents: 3,
  keyboardEvents: 4,
  isBlurred: false,
  queuedAt,
});

/** Scripted uploads: each handler decides the reply; every call is recorded. */
class ScriptedApi implements FlushApi {
  calls: { op: string; args: unknown[] }[] = [];
  manual: (entry: ManualTimeEntry) => Promise<ApiEnvelope> = async () => ({ success: true, data: { id: 'srv-1' } });
  activities: (id: unknown) => Promise<ApiEnvelope> = async () => ({ success: true });
  screenshot: (id: unknown) => Promise<ApiEnvelope> = async () => ({ success: true });
  recent: () => Promise<CheckedRead<TimeEntry[]>> = async () => ({ ok: true, value: [] });
  checkRecentEntries = () => {
    this.calls.push({ op: 'recent', args: [] });
    return this.recent();
  };
  logManualTime = (entry: ManualTimeEntry) => {
    this.calls.push({ op: 'manual', args: [entry] });
    return this.manual(entry);
  };
  logActivities = ((id: string, acts: unknown) => {
    this.calls.push({ op: 'activities', args: [id, acts] });
    return this.activities(id);
  }) as FlushApi['logActivities'];
  logScreenshot = ((...args: unknown[]) => {
    this.calls.push({ op: 'screenshot', args });
    return this.screenshot(args[0]);
  }) as FlushApi['logScreenshot'];
}

/** MemoryRecordBackend whose writes of chosen kinds fail with a QuotaExceededError. */
class RefusingRecords extends MemoryRecordBackend {
  refuse = new Set<RecordKind>();
  writes: string[] = [];
  async put(kind: RecordKind, record: StoredRecord, image?: string) {
    this.writes.push('put ' + kind);
    if (this.refuse.has(kind)) {
      const err = new Error('The quota has been exceeded.');
      err.name = 'QuotaExceededError';
      throw err;
    }
    await super.put(kind, record, image);
  }
  async delete(kind: RecordKind, recordId: string) {
    this.writes.push('delete ' + kind);
    await super.delete(kind, recordId);
  }
}

const AMARA: Owner = { userId: 'u-amara', orgId: 'org-1' };
const LENA: Owner = { userId: 'u-lena', orgId: 'org-2' };

let backend: RefusingRecords;
let records: RecordStore;
let network: FakeNetwork;
let account: Owner | null;
let queue: OfflineQueue;
let api: ScriptedApi;
let log: ReturnType<typeof captureConsole>;
let now: number;

function makeQueue(r: RecordStore): OfflineQueue {
  return new OfflineQueue({ records: r, account: () => account, network, now: () => now });
}

/** The queued records without the store's own fields, to compare with what was queued. */
function plain<T extends object>(list: T[]): Omit<T, 'recordId' | 'seq' | 'userId' | 'orgId' | 'bytes'>[] {
  return list.map((r) => {
    const { recordId: _r, seq: _s, userId: _u, orgId: _o, bytes: _b, ...rest } = r as Record<string, unknown>;
    return rest as Omit<T, 'recordId' | 'seq' | 'userId' | 'orgId' | 'bytes'>;
  });
}
const shotMeta = (timeEntryId: string, queuedAt = 1) => {
  const { imageBase64: _i, ...meta } = shot(timeEntryId, queuedAt);
  return meta;
};

beforeEach(async () => {
  backend = new RefusingRecords();
  records = await RecordStore.open(backend);
  network = new FakeNetwork();
  account = AMARA;
  now = 1767600000000;
  queue = makeQueue(records);
  api = new ScriptedApi();
  log = captureConsole();
});
afterEach(() => log.restore());

describe('queueing', () => {
  it('puts samples of one entry into batches of 60, caps batches at 500 per account, dropping the oldest; sessions have no cap', async () => {
    // An hour of 5 s samples: 720 samples in 12 batches, none lost (the cap of 500 single-sample batches kept 500).
    for (let i = 1; i <= 720; i++) await queue.queueActivity(batch('e1', i));
    const acts = queue.getQueuedActivities();
    expect(acts.map((b) => b.activities.length)).toEqual(Array(12).fill(BATCH_SAMPLES));
    expect(acts.flatMap((b) => b.activities)).toHaveLength(720);

    // Batches of 501 entries: the oldest of this account goes; another account's are not counted.
    account = LENA;
    await queue.queueActivity(batch('lena-1', 1));
    account = AMARA;
    for (let i = 1; i <= 501 - 12; i++) await queue.queueActivity(batch('entry-' + i, i));
    const after = queue.getQueuedActivities();
    expect(after.filter((b) => b.userId === AMARA.userId)).toHaveLength(ACTIVITY_CAP);
    expect(after.filter((b) => b.userId === LENA.userId)).toHaveLength(1);
    expect(after.some((b) => b.recordId === acts[0]!.recordId)).toBe(false);
    expect(queue.getStatus().replacing).toEqual([TEXT_REPLACING.activities]);

    for (let i = 0; i < 1000; i++) await queue.queueSession(session('offline_session_' + i + '_a'));
    expect(queue.getQueuedSessions()).toHaveLength(1000);
  });

  it('limits screenshots by their bytes per account, dropping the oldest of that account and saying so once', async () => {
    const small = new OfflineQueue({ records, account: () => account, network, now: () => now, screenshotBytes: 3 * shot('e1').imageBase64.length });
    // One hour offline at one capture per 2 minutes: 31 captures (a cap of 25 kept 25).
    const roomy = new OfflineQueue({ records: await RecordStore.open(new RefusingRecords()), account: () => account, network, now: () => now });
    for (let i = 1; i <= 31; i++) await roomy.queueScreenshot(shot('e1', i));
    expect(roomy.getQueuedScreenshots()).toHaveLength(31);

    account = LENA;
    await small.queueScreenshot(shot('lena', 1));
    account = AMARA;
    for (let i = 1; i <= 5; i++) await small.queueScreenshot(shot('e1', i));
    const kept = small.getQueuedScreenshots();
    // Amara's oldest two made room; Lena's capture is not Amara's to replace.
    expect(kept.filter((s) => s.userId === AMARA.userId).map((s) => s.queuedAt)).toEqual([3, 4, 5]);
    expect(kept.filter((s) => s.userId === LENA.userId)).toHaveLength(1);
    // The dropped screenshots' images went with them.
    expect(backend.images.size).toBe(4);
    expect(small.getStatus().replacing).toEqual([TEXT_REPLACING.screenshots]);
    expect(log.lines.filter((l) => l.includes(TEXT_REPLACING.screenshots))).toHaveLength(1);
  });

  it('stores records without absent fields, stamped with the account, and logs the queue lines', async () => {
    await queue.queueSession(session(T1, { projectId: undefined, taskId: undefined }));
    await queue.queueActivity(batch('e1'));
    await queue.queueScreenshot(shot('e1'));
    const [stored] = [...backend.data.get('sessions')!.values()];
    expect(Object.keys(stored!).sort()).toEqual(
      ['tempId', 'startTime', 'endTime', 'durationSeconds', 'notes', 'isBillable', 'queuedAt', 'recordId', 'seq', 'userId', 'orgId'].sort(),
    );
    expect(stored).toMatchObject(AMARA);
    // The image is not part of the record, nor of the in-memory index.
    expect(queue.getQueuedScreenshots()[0]).not.toHaveProperty('imageBase64');
    expect(await queue.getScreenshotImage(queue.getQueuedScreenshots()[0]!.recordId!)).toBe(shot('e1').imageBase64);
    expect(log.lines).toEqual([
      'log: [Offline Sync] Queued offline work session (' + T1 + '). Total sessions pending: 1',
      'log: [Offline Sync] Queued 1 activity batch. Total pending: 1',
      'log: [Offline Sync] Queued 1 screenshot. Total pending: 1',
    ]);
  });

  it('calls a subscriber at once, then after each queue operation; unsubscribe stops it', async () => {
    const seen: SyncStatus[] = [];
    const off = queue.subscribe((s) => seen.push(s));
    expect(seen).toEqual([
      { isOnline: true, pendingCount: 0, isSyncing: false, otherAccountsCount: 0, unownedCount: 0, storageRefused: false, replacing: [] },
    ]);
    network.online = false; // a change of network state alone notifies nobody
    await queue.queueActivity(batch('e1'));
    expect(seen).toHaveLength(2);
    expect(seen[1]).toMatchObject({ isOnline: false, pendingCount: 1, isSyncing: false });
    off();
    await queue.queueActivity(batch('e1'));
    expect(seen).toHaveLength(2);
  });

  it('on a quota refusal resolves false, logs the failure line, holds the record in memory until the store takes it', async () => {
    await queue.queueScreenshot(shot('e1', 1));
    backend.refuse.add('screenshots');
    log.lines.length = 0;
    await expect(queue.queueScreenshot(shot('e1', 2))).resolves.toBe(false);
    expect(log.lines.at(-1)).toBe('error: [Offline Sync] Failed to buffer screenshot offline: the store refused the record');
    // Nothing is dropped for the run: the refused record is listed and counted, only not on disk.
    expect(plain(queue.getQueuedScreenshots())).toEqual([shotMeta('e1', 1), shotMeta('e1', 2)]);
    expect(queue.getPendingCount()).toBe(2);
    expect(await queue.getScreenshotImage(queue.getQueuedScreenshots()[1]!.recordId!)).toBe(shot('e1', 2).imageBase64);
    expect(backend.data.get('screenshots')!.size).toBe(1);
    expect(queue.getStatus().storageRefused).toBe(true);
    backend.refuse.clear();
    // Another kind stored does not clear it: the refused screenshot is still only in memory.
    await expect(queue.queueActivity(batch('e1'))).resolves.toBe(true);
    expect(queue.getStatus().storageRefused).toBe(true);
    // Space freed: the next trigger stores it, and the line goes.
    await expect(queue.retryStorage()).resolves.toBe(true);
    expect(backend.data.get('screenshots')!.size).toBe(2);
    expect(queue.getStatus().storageRefused).toBe(false);
  });

  it('at the cap drops the oldest only after the new record is stored', async () => {
    for (let i = 1; i <= 25; i++) await queue.queueScreenshot(shot('e1', i));
    backend.refuse.add('screenshots');
    await expect(queue.queueScreenshot(shot('e1', 26))).resolves.toBe(false);
    expect(backend.data.get('screenshots')!.size).toBe(25);
    expect(queue.getQueuedScreenshots()[0]!.queuedAt).toBe(1);
  });
});

describe('accounts', () => {
  it('a flush sends only the signed-in account\'s records; the others wait and are counted apart', async () => {
    await queue.queueActivity(batch('e-amara'));
    account = LENA;
    await queue.queueActivity(batch('e-lena'));
    await queue.queueScreenshot(shot('e-lena'));
    expect(queue.getPendingCount()).toBe(2);
    expect(queue.getOtherAccountsCount()).toBe(1);
    await queue.flush(api);
    expect(api.calls.map((c) => c.args[0])).toEqual(['e-lena', 'e-lena']);
    account = AMARA;
    expect(queue.getOtherAccountsCount()).toBe(0);
    await queue.flush(api);
    expect(api.calls.map((c) => c.args[0])).toEqual(['e-lena', 'e-lena', 'e-amara']);
    expect(queue.getPendingCount()).toBe(0);
  });

  it('nobody signed in: nothing is sent', async () => {
    await queue.queueActivity(batch('e1'));
    account = null;
    await expect(queue.flush(api)).resolves.toEqual({ sessionsFlushed: 0, activitiesFlushed: 0, screenshotsFlushed: 0 });
    expect(api.calls).toEqual([]);
  });
});

describe('flush', () => {
  it('returns zeros while offline, without sending or notifying', async () => {
    await queue.queueActivity(batch('e1'));
    const seen: SyncStatus[] = [];
    queue.subscribe((s) => seen.push(s));
    network.online = false;
    await expect(queue.flush(api)).resolves.toEqual({ sessionsFlushed: 0, activitiesFlushed: 0, screenshotsFlushed: 0 });
    expect(api.calls).toEqual([]);
    expect(seen).toHaveLength(1);
  });

  it('with nothing sendable notifies twice (start, end), writes nothing and logs nothing', async () => {
    // Records of a session that has not reached the service, and another account's.
    await queue.queueActivity(batch(T1));
    await queue.queueScreenshot(shot(T1));
    account = LENA;
    await queue.queueActivity(batch('e-lena'));
    account = AMARA;
    api.activities = async () => {
      throw new ApiError('Bad Gateway', 502);
    };
    await queue.queueActivity(batch('e-failing'));
    const seen: SyncStatus[] = [];
    queue.subscribe((s) => seen.push(s));
    backend.writes.length = 0;
    log.lines.length = 0;
    await queue.flush(api);
    expect(seen.map((s) => s.isSyncing)).toEqual([false, true, false]);
    expect(backend.writes).toEqual([]);
    expect(log.lines).toEqual([]);
  });

  it('refuses an overlapping flush at once and leaves the running one alone', async () => {
    await queue.queueActivity(batch('e1'));
    let release!: () => void;
    api.activities = () => new Promise((r) => (release = () => r({ success: true })));
    const first = queue.flush(api);
    await new Promise((r) => setImmediate(r));
    expect(queue.getStatus().isSyncing).toBe(true);
    await expect(queue.flush(api)).resolves.toEqual({ sessionsFlushed: 0, activitiesFlushed: 0, screenshotsFlushed: 0 });
    release();
    await expect(first).resolves.toEqual({ sessionsFlushed: 0, activitiesFlushed: 1, screenshotsFlushed: 0 });
    expect(api.calls.filter((c) => c.op === 'activities')).toHaveLength(1);
  });

  it('maps a session created in the pass: its batches and screenshots go out with the service id and leave', async () => {
    await queue.queueSession(session(T1, { notes: '', isBillable: undefined as unknown as boolean }));
    await queue.queueActivity(batch(T1));
    await queue.queueScreenshot(shot(T1));
    await queue.queueActivity(batch('srv-existing'));
    api.manual = async () => ({ success: true, data: { id: 'srv-42' } });
    const result = await queue.flush(api);
    expect(result).toEqual({ sessionsFlushed: 1, activitiesFlushed: 2, screenshotsFlushed: 1 });
    expect(api.calls[0]).toEqual({
      op: 'manual',
      args: [
        {
          projectId: 'p1',
          taskId: 't1',
          startTime: '2026-01-05T09:00:00.000Z',
          endTime: '2026-01-05T09:30:00.000Z',
          notes: 'Offline Work Session (Auto-Synced)',
          isBillable: true,
        },
      ],
    });
    expect(api.calls.slice(1).map((c) => [c.op, c.args[0]])).toEqual([
      ['activities', 'srv-42'],
      ['activities', 'srv-existing'],
      ['screenshot', 'srv-42'],
    ]);
    expect(api.calls[3].args).toEqual(['srv-42', 'data:image/jpeg;base64,AAAA', 80, 3, 4, false]);
    expect(queue.getPendingCount()).toBe(0);
    expect(log.lines.at(-1)).toBe('log: [Offline Sync] ✨ Successfully synced to cloud: 1 sessions, 2 activities, 1 screenshots!');
  });

  it('takes the created id from a top-level id when data has none', async () => {
    await queue.queueSession(session(T1));
    await queue.queueActivity(batch(T1));
    api.manual = async () => ({ success: true, id: 77 });
    await queue.flush(api);
    expect(api.calls[1].args[0]).toBe(77);
  });

  it('keeps a session whose entry is refused, with its batches unsent and not dropped', async () => {
    await queue.queueSession(session(T1));
    await queue.queueActivity(batch(T1));
    await queue.queueActivity(batch('offline_session_999_nosess')); // its session is not queued at all
    api.manual = async () => {
      throw new ApiError('Failed to submit manual/offline time entry', 500);
    };
    await expect(queue.flush(api)).resolves.toEqual({ sessionsFlushed: 0, activitiesFlushed: 0, screenshotsFlushed: 0 });
    expect(api.calls.map((c) => c.op)).toEqual(['manual']);
    // A refusal is certain: the session is kept exactly as it was, not marked.
    expect(plain(queue.getQueuedSessions())).toEqual([session(T1)]);
    expect(plain(queue.getQueuedActivities())).toEqual([batch(T1), batch('offline_session_999_nosess')]);
  });

  // Reconciliation: a send without a usable reply marks the session; before
  // it is sent again the recent entries are read for it.
  it.each([
    ['found among the recent entries: taken as its id, not sent again', true, 1],
    ['not found: sent again once', false, 2],
  ])('a session whose send had an unknown outcome, %s', async (_name, present, manualCalls) => {
    await queue.queueSession(session(T1));
    await queue.queueActivity(batch(T1));
    api.manual = async () => {
      throw new ApiError('Request timed out after 30 s', undefined, true);
    };
    await queue.flush(api);
    expect(queue.getQueuedSessions()[0]).toMatchObject({ tempId: T1, unconfirmed: true });
    api.manual = async () => ({ success: true, data: { id: 'srv-new' } });
    const onService: TimeEntry = {
      id: 'srv-found',
      durationSeconds: 1800,
      // Within 2 s of the queued times; the ids as the service lists them.
      startTime: '2026-01-05T09:00:01.500Z',
      endTime: '2026-01-05T09:29:59.000Z',
      projectId: 'p1',
      taskId: 't1',
    };
    api.recent = async () => ({ ok: true, value: present ? [{ ...onService, taskId: 'other' }, onService] : [{ ...onService, taskId: 'other' }] });
    await queue.flush(api);
    expect(api.calls.filter((c) => c.op === 'manual')).toHaveLength(manualCalls);
    expect(api.calls.filter((c) => c.op === 'activities').map((c) => c.args[0])).toEqual([present ? 'srv-found' : 'srv-new']);
    expect(queue.getPendingCount()).toBe(0);
  });

  it('an unconfirmed session waits while the recent entries cannot be read', async () => {
    await queue.queueSession({ ...session(T1), unconfirmed: true });
    api.recent = async () => ({ ok: false });
    await queue.flush(api);
    expect(api.calls.map((c) => c.op)).toEqual(['recent']);
    expect(queue.getQueuedSessions()).toHaveLength(1);
  });

  it('a session answered success without id stays unconfirmed and is found, not created again', async () => {
    await queue.queueSession(session(T1));
    api.manual = async () => ({ success: true, data: {} });
    await queue.flush(api);
    expect(queue.getQueuedSessions()[0]).toMatchObject({ unconfirmed: true });
    api.recent = async () => ({
      ok: true,
      value: [{ id: 'srv-7', durationSeconds: 1800, startTime: session(T1).startTime, endTime: session(T1).endTime, projectId: 'p1', taskId: 't1' }],
    });
    await queue.flush(api);
    expect(api.calls.filter((c) => c.op === 'manual')).toHaveLength(1);
    expect(queue.getQueuedSessions()).toEqual([]);
    expect(queue.mappedId(T1)).toBe('srv-7');
  });

  it('delivers a batch in a later pass, after a restart, with the id its session got earlier', async () => {
    await queue.queueSession(session(T1));
    await queue.queueActivity(batch(T1));
    await queue.queueScreenshot(shot(T1));
    api.manual = async () => ({ success: true, data: { id: 'srv-9' } });
    api.activities = async () => {
      throw new ApiError('Service Unavailable', 503);
    };
    expect(await queue.flush(api)).toEqual({ sessionsFlushed: 1, activitiesFlushed: 0, screenshotsFlushed: 1 });
    expect(plain(queue.getQueuedActivities())).toEqual([batch(T1)]); // kept exactly as read

    const restarted = makeQueue(await RecordStore.open(backend));
    const api2 = new ScriptedApi();
    expect(await restarted.flush(api2)).toEqual({ sessionsFlushed: 0, activitiesFlushed: 1, screenshotsFlushed: 0 });
    expect(api2.calls.map((c) => [c.op, c.args[0]])).toEqual([['activities', 'srv-9']]);
    expect(restarted.getPendingCount()).toBe(0);
  });

  it('a record queued under a temporary id after its session left the queue still goes out with the mapped id', async () => {
    await queue.queueSession(session(T1));
    api.manual = async () => ({ success: true, data: { id: 'srv-late' } });
    await queue.flush(api);
    await queue.queueScreenshot(shot(T1, 5)); // a capture that finished after the flush
    await queue.flush(api);
    expect(api.calls.filter((c) => c.op === 'screenshot').map((c) => c.args[0])).toEqual(['srv-late']);
    expect(queue.getPendingCount()).toBe(0);
  });

  it('the id map refused by the store: kept in memory, no further session sent, nothing created twice', async () => {
    await queue.queueSession(session(T1));
    await queue.queueSession(session(T2));
    await queue.queueActivity(batch(T1));
    backend.refuse.add('idmap');
    let n = 0;
    api.manual = async () => ({ success: true, data: { id: 'srv-' + ++n } });
    await queue.flush(api);
    // The first entry exists on the service; the second session waits.
    expect(api.calls.filter((c) => c.op === 'manual')).toHaveLength(1);
    expect(api.calls.filter((c) => c.op === 'activities').map((c) => c.args[0])).toEqual(['srv-1']);
    expect(queue.getStatus().storageRefused).toBe(true);
    for (let pass = 0; pass < 3; pass++) await queue.flush(api);
    expect(api.calls.filter((c) => c.op === 'manual')).toHaveLength(1);
    backend.refuse.clear();
    await queue.flush(api);
    expect(api.calls.filter((c) => c.op === 'manual')).toHaveLength(2);
    expect(queue.getQueuedSessions()).toEqual([]);
  });

  it('a session is not sent while its mark cannot be stored', async () => {
    await queue.queueSession(session(T1));
    backend.refuse.add('sessions');
    await queue.flush(api);
    expect(api.calls).toEqual([]);
  });

  it('removes each record as soon as it was taken: a pass cut short repeats nothing already sent', async () => {
    // Five entries, so five batches (samples of one entry share a batch).
    for (let i = 1; i <= 5; i++) await queue.queueActivity(batch('e' + i, i));
    let sent = 0;
    api.activities = async () => {
      sent++;
      if (sent === 3) {
        // What is stored at this moment is what a kill now would leave.
        const left = [...backend.data.get('activities')!.values()].map((r) => (r as unknown as QueuedActivityBatch).queuedAt);
        expect(left).toEqual([3, 4, 5]);
      }
      return { success: true };
    };
    await queue.flush(api);
    expect(sent).toBe(5);
  });

  it('an upload with an unknown outcome is sent once more and then leaves; a refused one stays unchanged', async () => {
    await queue.queueScreenshot(shot('e1', 1));
    await queue.queueScreenshot(shot('e2', 2));
    api.screenshot = async (id) => {
      if (id === 'e1') throw new ApiError('socket hang up', undefined, true);
      throw new ApiError('Bad Gateway', 502);
    };
    expect((await queue.flush(api)).screenshotsFlushed).toBe(0);
    expect(queue.getQueuedScreenshots().map((s) => [s.timeEntryId, s.uncertain ?? false])).toEqual([
      ['e1', true],
      ['e2', false],
    ]);
    api.screenshot = async () => ({ success: true });
    expect((await queue.flush(api)).screenshotsFlushed).toBe(2);
    expect(api.calls.filter((c) => c.args[0] === 'e1')).toHaveLength(2);
    expect(queue.getPendingCount()).toBe(0);
  });
});

describe('migration of the JSON lists of earlier builds', () => {
  it('moves every record into the record store once, stamped with the stored account, and removes the keys', async () => {
    const store = await LocalStore.load({ backend: new MemoryBackend() });
    await store.setItem('auth_user', JSON.stringify({ id: AMARA.userId, fullName: 'A' }));
    await store.setItem('auth_org', JSON.stringify({ id: AMARA.orgId }));
    await store.setItem(KEY_SESSIONS, JSON.stringify([session(T1), session(T2)]));
    await store.setItem(KEY_ACTIVITIES, JSON.stringify([batch(T1, 1), batch('e1', 2)]));
    await store.setItem(KEY_SCREENSHOTS, JSON.stringify([shot('e1', 3)]));
    await store.setItem(KEY_ID_MAP, JSON.stringify({ offline_session_1_old: 'srv-old' }));
    await store.setItem(KEY_PENDING_STOPS, JSON.stringify([{ timeEntryId: 'srv-open', notes: 'n', queuedAt: 4 }]));
    await store.setItem(KEY_OFFLINE_CHECKPOINT, JSON.stringify(session('offline_session_2_run')));
    backend.refuse.add('screenshots');
    // Cut short by a refusal: what could not move stays under its key.
    expect(await migrateLegacyRecords(store, records)).toBe(false);
    expect(store.getItem(KEY_SCREENSHOTS)).not.toBeNull();
    expect(store.getItem(KEY_SESSIONS)).toBeNull();
    backend.refuse.clear();
    expect(await migrateLegacyRecords(store, records)).toBe(true);
    expect(await migrateLegacyRecords(store, records)).toBe(true);

    const migrated = makeQueue(await RecordStore.open(backend));
    expect(plain(migrated.getQueuedSessions())).toEqual([session(T1), session(T2)]);
    expect(plain(migrated.getQueuedActivities())).toEqual([batch(T1, 1), batch('e1', 2)]);
    expect(plain(migrated.getQueuedScreenshots())).toEqual([shotMeta('e1', 3)]);
    expect(migrated.mappedId('offline_session_1_old')).toBe('srv-old');
    expect(migrated.getPendingCount()).toBe(6); // 2 sessions, 2 batches, 1 screenshot, 1 stop
    expect(migrated.getQueuedSessions().every((s) => s.userId === AMARA.userId && s.orgId === AMARA.orgId)).toBe(true);
    expect(records.list('checkpoints')).toMatchObject([{ tempId: 'offline_session_2_run' }]);
    for (const key of [KEY_SESSIONS, KEY_ACTIVITIES, KEY_SCREENSHOTS, KEY_ID_MAP, KEY_PENDING_STOPS, KEY_OFFLINE_CHECKPOINT]) {
      expect(store.getItem(key)).toBeNull();
    }
    const image = await migrated.getScreenshotImage(migrated.getQueuedScreenshots()[0]!.recordId!);
    expect(image).toBe(shot('e1', 3).imageBase64);
  });
});
