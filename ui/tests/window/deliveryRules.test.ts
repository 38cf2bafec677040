// The delivery rules of proof-of-work records, as one table: each operation
// of a work session × each fault of the substitute service (or of the local
// record store) → what the service finally holds once the fault is gone and
// the sync triggers have run. Everything goes over real HTTP through the real
// SessionController, ApiClient, OfflineQueue and StopOutbox; only the native
// side is played. The client's request timeout is 1 s here, so "answer after
// the timeout" is a reply held back for 2.5 s.
//
// Expected values come from the rules, not from the code:
// - an entry (timer or manual) exists exactly once and is closed;
// - a start refused by the service opens nothing (the window shows why);
// - a stop answered 404 counts as delivered (the service says the entry is
//   gone), so the injected 404 leaves the entry open;
// - batches and screenshots arrive exactly once, except after an unknown
//   outcome (stored, then no usable reply), where they may arrive twice;
//   a 404 reply to an upload is final (the entry is gone): nothing arrives.
import { describe, expect, it } from 'vitest';
import { DEMO, requestsTo, type FaultOptions } from '../support/devservice';
import { sessionFixture } from './support/sessionFixture';
import { makeWorld, type World } from './support/sessionHarness';
import { TEXT_STORAGE_FULL, type SessionController } from '../../src/window/SessionController';

const fx = sessionFixture();

const CLIENT_TIMEOUT_MS = 1_000;

type Fault = 'drop' | 'stored-drop' | 'late' | '5xx' | '401' | '408' | '429' | '404' | 'storage';
type Operation = 'start' | 'stop' | 'heartbeat' | 'manual' | 'batch' | 'screenshot' | 'acceptance';

const FAULT_SWITCH: Record<Exclude<Fault, 'storage'>, FaultOptions> = {
  drop: { mode: 'drop' },
  'stored-drop': { mode: 'stored-drop' },
  late: { mode: 'stored-delay', delayMs: 2_500 },
  '5xx': { mode: 'error', status: 503 },
  '401': { mode: 'error', status: 401 },
  '408': { mode: 'error', status: 408 },
  '429': { mode: 'error', status: 429 },
  '404': { mode: 'error', status: 404 },
};

const ROUTE: Record<Operation, string> = {
  start: 'POST /time/start',
  stop: 'POST /time/stop',
  heartbeat: 'POST /time/heartbeat',
  manual: 'POST /time/manual',
  batch: 'POST /activities',
  screenshot: 'POST /screenshots',
  acceptance: 'POST /auth/accept-terms',
};

/** What the service holds after the scenario, beyond what it held before. */
interface Held {
  entries: number;
  running: number;
  activities: number;
  screenshots: number;
  /** Requests that reached the route (faulted ones included). */
  requests: number;
  /** The acceptance is recorded for the current terms version. */
  accepted?: boolean;
  startError?: string;
  /** The window showed that the store refused a record. */
  storageShown?: boolean;
}

type Expect = Partial<Record<keyof Held, unknown>> & { activitiesIn?: [number, number]; screenshotsIn?: [number, number] };

