// Paths on which paid time used to be lost, doubled or booked to the wrong
// person: account switches with work on its way, a start beside a pending
// stop, a moved wall clock, storage that refuses and then frees up, long
// offline stretches. One table, one row per path; each row runs through the
// real SessionController, ApiClient, OfflineQueue and StopOutbox over HTTP to
// the substitute service (only the native side is played) and then compares
// what the service finally holds with what the user worked.
//
// Expected values come from the rules, not from the code:
// - every session is on the service exactly once, under the account that
//   worked it, closed, as long as it ran (the native timer's seconds);
// - its samples and screenshots are there under the same entry, each once
//   (a copy only after an unknown outcome);
// - nothing is left running and nothing is left waiting.
import { describe, expect, it } from 'vitest';
import { DEMO, requestsTo } from '../support/devservice';
import { sessionFixture } from './support/sessionFixture';
import { jpegDataUrl, killWorld, makeWorld, openWindow, type World } from './support/sessionHarness';
import type { SessionController } from '../../src/window/SessionController';
import {
  KEY_ACTIVITIES,
  KEY_SESSIONS,
  LocalStore,
  MemoryBackend,
  MemoryRecordBackend,
  RecordStore,
  migrateLegacyRecords,
  ownedBy,
  storedAccount,
} from '../../src/service';

const fx = sessionFixture();

const A = DEMO.accepted;
const B = DEMO.otherOrg;

interface HeldEntry {
  id: string;
  user: string;
  notes: string;
  source: string;
  running: boolean;
  durationSeconds: number;
  activityCount: number;
  screenshotCount: number;
}

async function held(): Promise<HeldEntry[]> {
  return ((await fx.service.control.state()) as { entries: HeldEntry[] }).entries;
}

/** Lets the sync triggers run until nothing is left to send (bounded). */
async function drain(world: World, c: SessionController, rounds = 4): Promise<void> {
  for (let i = 0; i < rounds; i++) {
    await world.clock.advance(15_000);
    await c.whenIdle();
  }
}

/**
 * Sign-out as the user answers it: "Sign out" when the panel asks. With
 * `idle` false the next step follows at once, while requests of the
 * signed-out account may still be on their way.
 */
async function signOut(c: SessionController, idle = true): Promise<void> {
  await c.signOut();
  const withPrompt = c as SessionController & { confirmSignOut?: () => Promise<void> };
  const state = c.getState() as { signOutPrompt?: { phase: string } | null };
  if (state.signOutPrompt?.phase === 'confirm' && withPrompt.confirmSignOut) await withPrompt.confirmSignOut();
  if (idle) await c.whenIdle();
}

async function signIn(c: SessionController, email: string): Promise<void> {
  expect((await c.signIn(email, DEMO.password)).ok).toBe(true);
  await c.whenIdle();
}

/** A session run without the service (its start is dropped), `seconds` long, stopped while offline. */
async function offlineSession(world: World, c: SessionController, notes: string, seconds: number): Promise<void> {
  await fx.service.control.fail('POST /time/start', { mode: 'drop' });
  c.setNotes(notes);
  await c.toggleTimer();
  await c.whenIdle();
  expect(c.getState().isOfflineSession).toBe(true);
  await world.clock.advance(seconds * 1000);
  world.network.online = false;
  await c.toggleTimer();
  await c.whenIdle();
  world.network.online = true;
}

/** A session the service answers, `seconds` long (not stopped). */
async function onlineSession(world: World, c: SessionController, notes: string, seconds: number): Promise<void> {
  c.setNotes(notes);
  await c.toggleTimer();
  await c.whenIdle();
  expect(c.getState().isTracking).toBe(true);
  await world.clock.advance(seconds * 1000);
}

/** Waits (in real time) until the service has received a request to the route. */
async function untilReceived(method: string, path: string, n = 1): Promise<void> {
  for (let i = 0; i < 200; i++) {
    if (requestsTo(await fx.service.control.received(), method, path).length >= n) return;
    await new Promise((r) => setTimeout(r, 10));
  }
  throw new Error(`no ${method} ${path} reached the service`);
}

