// SessionController over the real ApiClient, OfflineQueue, NativeBridge and
// LocalStore against the substitute service; only the native side is played
// (support/sessionHarness). Time moves through the controller's injected
// clock and timers, never by sleeping.
import { describe, expect, it, vi } from 'vitest';
import { DEMO, requestsTo } from '../support/devservice';
import { sessionFixture } from './support/sessionFixture';
import { killWorld, makeWorld, type World } from './support/sessionHarness';
import { dayTotal } from '../../src/window/format';
import type { SessionController } from '../../src/window/SessionController';

const fx = sessionFixture();
const open = (w: World) => fx.open(w);
// Each test makes its own world (signed in or not, with its own store).
let world: World;

async function apiRequests(method: string, route: string) {
  return requestsTo(await fx.service.control.received(), method, route);
}

/** Opens an entry on the service directly, as another window of the same user would. */
async function openEntryOnService(w: World, projectId?: string): Promise<string> {
  const reply = await w.api.startTimer(projectId, undefined, 'left open');
  return String((reply.data as { id: string }).id);
}

describe('bootstrap', () => {
  it('without a stored token opens the sign-in form and makes no request', async () => {
    world = await makeWorld(fx.service.apiBase, { signedIn: false });
    await fx.service.control.reset();
    const c = await open(world);
    expect(c.getState().isLoginOpen).toBe(true);
    expect(c.getState().currentUser).toBeNull();
    expect(await fx.service.control.received()).toEqual([]);
  });

  it('a stored token without a stored user loads the projects but keeps the sign-in form', async () => {
    world = await makeWorld(fx.service.apiBase);
    await world.store.removeItem('auth_user');
    const c = await open(world);
    const s = c.getState();
    expect(s.projects.length).toBeGreaterThan(0);
    // The sign-in form stays because there is no user; the bootstrap itself did not fail.
    expect(s.currentUser).toBeNull();
    expect(s.isLoginOpen).toBe(false);
    expect(await apiRequests('GET', '/projects')).toHaveLength(1);
  });

  it('without an open entry selects the first project and its first task; the native timer is not touched', async () => {
    world = await makeWorld(fx.service.apiBase);
    const c = await open(world);
    const s = c.getState();
    expect(s.selectedProject?.id).toBe(s.projects[0]!.id);
    expect(s.selectedTask?.id).toBe(s.projects[0]!.tasks![0]!.id);
    expect(s.isTracking).toBe(false);
    expect(world.native.commands('start_timer')).toEqual([]);
  });

  it.each([
    // [project name, interval in minutes, seconds the native timer starts with]
    ['Website Redesign', 3, 180],
    ['Payroll Migration', 1, 60],
    ['Contract Review', 0, 180], // 0 minutes restores with the 3-minute default
  ])('restores an open entry of %s (interval %s) with the native timer at %s s', async (name, _mins, seconds) => {
    world = await makeWorld(fx.service.apiBase);
    const projects = await world.api.fetchProjects();
    const project = projects!.find((p) => p.name === name)!;
    const id = await openEntryOnService(world, String(project.id));
    const c = await open(world);
    const s = c.getState();
    expect(s.isTracking).toBe(true);
    expect(String(s.activeEntryId)).toBe(id);
    expect(s.selectedProject?.name).toBe(name);
    expect(s.isPrivacyMode).toBe(project.blurScreenshots === true);
    expect(world.native.commands('start_timer').map((c) => c.args)).toEqual([{ intervalSeconds: seconds }]);
    // No forced first capture for a restored session.
    await world.clock.advance(2_000);
    expect(world.native.commands('take_screenshot')).toEqual([]);
  });

  it('a reply without a project list opens the sign-in form', async () => {
    world = await makeWorld(fx.service.apiBase);
    await fx.service.control.fail('GET /projects', { mode: 'error', status: 200, body: { success: true } });
    const c = await open(world);
    expect(c.getState().isLoginOpen).toBe(true);
    expect(c.getState().projects).toEqual([]);
  });
});

