// A system sleep during a session, as the window handles the native sleep
// watch's system_sleep events: over the real ApiClient, stop outbox and
// offline queue against the substitute service; only the native side and
// its events are played (support/sessionHarness). Asserts on what the
// service finally holds.
import { describe, expect, it } from 'vitest';
import { requestsTo } from '../support/devservice';
import { sessionFixture } from './support/sessionFixture';
import { makeWorld, type World } from './support/sessionHarness';

const fx = sessionFixture();
let world: World;

const requests = async (method: string, route: string) => requestsTo(await fx.service.control.received(), method, route);
const entry = async (id: string) =>
  ((await fx.service.control.state()).entries as Array<{ id: string; endTime: string | null; running: boolean }>).find((e) => e.id === id);

async function tracking(w: World) {
  const c = await fx.open(w);
  c.setNotes('Quarterly report');
  c.setBillable(false);
  await c.toggleTimer();
  expect(c.getState().isTracking).toBe(true);
  await w.clock.advance(125_000);
  return c;
}

describe('a sleep announced before it happens', () => {
  it('stops the session, has the service hold the stop, then says the system may sleep; Resume starts it again', async () => {
    world = await makeWorld(fx.service.apiBase);
    const c = await tracking(world);
    const id = String(c.getState().activeEntryId);
    const before = c.getState();
    const sleptAt = world.clock.now();
    world.shell.emit('system_sleep', { sleeping: true });
    await c.whenIdle();
    // The stop reached the service before sleep_ready went to the native side.
    expect((await entry(id))?.endTime).not.toBeNull();
    expect(world.native.commands('sleep_ready')).toHaveLength(1);
    const s = c.getState();
    expect(s.isTracking).toBe(false);
    expect(s.entries[0]).toMatchObject({ durationSeconds: 125, endTime: new Date(sleptAt).toISOString() });
    expect(s.entries[0]!.endedAfterSleep).toBeUndefined();
    expect(s.sleepPause).toBeNull();

    await world.clock.advance(3_600_000);
    world.shell.emit('system_sleep', { sleeping: false, slept_seconds: 3_600 });
    await c.whenIdle();
    expect(c.getState().sleepPause).toEqual({ fromMs: sleptAt, toMs: sleptAt + 3_600_000 });
    // Nothing restarts by itself.
    expect(c.getState().isTracking).toBe(false);
    expect(await requests('POST', '/time/start')).toHaveLength(1);

    await c.resumeAfterSleep();
    const after = c.getState();
    expect(after.isTracking).toBe(true);
    expect(after.sleepPause).toBeNull();
    const starts = await requests('POST', '/time/start');
    expect(starts).toHaveLength(2);
    expect(starts[1]!.body).toEqual(starts[0]!.body);
    expect(after.selectedProject?.id).toBe(before.selectedProject?.id);
    expect(after.selectedTask?.id).toBe(before.selectedTask?.id);
    expect([after.notes, after.isBillable]).toEqual(['Quarterly report', false]);
  });

  it('without a network the stop is kept and the system let go; it is delivered once the service answers, exactly once', async () => {
    world = await makeWorld(fx.service.apiBase);
    const c = await tracking(world);
    const id = String(c.getState().activeEntryId);
    await fx.service.control.fail('POST /time/stop', { mode: 'drop', count: 1_000 });
    world.shell.emit('system_sleep', { sleeping: true });
    await world.clock.advance(3_000);
    await c.whenIdle();
    expect(world.native.commands('sleep_ready')).toHaveLength(1);
    expect(c.getState().isTracking).toBe(false);
    expect(c.getState().pendingStopCount).toBe(1);
    expect((await entry(id))?.running).toBe(true);

    await fx.service.control.clearFaults();
    world.shell.emit('system_sleep', { sleeping: false, slept_seconds: 600 });
    // The sync triggers send it again.
    await world.clock.advance(45_000);
    await c.whenIdle();
    expect((await entry(id))?.endTime).not.toBeNull();
    const delivered = (await requests('POST', '/time/stop')).filter((r) => !r.fault);
    expect(delivered).toHaveLength(1);
    expect(c.getState().pendingStopCount).toBe(0);
  });

  it('an offline session is queued at the sleep like at any stop', async () => {
    world = await makeWorld(fx.service.apiBase);
    await fx.service.control.fail('POST /time/start', { mode: 'drop', count: 1 });
    await fx.service.control.fail('GET /time/active', { mode: 'drop', count: 1 });
    const c = await tracking(world);
    expect(c.getState().isOfflineSession).toBe(true);
    world.shell.emit('system_sleep', { sleeping: true });
    await c.whenIdle();
    expect(world.native.commands('sleep_ready')).toHaveLength(1);
    expect(c.getState().isTracking).toBe(false);
    // Queued, then sent as a manual entry since the service answers again.
    const manual = await requests('POST', '/time/manual');
    expect(manual).toHaveLength(1);
    const body = manual[0]!.body as { startTime: string; endTime: string };
    expect(Date.parse(body.endTime) - Date.parse(body.startTime)).toBe(125_000);
  });
});