/** The world's controller after a kill: a new window over the same profile (nothing was stopped or sent). */
async function restart(world: World, c: SessionController): Promise<SessionController> {
  c.dispose();
  await c.whenIdle();
  killWorld(world);
  const next = openWindow(world, fx.service.apiBase);
  await next.start();
  await next.whenIdle();
  return next;
}

type Path = (world: World, c: SessionController) => Promise<{ c: SessionController; expect: Array<Partial<HeldEntry>> }>;
/** Runs before the window opens (a profile as an earlier run or build left it). */
type Prepare = (world: World) => Promise<void>;

/** A record store whose database cannot be opened (a newer version after a downgrade). */
class UnopenableBackend extends MemoryRecordBackend {
  async loadAll(): Promise<never> {
    const err = new Error('The requested version (1) is less than the existing version (3).');
    err.name = 'VersionError';
    throw err;
  }
}

const legacySession = (i: number) => ({
  tempId: `offline_session_${1767000000000 + i}_old${i}`,
  startTime: new Date(1767000000000 + i * 3_600_000).toISOString(),
  endTime: new Date(1767000000000 + i * 3_600_000 + 10_800_000).toISOString(),
  durationSeconds: 10_800,
  notes: 'earlier build ' + i,
  isBillable: true,
  queuedAt: 1767000000000 + i * 3_600_000 + 10_800_000,
});