describe('start flow', () => {
  it('with nothing selected sends neither id and starts the native timer with 180 s', async () => {
    world = await makeWorld(fx.service.apiBase);
    await fx.service.control.fail('GET /projects', { mode: 'drop' });
    const c = await open(world);
    expect(c.getState().selectedProject).toBeNull();
    await c.toggleTimer();
    const [start] = await apiRequests('POST', '/time/start');
    expect(start!.body).toEqual({ notes: 'Active Session Deliverable', isBillable: true });
    expect(world.native.commands('start_timer').map((x) => x.args)).toEqual([{ intervalSeconds: 180 }]);
    expect(c.getState().isTracking).toBe(true);
  });

  it('a 2xx reply without an id stops the native timer and shows the fixed text', async () => {
    world = await makeWorld(fx.service.apiBase);
    const c = await open(world);
    await fx.service.control.fail('POST /time/start', { mode: 'not-json', status: 200 });
    await c.toggleTimer();
    const s = c.getState();
    expect(s.startError).toBe('Server did not start a time entry.');
    expect(s.isTracking).toBe(false);
    expect(world.native.calls.map((x) => x.command)).toEqual(['start_timer', 'stop_timer']);
  });

  it("a refusal shows the service's text and stops the native timer", async () => {
    world = await makeWorld(fx.service.apiBase);
    const c = await open(world);
    await fx.service.control.fail('POST /time/start', { mode: 'error', status: 500, body: { error: 'Database is down' } });
    await c.toggleTimer();
    expect(c.getState().startError).toBe('Database is down');
    expect(world.native.tracking).toBe(false);
    // The next attempt clears the text.
    await c.toggleTimer();
    expect(c.getState().startError).toBe('');
    expect(c.getState().isTracking).toBe(true);
  });

  it('the forced first capture comes 1.5 s after the start and is uploaded under the new id', async () => {
    world = await makeWorld(fx.service.apiBase);
    const c = await open(world);
    await c.toggleTimer();
    const id = c.getState().activeEntryId;
    await world.clock.advance(1_499);
    expect(world.native.commands('take_screenshot')).toEqual([]);
    await world.clock.advance(1);
    const shots = await apiRequests('POST', '/screenshots');
    expect(shots.map((r) => r.body.timeEntryId)).toEqual([id]);
  });

  it('a double press while the start is under way opens one entry', async () => {
    world = await makeWorld(fx.service.apiBase);
    const c = await open(world);
    await fx.service.control.fail('POST /time/start', { mode: 'delay', delayMs: 300 });
    const first = c.toggleTimer();
    expect(c.getState().isBusy).toBe(true);
    const second = c.toggleTimer();
    await Promise.all([first, second]);
    expect(c.getState().isTracking).toBe(true);
    expect(await apiRequests('POST', '/time/start')).toHaveLength(1);
    expect(world.native.commands('start_timer')).toHaveLength(1);
    // A press during the stop flow does not start a new session either.
    await fx.service.control.fail('POST /time/stop', { mode: 'delay', delayMs: 300 });
    const stop = c.toggleTimer();
    const again = c.toggleTimer();
    await Promise.all([stop, again]);
    expect(c.getState().isTracking).toBe(false);
    expect(await apiRequests('POST', '/time/start')).toHaveLength(1);
  });

  it('a Non-Billable start is recorded non-billable: the service and the next window list it so', async () => {
    world = await makeWorld(fx.service.apiBase);
    const c = await open(world);
    c.setBillable(false);
    await c.toggleTimer();
    const [start] = await apiRequests('POST', '/time/start');
    expect(start!.body.isBillable).toBe(false);
    // The running entry as the service holds it, then the finished one.
    const running = await world.api.getActiveTimer();
    expect(running).toMatchObject({ isBillable: false });
    await world.clock.advance(3_000);
    await c.toggleTimer();
    await c.whenIdle();
    c.dispose();
    const again = await open(world);
    expect(again.getState().entries[0]).toMatchObject({ id: running!.id, isBillable: false });
  });
});