// [operation, fault, expected]. Screenshots: the forced first capture of
// each session is counted too.
const CASES: Array<[Operation, Fault, Expect]> = [
  // A start without a reply may have opened the entry: it is adopted, not opened twice.
  ['start', 'drop', { entries: 1, running: 0 }],
  ['start', 'stored-drop', { entries: 1, running: 0 }],
  ['start', 'late', { entries: 1, running: 0 }],
  // A refused start opens nothing and says why.
  ['start', '5xx', { entries: 0, running: 0, startError: expect.stringContaining('Injected failure: 503') }],
  ['start', '401', { entries: 0, running: 0, startError: expect.stringContaining('Injected failure: 401') }],
  ['start', '408', { entries: 0, running: 0, startError: expect.stringContaining('Injected failure: 408') }],
  ['start', '429', { entries: 0, running: 0, startError: expect.stringContaining('Injected failure: 429') }],
  ['start', '404', { entries: 0, running: 0, startError: expect.stringContaining('Injected failure: 404') }],
  ['start', 'storage', { entries: 1, running: 0, storageShown: true }],

  // Stops: kept until the fate is known; sent once more at most after an unknown outcome.
  ['stop', 'drop', { entries: 1, running: 0, requests: 2 }],
  ['stop', 'stored-drop', { entries: 1, running: 0, requests: 1 }],
  ['stop', 'late', { entries: 1, running: 0, requests: 1 }],
  ['stop', '5xx', { entries: 1, running: 0, requests: 2 }],
  ['stop', '401', { entries: 1, running: 0, requests: 2 }],
  ['stop', '408', { entries: 1, running: 0, requests: 2 }],
  ['stop', '429', { entries: 1, running: 0, requests: 2 }],
  ['stop', '404', { entries: 1, running: 1, requests: 1 }],
  ['stop', 'storage', { entries: 1, running: 0, requests: 1, storageShown: true }],

  // Heartbeats are never repeated; the entry is unaffected.
  ...(['drop', 'stored-drop', 'late', '5xx', '401', '408', '429', '404', 'storage'] as Fault[]).map(
    (f): [Operation, Fault, Expect] => ['heartbeat', f, { entries: 1, running: 0, requests: 1 }],
  ),

  // A manual entry is created exactly once whatever happens to its reply.
  // Its batches (samples at 5 s and 10 s) and the first capture go with it, under its service id.
  ...(['drop', 'stored-drop', 'late', '5xx', '401', '408', '429', '404'] as Fault[]).map(
    (f): [Operation, Fault, Expect] => ['manual', f, { entries: 1, running: 0, activitiesIn: [2, 2], screenshotsIn: [1, 1] }],
  ),
  // The entry is created, then the store refuses its id map: nothing is created twice.
  ['manual', 'storage', { entries: 1, running: 0, activitiesIn: [2, 2], screenshotsIn: [1, 1], storageShown: true }],

  // Two samples (5 s and 10 s); the first meets the fault.
  ['batch', 'drop', { entries: 1, activitiesIn: [2, 2] }],
  ['batch', 'stored-drop', { entries: 1, activitiesIn: [2, 3] }],
  ['batch', 'late', { entries: 1, activitiesIn: [2, 3] }],
  ['batch', '5xx', { entries: 1, activitiesIn: [2, 2] }],
  ['batch', '401', { entries: 1, activitiesIn: [2, 2] }],
  ['batch', '408', { entries: 1, activitiesIn: [2, 2] }],
  ['batch', '429', { entries: 1, activitiesIn: [2, 2] }],
  ['batch', '404', { entries: 1, activitiesIn: [1, 1] }],
  ['batch', 'storage', { entries: 1, activitiesIn: [2, 2] }],

  ['screenshot', 'drop', { entries: 1, screenshotsIn: [2, 2] }],
  ['screenshot', 'stored-drop', { entries: 1, screenshotsIn: [2, 3] }],
  ['screenshot', 'late', { entries: 1, screenshotsIn: [2, 3] }],
  ['screenshot', '5xx', { entries: 1, screenshotsIn: [2, 2] }],
  ['screenshot', '401', { entries: 1, screenshotsIn: [2, 2] }],
  ['screenshot', '408', { entries: 1, screenshotsIn: [2, 2] }],
  ['screenshot', '429', { entries: 1, screenshotsIn: [2, 2] }],
  ['screenshot', '404', { entries: 1, screenshotsIn: [1, 1] }],
  ['screenshot', 'storage', { entries: 1, screenshotsIn: [2, 2] }],

  // The acceptance is recorded once the user agrees again after a failure shown in the prompt.
  ...(['drop', 'stored-drop', 'late', '5xx', '401', '408', '429', '404', 'storage'] as Fault[]).map(
    (f): [Operation, Fault, Expect] => ['acceptance', f, { entries: 0, accepted: true }],
  ),
];

interface Counts {
  entries: number;
  running: number;
  activities: number;
  screenshots: number;
}

async function counts(): Promise<Counts> {
  return (await fx.service.control.state()).counts as Counts;
}

/** Lets the sync triggers run until nothing is left to send (bounded). */
async function drain(world: World, c: SessionController): Promise<void> {
  for (let i = 0; i < 4; i++) {
    await world.clock.advance(15_000);
    await c.whenIdle();
  }
}

async function arm(op: Operation, fault: Fault, world: World): Promise<void> {
  if (fault === 'storage') {
    // The record store refuses every write (a full quota); for the manual
    // entry, only the id map its creation needs.
    if (op === 'manual') world.recordBackend.refuse.add('idmap');
    else for (const k of ['sessions', 'activities', 'screenshots', 'stops', 'checkpoints', 'idmap'] as const) world.recordBackend.refuse.add(k);
    return;
  }
  await fx.service.control.fail(ROUTE[op], FAULT_SWITCH[fault]);
}

function heal(world: World): void {
  world.recordBackend.refuse.clear();
}