const PATHS: Array<[string, Path, Prepare?]> = [
  [
    'a flush on its way (a manual entry stored, its reply slow) when A signs out and B signs in',
    async (world, c) => {
      await offlineSession(world, c, 'A offline 1', 12);
      await offlineSession(world, c, 'A offline 2', 12);
      // The first manual entry is stored at once; its reply takes longer than the sign-out may wait.
      await fx.service.control.fail('POST /time/manual', { mode: 'stored-delay', delayMs: 3_000 });
      void c.retrySync();
      await untilReceived('POST', '/time/manual');
      const out = signOut(c, false);
      // The sign-out's 10 s for the delivery pass (no wait where a build signs out at once).
      for (let i = 0; i < 50 && (c.getState() as { signOutPrompt?: unknown }).signOutPrompt == null && c.getState().currentUser; i++) {
        await new Promise((r) => setTimeout(r, 10));
      }
      world.clock.fire(10_000);
      await out;
      await signIn(c, B.email);
      await drain(world, c);
      await signOut(c);
      await signIn(c, A.email);
      await drain(world, c);
      return {
        c,
        expect: [
          { user: A.fullName, notes: 'A offline 2', source: 'manual', running: false, durationSeconds: 12, activityCount: 2, screenshotCount: 1 },
          { user: A.fullName, notes: 'A offline 1', source: 'manual', running: false, durationSeconds: 12, activityCount: 2, screenshotCount: 1 },
        ],
      };
    },
  ],
  [
    'A signs out while a session runs, B signs in',
    async (world, c) => {
      await onlineSession(world, c, 'A running', 12);
      await signOut(c);
      expect(c.getState().isTracking).toBe(false);
      await signIn(c, B.email);
      expect(c.getState().isTracking).toBe(false);
      await world.clock.advance(12_000);
      await drain(world, c);
      return {
        c,
        expect: [{ user: A.fullName, notes: 'A running', source: 'timer', running: false, activityCount: 2, screenshotCount: 1 }],
      };
    },
  ],
  [
    "A's stop on its way and then lost when A signs out and B signs in",
    async (world, c) => {
      await onlineSession(world, c, 'A stopped', 8);
      await fx.service.control.fail('POST /time/stop', { mode: 'drop', delayMs: 600 });
      // Idle once the stop is stored; its send is still on its way.
      await c.toggleTimer();
      await untilReceived('POST', '/time/stop');
      await signOut(c, false);
      await signIn(c, B.email);
      await drain(world, c);
      await signOut(c);
      await signIn(c, A.email);
      await drain(world, c);
      console.log(JSON.stringify(world.log.lines.map((l) => l.text)), JSON.stringify((await fx.service.control.received()).map((r) => [r.method, r.path, r.headers.authorization?.slice(-6), r.fault])));
      return { c, expect: [{ user: A.fullName, notes: 'A stopped', source: 'timer', running: false, activityCount: 1 }] };
    },
  ],
  [
    'a start while the previous stop is pending, the start reply lost',
    async (world, c) => {
      await onlineSession(world, c, 'first', 8);
      await fx.service.control.fail('POST /time/stop', { mode: 'drop' });
      await c.toggleTimer();
      await c.whenIdle();
      await fx.service.control.fail('POST /time/start', { mode: 'drop' });
      await onlineSession(world, c, 'second', 12);
      await c.toggleTimer();
      await c.whenIdle();
      await drain(world, c);
      return {
        c,
        expect: [
          { user: A.fullName, notes: 'second', running: false, durationSeconds: 12, activityCount: 2, screenshotCount: 1 },
          { user: A.fullName, notes: 'first', source: 'timer', running: false, activityCount: 1, screenshotCount: 1 },
        ],
      };
    },
  ],
  [
    'Stop then Start at once on a slow link',
    async (world, c) => {
      await onlineSession(world, c, 'first', 8);
      await fx.service.control.fail('POST /time/stop', { mode: 'delay', delayMs: 800 });
      await c.toggleTimer();
      // The window is Idle once the stop is stored; the press comes while it is still on its way.
      await onlineSession(world, c, 'second', 6);
      expect(c.getState().startError).toBe('');
      await c.toggleTimer();
      await c.whenIdle();
      await drain(world, c);
      return {
        c,
        expect: [
          { user: A.fullName, notes: 'second', source: 'timer', running: false, activityCount: 1, screenshotCount: 1 },
          { user: A.fullName, notes: 'first', source: 'timer', running: false, activityCount: 1, screenshotCount: 1 },
        ],
      };
    },
  ],
  [
    'every storage write refused during an offline session, then space freed without a restart',
    async (world, c) => {
      for (const k of ['sessions', 'activities', 'screenshots', 'stops', 'checkpoints', 'idmap'] as const) world.recordBackend.refuse.add(k);
      await offlineSession(world, c, 'refused', 12);
      expect(c.getState().storageError).not.toBe('');
      world.recordBackend.refuse.clear();
      await drain(world, c);
      expect(c.getState().storageError).toBe('');
      return {
        c,
        expect: [{ user: A.fullName, notes: 'refused', source: 'manual', running: false, durationSeconds: 12, activityCount: 2, screenshotCount: 1 }],
      };
    },
  ],
  ...([-3, 3] as const).map((hours): [string, Path] => [
    `the wall clock set ${hours < 0 ? 'back' : 'forward'} 3 h during an offline session, then the tracker killed`,
    async (world, c) => {
      await fx.service.control.fail('POST /time/start', { mode: 'drop' });
      c.setNotes('moved clock');
      await c.toggleTimer();
      await c.whenIdle();
      await world.clock.advance(30_000);
      world.clock.setWall(hours * 3_600_000);
      await world.clock.advance(31_000);
      const next = await restart(world, c);
      await drain(world, next);
      // Checkpoints come every 5 s: the kill loses at most that.
      return { c: next, expect: [{ user: A.fullName, notes: 'moved clock', source: 'manual', running: false, durationSeconds: 60 }] };
    },
  ]),
  [
    '12 offline sessions queued, the first manual entry stored but its reply lost',
    async (world, c) => {
      const owner = storedAccount(world.store)!;
      const start = world.clock.now() - 86_400_000;
      for (let i = 0; i < 12; i++) {
        const startMs = start + i * 600_000;
        await world.queue.queueSession({
          tempId: `offline_session_${startMs}_q${i}`,
          startTime: new Date(startMs).toISOString(),
          endTime: new Date(startMs + 300_000).toISOString(),
          durationSeconds: 300,
          notes: 'queued ' + i,
          isBillable: true,
          queuedAt: startMs + 300_000,
          ...owner,
        });
      }
      await fx.service.control.fail('POST /time/manual', { mode: 'stored-drop' });
      await drain(world, c);
      return {
        c,
        expect: Array.from({ length: 12 }, (_, i) => ({ notes: 'queued ' + (11 - i), source: 'manual', durationSeconds: 300 })),
      };
    },
  ],
  [
    'a start stored but unanswered, and "/time/active" failing too',
    async (world, c) => {
      await fx.service.control.fail('POST /time/start', { mode: 'stored-drop' });
      await fx.service.control.fail('GET /time/active', { mode: 'drop' });
      c.setNotes('orphan');
      await c.toggleTimer();
      await c.whenIdle();
      await world.clock.advance(12_000);
      await c.toggleTimer();
      await c.whenIdle();
      await drain(world, c);
      // The next Start is taken.
      await onlineSession(world, c, 'next', 6);
      expect(c.getState().startError).toBe('');
      await c.toggleTimer();
      await c.whenIdle();
      await drain(world, c);
      const again = await restart(world, c);
      expect(again.getState().isTracking).toBe(false);
      return {
        c: again,
        expect: [
          { notes: 'next', source: 'timer', running: false },
          { notes: 'orphan', source: 'timer', running: false, activityCount: 2, screenshotCount: 1 },
        ],
      };
    },
  ],
  [
    'Start and Stop within a second while offline',
    async (world, c) => {
      await fx.service.control.fail('POST /time/start', { mode: 'drop' });
      await c.toggleTimer();
      await c.whenIdle();
      await world.clock.advance(500);
      await c.toggleTimer();
      await c.whenIdle();
      await world.clock.advance(2_000); // the first capture comes after the stop
      await drain(world, c);
      return { c, expect: [] };
    },
  ],
  [
    'a screenshot upload refused for good with a body that is not JSON',
    async (world, c) => {
      await onlineSession(world, c, 'refused upload', 3);
      await fx.service.control.fail('POST /screenshots', { mode: 'not-json', status: 413 });
      await c.onManualCapture();
      await c.whenIdle();
      await world.clock.advance(3_000);
      await c.toggleTimer();
      await c.whenIdle();
      await drain(world, c);
      // The first capture and the refused one, each sent once.
      expect(requestsTo(await fx.service.control.received(), 'POST', '/screenshots')).toHaveLength(2);
      return { c, expect: [{ notes: 'refused upload', source: 'timer', running: false, screenshotCount: 1 }] };
    },
  ],
  [
    'the record store cannot be opened at start-up',
    async (world, c) => {
      // The window says so, and the earlier build's list is still there.
      expect(c.getState().storageError).not.toBe('');
      expect(world.store.getItem(KEY_SESSIONS)).not.toBeNull();
      await offlineSession(world, c, 'in memory', 12);
      await drain(world, c);
      return {
        c,
        expect: [{ user: A.fullName, notes: 'in memory', source: 'manual', running: false, durationSeconds: 12, activityCount: 2, screenshotCount: 1 }],
      };
    },
    async (world) => {
      await world.store.setItem(KEY_SESSIONS, JSON.stringify([legacySession(1)]));
      world.records = await RecordStore.open(new UnopenableBackend());
      killWorld(world);
      expect(await migrateLegacyRecords(world.store, world.records)).toBe(false);
    },
  ],
  [
    'one hour offline: 720 samples and 31 screenshots, and another account\'s screenshots beside them',
    async (world, c) => {
      const owner = storedAccount(world.store)!;
      const other = { userId: 'someone-else', orgId: owner.orgId };
      const tempId = 'offline_session_1767590000000_hour1';
      const start = world.clock.now() - 3_700_000;
      for (let i = 0; i < 720; i++) {
        await world.queue.queueActivity({
          timeEntryId: tempId,
          activities: [{ appName: 'Code', windowTitle: 'a.ts', durationSeconds: 5, category: 'PRODUCTIVE' }],
          queuedAt: start + i * 5_000,
          ...owner,
        });
      }
      const shot = jpegDataUrl(90);
      for (let i = 0; i < 31; i++) {
        await world.queue.queueScreenshot({ timeEntryId: tempId, imageBase64: shot, activityScore: 50, mouseEvents: 1, keyboardEvents: 1, isBlurred: false, queuedAt: start + i * 120_000, ...owner });
        await world.queue.queueScreenshot({ timeEntryId: 'offline_session_1_other', imageBase64: shot, activityScore: 50, mouseEvents: 1, keyboardEvents: 1, isBlurred: false, queuedAt: start + i * 120_000, ...other });
      }
      await world.queue.queueSession({
        tempId,
        startTime: new Date(start).toISOString(),
        endTime: new Date(start + 3_600_000).toISOString(),
        durationSeconds: 3_600,
        notes: 'an hour offline',
        isBillable: true,
        queuedAt: start + 3_600_000,
        ...owner,
      });
      await drain(world, c);
      // The other account's records wait for it.
      expect(world.queue.getOtherAccountsCount()).toBe(31);
      for (const r of world.records.list('screenshots')) await world.records.remove('screenshots', r.recordId);
      return { c, expect: [{ user: A.fullName, notes: 'an hour offline', source: 'manual', durationSeconds: 3_600, activityCount: 720, screenshotCount: 31 }] };
    },
  ],
  [
    'records migrated from an earlier build while nobody was signed in, and a list that cannot be read',
    async (world, c) => {
      await drain(world, c);
      // Nobody's records go with whoever signs in first: they wait, and the panel offers them.
      expect((await held()).filter((e) => e.notes.startsWith('earlier build'))).toEqual([]);
      expect(c.getState().syncStatus?.unownedCount).toBe(1);
      expect(c.getState().unreadableLegacyLists).toBe(1);
      await c.claimEarlierRecords();
      await drain(world, c);
      expect(world.store.getItem(KEY_ACTIVITIES)).toBe('[{"timeEntryId": "cut off');
      return { c, expect: [{ user: A.fullName, notes: 'earlier build 1', source: 'manual', durationSeconds: 10_800 }] };
    },
    async (world) => {
      const bare = await LocalStore.load({ backend: new MemoryBackend() });
      await bare.setItem(KEY_SESSIONS, JSON.stringify([legacySession(1)]));
      expect(await migrateLegacyRecords(bare, world.records)).toBe(true);
      await world.store.setItem(KEY_ACTIVITIES, '[{"timeEntryId": "cut off');
    },
  ],
];