describe('native commands failing inside the application', () => {
  it('a start whose native timer does not start opens nothing on the service and says so', async () => {
    world = await makeWorld(fx.service.apiBase);
    const c = await open(world);
    world.native.failing.add('start_timer');
    await c.toggleTimer();
    expect(c.getState()).toMatchObject({ isTracking: false, startError: 'The tracker could not start its timer. Try again.' });
    expect(await apiRequests('POST', '/time/start')).toEqual([]);
    await world.clock.advance(5_000);
    expect(world.native.commands('take_screenshot')).toEqual([]);
  });

  it('a stop without a native answer reports the time the window measured, with zero counts meanwhile', async () => {
    world = await makeWorld(fx.service.apiBase);
    const c = await open(world);
    await fx.service.control.fail('POST /time/start', { mode: 'drop' });
    await fx.service.control.fail('GET /time/active', { mode: 'drop' });
    await c.toggleTimer();
    world.native.failing.add('get_tracker_metrics');
    world.native.mouse = 7;
    await world.clock.advance(20_000);
    // Counts and score come from the native tracker or are 0, never made up.
    expect(c.getState().metrics).toMatchObject({ mouse_events_count: 0, keyboard_events_count: 0, activity_score: 0 });
    world.native.failing.add('stop_timer');
    await c.toggleTimer();
    await c.whenIdle();
    expect(c.getState().entries[0]).toMatchObject({ durationSeconds: 20 });
    // The queued session reached the service with the same 20 s.
    const [manual] = (await apiRequests('POST', '/time/manual')).filter((r) => !r.fault);
    expect(Date.parse(manual!.body.endTime) - Date.parse(manual!.body.startTime)).toBe(20_000);
  });

  it('a failing probe samples the fallback record, never an invented application', async () => {
    world = await makeWorld(fx.service.apiBase);
    const c = await open(world);
    world.native.failing.add('get_active_app');
    await c.toggleTimer();
    await world.clock.advance(5_000);
    expect(c.getState().activeWindow).toEqual({ app_name: 'Desktop Workspace', title: 'Active Session', process_id: 0 });
    const [sample] = await apiRequests('POST', '/activities');
    expect(sample!.body.activities).toEqual([
      { appName: 'Desktop Workspace', windowTitle: 'Active Session', durationSeconds: 5, category: 'NEUTRAL' },
    ]);
  });
});