describe('a sleep found only after the wake', () => {
  it('stops the session then, ending its row where the sleep began, marked as ended after a sleep', async () => {
    world = await makeWorld(fx.service.apiBase);
    const c = await tracking(world);
    // An hour asleep, which the native timer does not count: it ran 125 s.
    world.clock.jump(3_600_000);
    world.native.startedAt += 3_600_000;
    world.shell.emit('system_sleep', { sleeping: false, slept_seconds: 3_600 });
    await c.whenIdle();
    const s = c.getState();
    expect(s.isTracking).toBe(false);
    expect(world.native.commands('sleep_ready')).toHaveLength(0);
    const row = s.entries[0]!;
    expect(row.endedAfterSleep).toBe(true);
    expect(Date.parse(String(row.endTime))).toBe(world.clock.now() - 3_600_000);
    expect(row.durationSeconds).toBe(125);
    expect(s.sleepPause).toEqual({ fromMs: world.clock.now() - 3_600_000, toMs: world.clock.now() });
  });

  it('ignores sleeps outside a session and payloads that are not events', async () => {
    world = await makeWorld(fx.service.apiBase);
    const c = await fx.open(world);
    world.shell.emit('system_sleep', { sleeping: false, slept_seconds: 90 });
    world.shell.emit('system_sleep', 'sleeping');
    await c.whenIdle();
    expect(c.getState().sleepPause).toBeNull();
    expect(await requests('POST', '/time/stop')).toHaveLength(0);
  });
});

describe('a sleep announced while a start is on its way', () => {
  it('ends the session as soon as the start has its reply, where the sleep began; the next sleep shows its own line only', async () => {
    world = await makeWorld(fx.service.apiBase);
    const c = await fx.open(world);
    // The start's reply takes a while; the sleep and the wake both come before it.
    await fx.service.control.fail('POST /time/start', { mode: 'delay', delayMs: 400 });
    const starting = c.toggleTimer();
    const sleptAt = world.clock.now();
    world.shell.emit('system_sleep', { sleeping: true });
    world.clock.jump(1_800_000);
    world.shell.emit('system_sleep', { sleeping: false, slept_seconds: 1_800 });
    await starting;
    await c.whenIdle();
    const s = c.getState();
    expect(s.isTracking).toBe(false);
    expect(world.native.commands('sleep_ready')).toHaveLength(1);
    expect(s.sleepPause).toEqual({ fromMs: sleptAt, toMs: sleptAt + 1_800_000 });
    const [stop] = await requests('POST', '/time/stop');
    expect(stop, 'the session was stopped').toBeDefined();
    const held = ((await fx.service.control.state()).entries as Array<{ running: boolean }>)[0]!;
    expect(held.running).toBe(false);

    // A later session and a sleep while idle: no line of the earlier sleep comes back.
    await c.toggleTimer();
    await world.clock.advance(3_000);
    await c.toggleTimer();
    await c.whenIdle();
    expect(c.getState().sleepPause).toBeNull();
    world.shell.emit('system_sleep', { sleeping: true });
    await c.whenIdle();
    world.clock.jump(60_000);
    world.shell.emit('system_sleep', { sleeping: false, slept_seconds: 60 });
    await c.whenIdle();
    expect(c.getState().sleepPause).toBeNull();
  });
});
