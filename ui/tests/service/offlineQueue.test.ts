// OfflineQueue: caps, stored form, notifications, and flush (id map, skip
// rule, write-back, overlapping flush) over a real LocalStore in memory. The
// flush talks to a scripted stand-in of the three ApiClient uploads; the wire
// itself is covered by apiClient.test.ts against the substitute service.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import {
  ApiError,
  KEY_ID_MAP,
  KEY_SCREENSHOTS,
  KEY_SESSIONS,
  LocalStore,
  OfflineQueue,
  type ApiEnvelope,
  type FlushApi,
  type ManualTimeEntry,
  type QueuedActivityBatch,
  type QueuedScreenshot,
  type QueuedSession,
  type SyncStatus,
} from '../../src/service';
import { captureConsole, FakeNetwork, RefusingBackend } from '../support/serviceFakes';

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

let backend: RefusingBackend;
let store: LocalStore;
let network: FakeNetwork;
let queue: OfflineQueue;
let api: ScriptedApi;
let log: ReturnType<typeof captureConsole>;

beforeEach(async () => {
  backend = new RefusingBackend();
  store = await LocalStore.load({ backend });
  network = new FakeNetwork();
  queue = new OfflineQueue({ store, network });
  api = new ScriptedApi();
  log = captureConsole();
});
afterEach(() => log.restore());