describe('start gate', () => {
  it('a press without a user opens the sign-in form and starts nothing', async () => {
    world = await makeWorld(fx.service.apiBase);
    await world.store.removeItem('auth_user');
    const c = await open(world);
    await c.toggleTimer();
    expect(c.getState().isLoginOpen).toBe(true);
    expect(world.native.commands('start_timer')).toEqual([]);
  });

  it('a press that needs acceptance opens the prompt; "Agree and continue" then starts the session', async () => {
    world = await makeWorld(fx.service.apiBase, { email: 'priya.raman@northwind.example' });
    const c = await open(world);
    expect(c.getState().isTermsOpen).toBe(true);
    c.declineTerms();
    await c.toggleTimer();
    expect(c.getState()).toMatchObject({ isTermsOpen: true, startAfterTerms: true, isTracking: false });
    const outcome = await c.acceptTerms();
    expect(outcome.ok).toBe(true);
    expect(c.getState()).toMatchObject({ isTermsOpen: false, startAfterTerms: false, isTracking: true });
    expect(await apiRequests('POST', '/time/start')).toHaveLength(1);
  });

  it.each([
    ['"Not now"', (c: SessionController) => c.declineTerms()],
    ['"Agree and continue"', async (c: SessionController) => expect((await c.acceptTerms()).ok).toBe(true)],
  ])('a prompt answered with %s while the sign-in still loads the projects stays answered', async (_, answer) => {
    world = await makeWorld(fx.service.apiBase, { signedIn: false });
    const c = await open(world);
    await fx.service.control.fail('GET /projects', { mode: 'delay', delayMs: 800 });
    const signingIn = c.signIn(DEMO.olderTerms.email, DEMO.password);
    await vi.waitFor(() => expect(c.getState().isTermsOpen).toBe(true));
    await answer(c);
    expect((await signingIn).ok).toBe(true);
    expect(c.getState().projects.length).toBeGreaterThan(0);
    expect(c.getState().isTermsOpen).toBe(false);
  });

  it('sign-in through the controller stores the user, closes the form and loads the projects', async () => {
    world = await makeWorld(fx.service.apiBase, { signedIn: false });
    const c = await open(world);
    expect(c.getState().isLoginOpen).toBe(true);
    const outcome = await c.signIn('amara.okafor@northwind.example', 'kestrova-demo');
    expect(outcome.ok).toBe(true);
    expect(c.getState().isLoginOpen).toBe(false);
    expect(c.getState().currentUser?.email).toBe('amara.okafor@northwind.example');
    expect(c.getState().projects.length).toBeGreaterThan(0);
    await c.signOut();
    expect(c.getState()).toMatchObject({ currentUser: null, isLoginOpen: true });
    expect(world.store.getItem('auth_token')).toBeNull();
  });
});

describe('sign-out and the next account', () => {
  it('leaves nothing of the account on screen, and the next person starts with their own values', async () => {
    world = await makeWorld(fx.service.apiBase);
    const c = await open(world);
    const payroll = c.getState().projects.find((p) => p.name === 'Payroll Migration')!;
    c.selectProject(payroll, payroll.tasks![0]!);
    c.setNotes('Salary bands for Q3');
    c.setBillable(false);
    await c.toggleTimer();
    await world.clock.advance(2_000); // the first capture
    world.native.mouse = 4;
    await world.clock.advance(4_000); // metrics and the foreground application
    await c.toggleTimer();
    await c.whenIdle();
    const before = c.getState();
    expect(before.screenshotUrl).not.toBeNull();
    expect(before.activeWindow).not.toBeNull();
    expect(before.entries.length).toBeGreaterThan(0);
    expect(before.metrics.mouse_events_count).toBe(4);

    await c.signOut();
    expect(c.getState()).toMatchObject({
      currentUser: null,
      isLoginOpen: true,
      projects: [],
      selectedProject: null,
      selectedTask: null,
      entries: [],
      notes: '',
      isBillable: true,
      activeWindow: null,
      screenshotUrl: null,
      isPrivacyMode: false,
      elapsedSeconds: 0,
      metrics: { mouse_events_count: 0, keyboard_events_count: 0, activity_score: 0 },
    });

    expect((await c.signIn(DEMO.olderTerms.email, DEMO.password)).ok).toBe(true);
    if (c.getState().isTermsOpen) expect((await c.acceptTerms()).ok).toBe(true);
    await fx.service.control.clear();
    await c.toggleTimer();
    const [start] = await apiRequests('POST', '/time/start');
    // The service holds the new person's entry with none of the first person's values.
    expect(start!.body).toMatchObject({ notes: 'Active Session Deliverable', isBillable: true });
    expect(start!.body.projectId).not.toBe(payroll.id);
    const running = await world.api.getActiveTimer();
    expect(running).toMatchObject({ notes: 'Active Session Deliverable', isBillable: true });
    await c.toggleTimer();
  });

  it("keeps each account's privacy choice across restarts; a blurring project still turns it on", async () => {
    world = await makeWorld(fx.service.apiBase);
    let c = await open(world);
    expect(c.getState().isPrivacyMode).toBe(false);
    c.setPrivacyMode(true);
    c.dispose();
    c = await open(world);
    expect(c.getState().isPrivacyMode).toBe(true);

    await c.signOut();
    expect((await c.signIn(DEMO.olderTerms.email, DEMO.password)).ok).toBe(true);
    // The other account has made no choice: off, the first project does not blur.
    expect(c.getState().isPrivacyMode).toBe(false);
    const payroll = c.getState().projects.find((p) => p.name === 'Payroll Migration')!;
    c.selectProject(payroll, null);
    expect(c.getState().isPrivacyMode).toBe(true);
    c.dispose();
    // The project turned it on, not the user: the stored choice is still off.
    c = await open(world);
    expect(c.getState().isPrivacyMode).toBe(false);

    await c.signOut();
    expect((await c.signIn(DEMO.accepted.email, DEMO.password)).ok).toBe(true);
    expect(c.getState().isPrivacyMode).toBe(true);
    c.setPrivacyMode(false);
    c.dispose();
    c = await open(world);
    expect(c.getState().isPrivacyMode).toBe(false);
  });
});