describe('delivery paths: what the service finally holds', () => {
  it.each(PATHS)('%s', async (_name, path, prepare) => {
    const world = await makeWorld(fx.service.apiBase, { email: A.email, timeoutMs: 5_000 });
    await prepare?.(world);
    const c = await fx.open(world);
    const before = new Set((await held()).map((e) => e.id));
    const { c: last, expect: wanted } = await path(world, c);
    // By notes: timer entries start at the service's time, manual ones at the stepped clock's.
    const byNotes = <T extends { notes?: string }>(list: T[]) => [...list].sort((x, y) => String(x.notes).localeCompare(String(y.notes)));
    const entries = byNotes((await held()).filter((e) => !before.has(e.id)));
    const sorted = byNotes(wanted);
    expect(entries.map((e) => e.notes)).toEqual(sorted.map((w) => w.notes));
    entries.forEach((e, i) => {
      const { durationSeconds, ...rest } = sorted[i]!;
      expect(e, `entry ${i} (${e.notes})`).toMatchObject(rest);
      if (durationSeconds !== undefined) {
        expect(e.durationSeconds, `length of ${e.notes}`).toBeGreaterThanOrEqual(durationSeconds - 5);
        expect(e.durationSeconds, `length of ${e.notes}`).toBeLessThanOrEqual(durationSeconds + 1);
      }
    });
    expect(last.getState().pendingStopCount).toBe(0);
    expect(world.queue.getPendingCount(), 'records left waiting').toBe(0);
    expect(world.records.list('sessions').filter((r) => !ownedBy(r, storedAccount(world.store)!))).toEqual([]);
    last.dispose();
    await last.whenIdle();
  });
});