describe('queueing', () => {
  it('caps activity batches at 500 and screenshots at 25, dropping the oldest; sessions have no cap', async () => {
    for (let i = 1; i <= 501; i++) await queue.queueActivity(batch('e1', i));
    const acts = queue.getQueuedActivities();
    expect(acts).toHaveLength(500);
    expect(acts[0].queuedAt).toBe(2);
    expect(acts[499].queuedAt).toBe(501);

    for (let i = 1; i <= 26; i++) await queue.queueScreenshot(shot('e1', i));
    const shots = queue.getQueuedScreenshots();
    expect(shots).toHaveLength(25);
    expect(shots[0].queuedAt).toBe(2);

    for (let i = 0; i < 1000; i++) await queue.queueSession(session('offline_session_' + i + '_a'));
    expect(queue.getQueuedSessions()).toHaveLength(1000);
    expect(queue.getPendingCount()).toBe(1525);
  });

  it('stores records without absent fields and logs the queue lines', async () => {
    await queue.queueSession(session(T1, { projectId: undefined, taskId: undefined }));
    await queue.queueActivity(batch('e1'));
    await queue.queueScreenshot(shot('e1'));
    const stored = JSON.parse(backend.data.get(KEY_SESSIONS) as string);
    expect(Object.keys(stored[0])).toEqual(['tempId', 'startTime', 'endTime', 'durationSeconds', 'notes', 'isBillable', 'queuedAt']);
    expect(log.lines).toEqual([
      'log: [Offline Sync] Queued offline work session (' + T1 + '). Total sessions pending: 1',
      'log: [Offline Sync] Queued 1 activity batch. Total pending: 1',
      'log: [Offline Sync] Queued 1 screenshot. Total pending: 1',
    ]);
  });

  it('calls a subscriber at once, then after each queue operation; unsubscribe stops it', async () => {
    const seen: SyncStatus[] = [];
    const off = queue.subscribe((s) => seen.push(s));
    expect(seen).toEqual([{ isOnline: true, pendingCount: 0, isSyncing: false }]);
    network.online = false; // a change of network state alone notifies nobody
    await queue.queueActivity(batch('e1'));
    expect(seen).toEqual([
      { isOnline: true, pendingCount: 0, isSyncing: false },
      { isOnline: false, pendingCount: 1, isSyncing: false },
    ]);
    off();
    await queue.queueActivity(batch('e1'));
    expect(seen).toHaveLength(2);
  });

  it('reads a damaged key as empty; the next queue operation replaces it with a one-record list', async () => {
    await store.setItem(KEY_SCREENSHOTS, '{not json');
    expect(queue.getQueuedScreenshots()).toEqual([]);
    expect(queue.getPendingCount()).toBe(0);
    await queue.queueScreenshot(shot('e1', 7));
    expect(JSON.parse(store.getItem(KEY_SCREENSHOTS)!)).toEqual([shot('e1', 7)]);
  });

  it('on a quota refusal logs the failure line with the error, keeps the list and notifies nobody', async () => {
    await queue.queueScreenshot(shot('e1', 1));
    const seen: SyncStatus[] = [];
    queue.subscribe((s) => seen.push(s));
    backend.refuse.add(KEY_SCREENSHOTS);
    log.lines.length = 0;
    await expect(queue.queueScreenshot(shot('e1', 2))).resolves.toBe(false);
    expect(log.lines).toEqual(['error: [Offline Sync] Failed to buffer screenshot offline: The quota has been exceeded.']);
    expect(queue.getQueuedScreenshots()).toEqual([shot('e1', 1)]);
    expect(JSON.parse(backend.data.get(KEY_SCREENSHOTS) as string)).toEqual([shot('e1', 1)]);
    expect(seen).toHaveLength(1);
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

  it('with empty lists notifies twice (start, end), writes nothing and logs nothing', async () => {
    const seen: SyncStatus[] = [];
    queue.subscribe((s) => seen.push(s));
    await queue.flush(api);
    expect(seen.map((s) => s.isSyncing)).toEqual([false, true, false]);
    expect(backend.puts).toEqual([]);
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
    expect(store.getItem(KEY_ID_MAP)).toBeNull(); // nothing refers to the map any more
    expect(log.lines.at(-1)).toBe('log: [Offline Sync] ✨ Successfully synced to cloud: 1 sessions, 2 activities, 1 screenshots!');
  });

  it('takes the created id from a top-level id when data has none', async () => {
    await queue.queueSession(session(T1));
    await queue.queueActivity(batch(T1));
    api.manual = async () => ({ success: true, id: 77 });
    await queue.flush(api);
    expect(api.calls[1].args[0]).toBe(77);
  });

  it('keeps a session whose entry fails, with its batches unsent and not dropped', async () => {
    await queue.queueSession(session(T1));
    await queue.queueActivity(batch(T1));
    await queue.queueActivity(batch('offline_session_999_nosess')); // its session is not queued at all
    api.manual = async () => {
      throw new ApiError('Failed to submit manual/offline time entry', 500);
    };
    await expect(queue.flush(api)).resolves.toEqual({ sessionsFlushed: 0, activitiesFlushed: 0, screenshotsFlushed: 0 });
    expect(api.calls.map((c) => c.op)).toEqual(['manual']);
    expect(queue.getQueuedSessions()).toEqual([session(T1)]);
    expect(queue.getQueuedActivities()).toEqual([batch(T1), batch('offline_session_999_nosess')]);
    expect(log.lines).toEqual(expect.not.arrayContaining([expect.stringContaining('Successfully synced')]));
  });

  // Mend: an entry created without an id in the reply exists on the service;
  // sending it again every pass would duplicate it.
  it('counts a session answered success without id as sent; its batches stay until the cap', async () => {
    await queue.queueSession(session(T1));
    await queue.queueActivity(batch(T1));
    api.manual = async () => ({ success: true, data: {} });
    await expect(queue.flush(api)).resolves.toEqual({ sessionsFlushed: 1, activitiesFlushed: 0, screenshotsFlushed: 0 });
    expect(queue.getQueuedSessions()).toEqual([]);
    expect(queue.getQueuedActivities()).toEqual([batch(T1)]);
    await queue.flush(api);
    expect(api.calls.filter((c) => c.op === 'manual')).toHaveLength(1);
  });

  // Mend: the temporary-id map outlives the pass (and a restart), so a batch
  // whose upload failed after its session was created is still delivered.
  it('delivers a batch in a later pass, after a restart, with the id its session got earlier', async () => {
    await queue.queueSession(session(T1));
    await queue.queueActivity(batch(T1));
    await queue.queueScreenshot(shot(T1));
    api.manual = async () => ({ success: true, data: { id: 'srv-9' } });
    api.activities = async () => {
      throw new ApiError('Service Unavailable', 503);
    };
    expect(await queue.flush(api)).toEqual({ sessionsFlushed: 1, activitiesFlushed: 0, screenshotsFlushed: 1 });
    expect(queue.getQueuedActivities()).toEqual([batch(T1)]); // kept exactly as read
    expect(JSON.parse(store.getItem(KEY_ID_MAP)!)).toEqual({ [T1]: 'srv-9' });

    await store.whenIdle();
    const restarted = new OfflineQueue({ store: await LocalStore.load({ backend }), network });
    const api2 = new ScriptedApi();
    expect(await restarted.flush(api2)).toEqual({ sessionsFlushed: 0, activitiesFlushed: 1, screenshotsFlushed: 0 });
    expect(api2.calls.map((c) => [c.op, c.args[0]])).toEqual([['activities', 'srv-9']]);
    expect(restarted.getPendingCount()).toBe(0);
    expect(backend.data.has(KEY_ID_MAP)).toBe(false);
  });

  it('does not send a session again whose entry was created in a pass whose write-back failed', async () => {
    await queue.queueSession(session(T1));
    backend.refuse.add(KEY_SESSIONS);
    await expect(queue.flush(api)).rejects.toThrow('quota');
    expect(queue.getStatus().isSyncing).toBe(false);
    expect(queue.getQueuedSessions()).toHaveLength(1);
    backend.refuse.clear();
    await queue.flush(api);
    expect(api.calls.filter((c) => c.op === 'manual')).toHaveLength(1);
    expect(queue.getQueuedSessions()).toEqual([]);
  });

  it('keeps records appended to a list while its step ran', async () => {
    await queue.queueSession(session(T1));
    await queue.queueActivity(batch('e1', 1));
    await queue.queueScreenshot(shot('e1', 1));
    api.manual = async () => {
      await queue.queueSession(session(T2));
      return { success: true, data: { id: 'srv-1' } };
    };
    api.activities = async () => {
      await queue.queueActivity(batch('e1', 2));
      return { success: true };
    };
    api.screenshot = async () => {
      await queue.queueScreenshot(shot('e1', 2));
      return { success: true };
    };
    expect(await queue.flush(api)).toEqual({ sessionsFlushed: 1, activitiesFlushed: 1, screenshotsFlushed: 1 });
    expect(queue.getQueuedSessions().map((s) => s.tempId)).toEqual([T2]);
    expect(queue.getQueuedActivities()).toEqual([batch('e1', 2)]);
    expect(queue.getQueuedScreenshots()).toEqual([shot('e1', 2)]);
  });

  it('keeps a failed upload unchanged and tries it again on the next pass', async () => {
    await queue.queueScreenshot(shot('e1', 1));
    await queue.queueScreenshot(shot('e2', 2));
    api.screenshot = async (id) => {
      if (id === 'e1') throw new ApiError('Bad Gateway', 502);
      return { success: true };
    };
    expect((await queue.flush(api)).screenshotsFlushed).toBe(1);
    expect(queue.getQueuedScreenshots()).toEqual([shot('e1', 1)]);
    api.screenshot = async () => ({ success: true });
    expect((await queue.flush(api)).screenshotsFlushed).toBe(1);
    expect(queue.getPendingCount()).toBe(0);
  });
});