describe('service reachability', () => {
  it('the service down while tracking shows Offline; the next answered request clears it', async () => {
    world = await makeWorld(fx.service.apiBase);
    const c = await open(world);
    await c.toggleTimer();
    for (const route of ['POST /screenshots', 'POST /activities', 'POST /time/heartbeat']) {
      await fx.service.control.fail(route, { mode: 'drop', count: 50 });
    }
    await world.clock.advance(5_000);
    // The system still reports a connection; the service does not answer.
    expect(world.network.isOnline()).toBe(true);
    expect(world.reachability.isReachable()).toBe(false);
    expect(world.queue.getPendingCount()).toBeGreaterThan(0);
    await fx.service.control.clearFaults();
    await world.clock.advance(5_000); // the next sample and heartbeat are answered
    expect(world.reachability.isReachable()).toBe(true);
  });

  it('while idle with nothing to send, the 15 s trigger asks the service once whether it is back', async () => {
    world = await makeWorld(fx.service.apiBase);
    await fx.service.control.fail('GET /time/entries', { mode: 'drop' });
    const c = await open(world);
    expect(c.getState().isTracking).toBe(false);
    expect(world.reachability.isReachable()).toBe(false);
    await fx.service.control.clear();
    await world.clock.advance(15_000);
    expect(await apiRequests('GET', '/time/active')).toHaveLength(1);
    expect(world.reachability.isReachable()).toBe(true);
    // Reachable again: the next passes send nothing.
    await world.clock.advance(30_000);
    expect(await apiRequests('GET', '/time/active')).toHaveLength(1);
  });
});

describe('offline session', () => {
  it('a dropped start runs offline; its stop queues a session with the default notes and flushes it', async () => {
    world = await makeWorld(fx.service.apiBase);
    const c = await open(world);
    await fx.service.control.fail('POST /time/start', { mode: 'drop' });
    await c.toggleTimer();
    const id = String(c.getState().activeEntryId);
    expect(id).toMatch(/^offline_session_\d+_[0-9a-z]{0,5}$/);
    expect(world.log.has('[Offline Mode] Tracking initiated in offline mode with temp ID: ' + id)).toBe(true);
    await fx.service.control.fail('POST /time/manual', { mode: 'drop' });
    await world.clock.advance(12_000);
    await c.toggleTimer();
    await c.whenIdle();
    const [queued] = world.queue.getQueuedSessions();
    expect(queued).toMatchObject({ tempId: id, durationSeconds: 12, notes: 'Work Session Completed', isBillable: true });
    expect(Date.parse(queued!.endTime) - Date.parse(queued!.startTime)).toBe(12_000);
    expect(world.records.list('checkpoints')).toEqual([]);
    // The first flush was dropped; the 15 s trigger sends it.
    await world.clock.advance(15_000);
    expect(world.queue.getQueuedSessions()).toEqual([]);
    const manual = await apiRequests('POST', '/time/manual');
    expect(manual.filter((r) => !r.fault)).toHaveLength(1);
  });

  it('a stop with a native duration of 0 adds no entry', async () => {
    world = await makeWorld(fx.service.apiBase);
    const c = await open(world);
    const before = c.getState().entries.length;
    await c.toggleTimer();
    await c.toggleTimer();
    expect(c.getState().entries).toHaveLength(before);
    await c.toggleTimer();
    await world.clock.advance(3_000);
    await c.toggleTimer();
    expect(c.getState().entries).toHaveLength(before + 1);
    expect(c.getState().entries[0]).toMatchObject({ durationSeconds: 3, notes: 'Work Session Completed' });
  });
});

