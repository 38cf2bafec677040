// The program ending while a session runs, as the window handles the native
// side's app_closing (window closed, the desktop session ending, a
// shutdown): over the real ApiClient, stop outbox and offline queue against
// the substitute service; only the native side and its events are played
// (support/sessionHarness). Asserts on what the service finally holds.
import { describe, expect, it } from 'vitest';
import { CLOSE_SEND_MS } from '../../src/window/trackingSession';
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
  c.setNotes('Release notes');
  await c.toggleTimer();
  expect(c.getState().isTracking).toBe(true);
  await w.clock.advance(42_000);
  return c;
}

describe('app_closing', () => {
  it('stops the running session, has the service hold the stop, then answers close_ready', async () => {
    world = await makeWorld(fx.service.apiBase);
    const c = await tracking(world);
    const id = String(c.getState().activeEntryId);
    const closedAt = world.clock.now();
    world.shell.emit('app_closing', null);
    await c.whenIdle();
    expect(world.native.commands('close_ready')).toHaveLength(1);
    const stops = await requests('POST', '/time/stop');
    expect(stops.map((r) => r.body)).toEqual([expect.objectContaining({ timeEntryId: id, notes: 'Release notes' })]);
    expect((await entry(id))?.endTime).not.toBeNull();
    const s = c.getState();
    expect(s.isTracking).toBe(false);
    expect(s.pendingStopCount).toBe(0);
    expect(s.entries[0]).toMatchObject({ durationSeconds: 42, endTime: new Date(closedAt).toISOString() });
    // A close is not a sleep: no paused line and nothing to resume.
    expect(s.sleepPause).toBeNull();
    expect(world.native.commands('sleep_ready')).toHaveLength(0);
  });

  it('answers once the stop has failed; the next start sends the stop instead of restoring the entry', async () => {
    world = await makeWorld(fx.service.apiBase);
    let c = await tracking(world);
    const id = String(c.getState().activeEntryId);
    await fx.service.control.fail('POST /time/stop', { mode: 'drop', count: 1_000 });
    world.shell.emit('app_closing', null);
    await c.whenIdle();
    expect(world.native.commands('close_ready')).toHaveLength(1);
    expect(c.getState().isTracking).toBe(false);
    expect(world.records.list('stops')).toMatchObject([{ timeEntryId: id }]);
    expect((await entry(id))?.running).toBe(true);

    // The process ends here. At the next start the service still has the
    // entry open; the stored stop is sent instead of the entry restored.
    c.dispose();
    await fx.service.control.clearFaults();
    c = await fx.open(world);
    expect(c.getState().isTracking).toBe(false);
    expect(world.native.commands('start_timer')).toHaveLength(1);
    expect((await entry(id))?.endTime).not.toBeNull();
    expect(world.records.list('stops')).toEqual([]);
  });

  it('does not wait longer than its limit for a stop that hangs', async () => {
    world = await makeWorld(fx.service.apiBase, { timeoutMs: 60_000 });
    const c = await tracking(world);
    let answered = -1;
    const asked = world.clock.now();
    const invoke = world.native.invoke.bind(world.native);
    world.native.invoke = async (command, args) => {
      if (command === 'close_ready') answered = world.clock.now() - asked;
      return invoke(command, args);
    };
    await fx.service.control.fail('POST /time/stop', { mode: 'delay', delayMs: 1_500, count: 1 });
    world.shell.emit('app_closing', null);
    // The stop is on the wire (real time); the page's clock moves on.
    await new Promise((r) => setTimeout(r, 300));
    await world.clock.advance(CLOSE_SEND_MS);
    expect(answered).toBe(CLOSE_SEND_MS);
    await c.whenIdle();
  });

  it('an offline session is queued and sent like at any stop', async () => {
    world = await makeWorld(fx.service.apiBase);
    await fx.service.control.fail('POST /time/start', { mode: 'drop', count: 1 });
    await fx.service.control.fail('GET /time/active', { mode: 'drop', count: 1 });
    const c = await tracking(world);
    expect(c.getState().isOfflineSession).toBe(true);
    world.shell.emit('app_closing', null);
    await c.whenIdle();
    expect(world.native.commands('close_ready')).toHaveLength(1);
    const manual = await requests('POST', '/time/manual');
    expect(manual).toHaveLength(1);
    const body = manual[0]!.body as { startTime: string; endTime: string; notes: string };
    expect(Date.parse(body.endTime) - Date.parse(body.startTime)).toBe(42_000);
    expect(body.notes).toBe('Release notes');
  });

  it('with no session answers at once and sends nothing', async () => {
    world = await makeWorld(fx.service.apiBase);
    const c = await fx.open(world);
    world.shell.emit('app_closing', null);
    await c.whenIdle();
    expect(world.native.commands('close_ready')).toHaveLength(1);
    expect(world.native.commands('stop_timer')).toHaveLength(0);
    expect(await requests('POST', '/time/stop')).toHaveLength(0);
  });

  it('during a start waits for it and then stops the session it opened', async () => {
    world = await makeWorld(fx.service.apiBase);
    const c = await fx.open(world);
    await fx.service.control.fail('POST /time/start', { mode: 'delay', delayMs: 1_000, count: 1 });
    const started = c.toggleTimer();
    world.shell.emit('app_closing', null);
    await started;
    await c.whenIdle();
    const [start] = await requests('POST', '/time/start');
    expect(start).toBeDefined();
    const open = ((await fx.service.control.state()).entries as Array<{ running: boolean }>).filter((e) => e.running);
    expect(open).toHaveLength(0);
    expect(await requests('POST', '/time/stop')).toHaveLength(1);
    expect(world.native.commands('close_ready')).toHaveLength(1);
  });
});