async function runScenario(op: Operation, fault: Fault): Promise<Held> {
  const world = await makeWorld(fx.service.apiBase, {
    email: op === 'acceptance' ? DEMO.olderTerms.email : DEMO.accepted.email,
    timeoutMs: CLIENT_TIMEOUT_MS,
  });
  const c = await fx.open(world);
  const before = await counts();
  const extra: Partial<Held> = {};

  if (op === 'acceptance') {
    await arm(op, fault, world);
    const first = await c.acceptTerms();
    // The storage row refuses only the record store, which acceptance does not use.
    if (fault !== 'storage') expect(first.ok).toBe(false);
    heal(world);
    if (c.getState().isTermsOpen) expect((await c.acceptTerms()).ok).toBe(true);
    expect(c.getState().isTermsOpen).toBe(false);
    const again = await fx.service.login(DEMO.olderTerms.email);
    extra.accepted = again.user.termsVersion === '2026.8';
  } else {
    const storage = fault === 'storage';
    // The line may go again once nothing is left off the disk (a refused stop delivered): seen at any moment counts.
    let storageSeen = false;
    const unwatch = c.subscribe(() => {
      if (c.getState().storageError === TEXT_STORAGE_FULL) storageSeen = true;
    });
    if (storage) await arm(op, fault, world);
    // The manual entry belongs to a session that ran offline.
    if (op === 'manual') await fx.service.control.fail(ROUTE.start, { mode: 'drop' });
    if (op === 'start' && !storage) await arm(op, fault, world);
    await c.toggleTimer();
    await c.whenIdle();
    extra.startError = c.getState().startError;
    // The first sample comes at 5 s, the first heartbeat at 10 s.
    if ((op === 'heartbeat' || op === 'batch') && !storage) await arm(op, fault, world);
    // Past the forced first capture at 1.5 s.
    await world.clock.advance(2_000);
    if (op === 'screenshot') {
      if (!storage) await arm(op, fault, world);
      await c.onManualCapture();
      await c.whenIdle();
    }
    await world.clock.advance(10_000);
    if ((op === 'stop' || op === 'manual') && !storage) await arm(op, fault, world);
    // A refused start left nothing to stop.
    if (c.getState().isTracking) await c.toggleTimer();
    await c.whenIdle();
    // Idle as soon as the session's record is stored, whatever the service does.
    expect(c.getState().isTracking).toBe(false);
    if (storage) extra.storageShown = storageSeen;
    unwatch();
    heal(world);
    await drain(world, c);
    expect(c.getState().pendingStopCount).toBe(0);
    expect(world.queue.getPendingCount()).toBe(0);
  }

  const after = await counts();
  const received = await fx.service.control.received();
  const [method, path] = ROUTE[op].split(' ') as [string, string];
  return {
    entries: after.entries - before.entries,
    running: after.running - before.running,
    activities: after.activities - before.activities,
    screenshots: after.screenshots - before.screenshots,
    requests: requestsTo(received, method, path).length,
    ...extra,
  };
}

describe('delivery rules: operation × fault → what the service holds', () => {
  it.each(CASES)('%s × %s', async (op, fault, expected) => {
    const held = await runScenario(op, fault);
    const { activitiesIn, screenshotsIn, ...exact } = expected;
    expect(held).toMatchObject(exact);
    if (activitiesIn) {
      expect(held.activities).toBeGreaterThanOrEqual(activitiesIn[0]);
      expect(held.activities).toBeLessThanOrEqual(activitiesIn[1]);
    }
    if (screenshotsIn) {
      expect(held.screenshots).toBeGreaterThanOrEqual(screenshotsIn[0]);
      expect(held.screenshots).toBeLessThanOrEqual(screenshotsIn[1]);
    }
  });
});

describe('records belong to an account', () => {
  it('records queued under one account wait while another is signed in, then go out under their own', async () => {
    const world = await makeWorld(fx.service.apiBase, { timeoutMs: CLIENT_TIMEOUT_MS });
    const c = await fx.open(world);
    await fx.service.control.fail(ROUTE.start, { mode: 'drop' });
    await c.toggleTimer();
    await world.clock.advance(7_000);
    world.network.online = false; // no flush at the stop
    await c.toggleTimer();
    await c.whenIdle();
    const queued = world.queue.getPendingCount();
    expect(queued).toBeGreaterThanOrEqual(3); // the session, a batch, the first capture

    await c.signOut();
    // Offline, nothing could be sent: the panel asks before signing out.
    expect(c.getState().signOutPrompt).toEqual({ phase: 'confirm', count: queued });
    expect(c.getState().isLoginOpen).toBe(false);
    await c.confirmSignOut();
    // Sign-out forgets the token in memory too: nothing more goes out with it.
    expect(world.api.getHeaders()).not.toHaveProperty('Authorization');
    expect((await c.signIn(DEMO.otherOrg.email, DEMO.password)).ok).toBe(true);
    world.network.online = true;
    await drain(world, c);
    expect(c.getState().syncStatus).toMatchObject({ pendingCount: 0, otherAccountsCount: queued });
    const whileOther = (await fx.service.control.state()) as { entries: Array<{ user: string }> };
    expect(whileOther.entries.filter((e) => e.user === DEMO.otherOrg.fullName)).toEqual([]);

    await c.signOut();
    expect((await c.signIn(DEMO.accepted.email, DEMO.password)).ok).toBe(true);
    await drain(world, c);
    expect(c.getState().syncStatus).toMatchObject({ pendingCount: 0, otherAccountsCount: 0 });
    const after = (await fx.service.control.state()) as { entries: Array<{ user: string; source: string }>; counts: Counts };
    expect(after.entries.map((e) => [e.user, e.source])).toEqual([[DEMO.accepted.fullName, 'manual']]);
    expect(after.counts).toMatchObject({ activities: 1, screenshots: 1 });
  });
});