describe('tick', () => {
  it('samples every 5th tick, sends heartbeats every 10th, polls metrics every tick', async () => {
    world = await makeWorld(fx.service.apiBase);
    const c = await open(world);
    await c.toggleTimer();
    const id = c.getState().activeEntryId;
    const seen: Array<[number, number, number]> = [];
    for (let t = 1; t <= 20; t++) {
      await world.clock.advance(1_000);
      const received = await fx.service.control.received();
      seen.push([t, requestsTo(received, 'POST', '/activities').length, requestsTo(received, 'POST', '/time/heartbeat').length]);
    }
    const at = (t: number) => seen[t - 1]!.slice(1);
    expect([at(4), at(5), at(9), at(10), at(15), at(19), at(20)]).toEqual([
      [0, 0],
      [1, 0],
      [1, 0],
      [2, 1],
      [3, 1],
      [3, 1],
      [4, 2],
    ]);
    expect(c.getTickCount()).toBe(20);
    expect(c.getState().elapsedSeconds).toBe(20);
    expect(world.native.commands('get_tracker_metrics').length).toBeGreaterThanOrEqual(20);
    const hb = await apiRequests('POST', '/time/heartbeat');
    expect(hb.map((r) => r.body)).toEqual([{ timeEntryId: id }, { timeEntryId: id }]);
  });
});

describe('pending stop', () => {
  it('a stop sent while the service drops connections goes out once it is back; a restart does not restore the entry', async () => {
    world = await makeWorld(fx.service.apiBase);
    let c = await open(world);
    await c.toggleTimer();
    const id = String(c.getState().activeEntryId);
    await world.clock.advance(4_000);
    await fx.service.control.fail('POST /time/stop', { mode: 'drop', count: 3 });
    await c.toggleTimer();
    expect(c.getState().isTracking).toBe(false);
    await c.whenIdle();
    expect(c.getState().pendingStopCount).toBe(1);
    expect(world.records.list('stops')).toMatchObject([{ timeEntryId: id }]);

    // The 15 s trigger meets the second dropped connection; the entry stays pending.
    await world.clock.advance(15_000);
    expect(c.getState().pendingStopCount).toBe(1);

    // Restart: a new window over the same store. The service still has the
    // entry open, but the bootstrap sends the stop (third drop) instead of restoring.
    c.dispose();
    c = await open(world);
    expect(c.getState().isTracking).toBe(false);
    expect(world.native.commands('start_timer')).toHaveLength(1);

    // Service back: the next trigger delivers the stop.
    await world.clock.advance(15_000);
    expect(world.records.list('stops')).toEqual([]);
    const stops = await apiRequests('POST', '/time/stop');
    expect(stops.filter((r) => !r.fault).map((r) => r.body.timeEntryId)).toEqual([id]);
    expect(await world.api.getActiveTimer()).toBeNull();
  });

  it('the went-online notification sends a pending stop and the queue', async () => {
    world = await makeWorld(fx.service.apiBase);
    const c = await open(world);
    await c.toggleTimer();
    const id = String(c.getState().activeEntryId);
    world.network.online = false;
    await fx.service.control.fail('POST /time/stop', { mode: 'drop' });
    await fx.service.control.fail('POST /activities', { mode: 'drop' });
    await world.clock.advance(5_000);
    await c.toggleTimer();
    // Offline: neither the 15 s timer nor the stop's end sends anything.
    await world.clock.advance(15_000);
    expect(c.getState().pendingStopCount).toBe(1);
    // The badge counts the pending stop beside the queued batch.
    expect(world.queue.getPendingCount()).toBe(2);
    world.network.goOnline();
    await c.whenIdle();
    expect(c.getState().pendingStopCount).toBe(0);
    expect(world.queue.getPendingCount()).toBe(0);
    const stops = (await apiRequests('POST', '/time/stop')).filter((r) => !r.fault);
    expect(stops.map((r) => r.body.timeEntryId)).toEqual([id]);
  });

  it('a stop answered 5xx is kept; one answered 4xx is not', async () => {
    world = await makeWorld(fx.service.apiBase);
    const c = await open(world);
    await c.toggleTimer();
    await fx.service.control.fail('POST /time/stop', { mode: 'error', status: 503 });
    await c.toggleTimer();
    expect(c.getState().pendingStopCount).toBe(1);
    await fx.service.control.fail('POST /time/stop', { mode: 'error', status: 409 });
    await world.clock.advance(15_000);
    expect(c.getState().pendingStopCount).toBe(0);
  });
});

describe('offline checkpoint', () => {
  it('an offline session of a killed tracker comes back as one queued session ending within 10 s of the kill', async () => {
    world = await makeWorld(fx.service.apiBase);
    let c = await open(world);
    await fx.service.control.fail('POST /time/start', { mode: 'drop' });
    await c.toggleTimer();
    const id = String(c.getState().activeEntryId);
    const startMs = world.clock.now();
    expect(world.records.list('checkpoints')).toMatchObject([{ tempId: id, durationSeconds: 0 }]);
    await world.clock.advance(27_300);
    const killMs = world.clock.now();
    // Kill: the window goes away without a stop (timers gone, nothing sent).
    c.dispose();
    expect(world.queue.getQueuedSessions()).toEqual([]);

    await fx.service.control.fail('POST /time/manual', { mode: 'drop' });
    c = await open(world);
    const queued = world.queue.getQueuedSessions();
    expect(queued).toHaveLength(1);
    expect(queued[0]!.tempId).toBe(id);
    const end = Date.parse(queued[0]!.endTime);
    expect(killMs - end).toBeGreaterThanOrEqual(0);
    expect(killMs - end).toBeLessThanOrEqual(10_000);
    expect(Date.parse(queued[0]!.startTime)).toBe(end - queued[0]!.durationSeconds * 1000);
    expect(Math.abs(Date.parse(queued[0]!.startTime) - startMs)).toBeLessThan(1_000);
    expect(world.records.list('checkpoints')).toEqual([]);

    // A second restart adds nothing; the flush sends it once.
    c.dispose();
    c = await open(world);
    expect(world.queue.getQueuedSessions()).toHaveLength(1);
    await world.clock.advance(15_000);
    await world.clock.advance(15_000);
    expect(world.queue.getQueuedSessions()).toEqual([]);
    const manual = await apiRequests('POST', '/time/manual');
    expect(manual.filter((r) => !r.fault)).toHaveLength(1);
    expect(world.records.list('sessions')).toEqual([]);
  });

  it('a checkpoint whose session was already queued by its stop is dropped, not queued twice', async () => {
    world = await makeWorld(fx.service.apiBase);
    world.network.online = false;
    let c = await open(world);
    await fx.service.control.fail('POST /time/start', { mode: 'drop' });
    await c.toggleTimer();
    const [checkpoint] = world.records.list('checkpoints');
    await world.clock.advance(6_000);
    await c.toggleTimer();
    // As if the tracker died between queueing the session and removing its checkpoint.
    expect(await world.records.put('checkpoints', checkpoint!)).toBe(true);
    c.dispose();
    c = await open(world);
    expect(world.queue.getQueuedSessions()).toHaveLength(1);
    expect(world.records.list('checkpoints')).toEqual([]);
  });
});

describe('day total', () => {
  it('a restored entry listed among the recent entries is counted once, and its stop replaces its row', async () => {
    world = await makeWorld(fx.service.apiBase);
    const id = await openEntryOnService(world);
    // The service lists the running entry among the recent ones (with its time so far).
    const running = { id, notes: 'left open', durationSeconds: 3744, isBillable: true };
    const done = { id: 'done-1', notes: 'earlier', durationSeconds: 3600, isBillable: true };
    await fx.service.control.fail('GET /time/entries', {
      mode: 'error',
      status: 200,
      body: { success: true, data: { entries: [running, done] } },
    });
    const c = await open(world);
    const s = c.getState();
    expect(s.isTracking).toBe(true);
    expect(s.entries.map((e) => e.id)).toEqual(['done-1']);
    // 1 h done + the timer's time; not 1 h + 1.04 h + the timer's time.
    expect(dayTotal(s.entries, s.elapsedSeconds).seconds).toBe(3600 + s.elapsedSeconds);
    await world.clock.advance(4_000);
    await c.toggleTimer();
    await c.whenIdle();
    const after = c.getState().entries;
    expect(after.map((e) => String(e.id).startsWith('entry-'))).toEqual([true, false]);
    expect(after.filter((e) => e.id === id)).toEqual([]);
  });
});

describe('offline sessions are never dropped', () => {
  it('a bootstrap restore during a running offline session first queues that session', async () => {
    world = await makeWorld(fx.service.apiBase);
    world.network.online = false; // keep what is queued in the queue
    const c = await open(world);
    await fx.service.control.fail('POST /time/start', { mode: 'drop' });
    await c.toggleTimer();
    const offlineId = String(c.getState().activeEntryId);
    await world.clock.advance(6_000);
    // Another window of the same user opened an entry; a sign-in runs the bootstrap again.
    const serviceId = await openEntryOnService(world);
    await c.bootstrap();
    expect(c.getState()).toMatchObject({ isTracking: true, activeEntryId: serviceId });
    expect(world.queue.getQueuedSessions()).toMatchObject([{ tempId: offlineId, durationSeconds: 6 }]);
    expect(world.records.list('checkpoints')).toEqual([]);
  });

  it('a second offline session in the same window keeps the first one\'s checkpoint (its queueing was refused)', async () => {
    world = await makeWorld(fx.service.apiBase);
    world.network.online = false;
    let c = await open(world);
    await fx.service.control.fail('POST /time/start', { mode: 'drop', count: 2 });
    await c.toggleTimer();
    const first = String(c.getState().activeEntryId);
    await world.clock.advance(6_000);
    world.recordBackend.refuse.add('sessions');
    await c.toggleTimer();
    await c.whenIdle();
    // Refused: the window says so, and the session lives on in its checkpoint.
    expect(c.getState().storageError).toBe('Cannot save offline records: storage is full');
    expect(world.records.list('checkpoints')).toMatchObject([{ tempId: first, durationSeconds: 6 }]);
    await c.toggleTimer();
    const second = String(c.getState().activeEntryId);
    expect(second).not.toBe(first);
    await world.clock.advance(7_000);
    c.dispose(); // killed: no stop, and what was held in memory is gone
    killWorld(world);
    world.recordBackend.refuse.clear();
    c = await open(world);
    expect(
      world.queue
        .getQueuedSessions()
        .map((s) => [s.tempId, s.durationSeconds])
        .sort(),
    ).toEqual(
      [
        [first, 6],
        [second, 5],
      ].sort(),
    );
    expect(world.records.list('checkpoints')).toEqual([]);
    expect(c.getState().storageError).toBe('');
  });
});
