// The tracker ending while a session runs, in the real application against
// the substitute service and a stand-in logind on a private system bus:
// the window closed through the window manager, SIGTERM and SIGHUP as the
// session manager sends them, and logind's PrepareForShutdown. Each time the
// service finally holds one entry, stopped, about as long as the session ran
// (not the time the program took to end), and the process is gone within
// the 3 s it may wait. A stop that cannot be delivered on the way out is
// sent at the next start, which does not restore the entry. A page that does
// not answer holds the end no longer than 3 s. A SIGKILL still
// leaves the entry open for the next start to restore (session.test.ts).

import { readFileSync, readdirSync } from 'node:fs';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import {
  DEMO,
  closeWindow,
  driveWindow,
  isRunning,
  launchApp,
  makeProfile,
  sleep,
  startFakeLogind,
  startService,
  waitFor,
  type App,
  type FakeLogind,
  type Profile,
  type RunningService,
} from '../support';

interface ServiceEntry {
  id: string;
  notes: string;
  startTime: string;
  endTime: string | null;
  running: boolean;
}

let service: RunningService;
let logind: FakeLogind;
let app: App | undefined;

beforeAll(async () => {
  service = await startService();
  logind = await startFakeLogind();
});

// A test that fails midway must not leave its tracker running into the next.
afterEach(async () => {
  await app?.kill();
  app = undefined;
});

afterAll(async () => {
  logind?.stop();
  await service?.stop();
});

const { click, type, waitForText, useService, signIn } = driveWindow(() => app!);
const entries = async () => (await service.control.state()).entries as ServiceEntry[];
const posts = async (path: string) =>
  (await service.control.received()).filter((r) => r.method === 'POST' && r.path === '/api/v1' + path);

/** A signed-in window in `profile` (a new one unless given). */
async function openWindow(profile?: Profile): Promise<App> {
  app = await launchApp({ profile, env: { DBUS_SYSTEM_BUS_ADDRESS: logind.address } });
  if (!profile) await useService(service.apiBase);
  // Without a Secret Service the credential lives in memory only: sign in on every start.
  await signIn(DEMO.accepted.email);
  await waitForText('status-label', 'Ready to Track');
  return app;
}

/** Starts a session with its own notes; resolves with its id on the service. */
async function startTracking(notes: string): Promise<string> {
  await type('notes', notes);
  await click('start-stop');
  await waitForText('status-label', 'Active Work Session');
  const entry = await waitFor('the entry on the service', async () => (await entries()).find((e) => e.notes === notes && e.running));
  return entry.id;
}

/** Waits for the process to end; resolves with the milliseconds it took from `since`. */
async function ended(pid: number, since: number): Promise<number> {
  await waitFor('the tracker to end', () => !isRunning(pid), 10_000);
  return Date.now() - since;
}

/** The next record of this kind made at or after `since` (earlier tests leave theirs behind). */
async function nextSince(event: string, since: number) {
  for (;;) {
    const r = await logind.next(event);
    if (r.at! >= since) return r;
  }
}

/** Every process below pid. */
function descendants(pid: number): number[] {
  const out: number[] = [];
  for (const task of readdirSync(`/proc/${pid}/task`)) {
    const text = readFileSync(`/proc/${pid}/task/${task}/children`, 'utf8').trim();
    for (const child of text ? text.split(/\s+/).map(Number) : []) out.push(child, ...descendants(child));
  }
  return out;
}

const seconds = (e: ServiceEntry) => (Date.parse(e.endTime!) - Date.parse(e.startTime)) / 1000;

const ENDINGS: Array<{ name: string; end: (a: App) => Promise<void> | void }> = [
  { name: 'the window is closed', end: async (a) => closeWindow(a.display, (await a.mainWindow()).id) },
  { name: 'the session manager sends SIGTERM', end: (a) => void process.kill(a.pid, 'SIGTERM') },
  { name: 'the terminal hangs up (SIGHUP)', end: (a) => void process.kill(a.pid, 'SIGHUP') },
  {
    // systemd ends a login session by sending SIGTERM to every process of it at once: the web
    // view's own processes get it too.
    name: 'the login session ends (SIGTERM to every process)',
    end: (a) => {
      for (const pid of [a.pid, ...descendants(a.pid)]) process.kill(pid, 'SIGTERM');
    },
  },
  { name: 'logind announces a shutdown', end: () => logind.command('shutdown') },
];

describe('ending the tracker while a session runs', () => {
  it.each(ENDINGS)('stops the session first when $name', async ({ name, end }) => {
    const notes = `Ended when ${name}`;
    const a = await openWindow();
    const id = await startTracking(notes);
    await sleep(4_000);
    const endAt = Date.now();
    await end(a);
    const took = await ended(a.pid, endAt);
    // Within the 3 s the program waits for the page, and not at once only
    // because nothing was sent: the stop was on the service before.
    expect(took).toBeLessThan(3_800);
    const [stop] = (await posts('/time/stop')).filter((r) => (r.body as { timeEntryId?: string }).timeEntryId === id);
    expect(stop, 'the stop reached the service').toBeDefined();
    expect(Date.parse(stop!.at)).toBeLessThanOrEqual(endAt + took);

    const mine = (await entries()).filter((e) => e.notes === notes);
    expect(mine).toHaveLength(1);
    expect(mine[0]!.running).toBe(false);
    // About the 4 s the session ran: the start's round trip and the second
    // the stop may take, not the seconds after the end.
    expect(seconds(mine[0]!)).toBeGreaterThanOrEqual(3.5);
    expect(seconds(mine[0]!)).toBeLessThan(6.5);
    expect(a.output()).toContain('[Corvane OS] Ending the running work session before the tracker closes.');
    expect(a.output()).not.toContain('did not end its session in time');
    await a.kill();
  });

  it('holds a shutdown until the stop is on the service, and no longer than logind allows', async () => {
    const a = await openWindow();
    const id = await startTracking('Held the shutdown');
    await sleep(1_500);
    const asked = Date.now();
    logind.command('shutdown');
    const announced = (await nextSince('prepare_for_shutdown', asked)).at!;
    const released = await nextSince('released', asked);
    const down = await nextSince('shut_down', asked);
    expect(down.inhibitors_released).toBe(true);
    expect(released.at! - announced).toBeLessThan(3_800);
    const stop = (await posts('/time/stop')).find((r) => (r.body as { timeEntryId?: string }).timeEntryId === id);
    expect(stop).toBeDefined();
    expect(Date.parse(stop!.at)).toBeLessThanOrEqual(released.at!);
    await ended(a.pid, announced);
    await a.kill();
  });

  it('sends a stop it could not deliver on the way out at the next start, which restores nothing', async () => {
    const profile = makeProfile('closing');
    let a = await launchApp({ profile, env: { DBUS_SYSTEM_BUS_ADDRESS: logind.address } });
    app = a;
    await useService(service.apiBase);
    await signIn(DEMO.accepted.email);
    await waitForText('status-label', 'Ready to Track');
    const id = await startTracking('Stopped without a network');
    await sleep(2_000);
    await service.control.fail('POST /time/stop', { mode: 'drop', count: 1_000 });
    const closedAt = Date.now();
    closeWindow(a.display, (await a.mainWindow()).id);
    expect(await ended(a.pid, closedAt)).toBeLessThan(3_800);
    await a.kill();
    expect((await entries()).find((e) => e.id === id)?.running).toBe(true);

    await service.control.clearFaults();
    a = await openWindow(profile);
    await waitFor('the stop to reach the service', async () => (await entries()).find((e) => e.id === id)?.running === false, 20_000);
    // The entry the service still had open is not restored.
    await sleep(1_500);
    expect(await waitForText('status-label', 'Ready to Track')).toBe('Ready to Track');
    expect((await entries()).filter((e) => e.running)).toHaveLength(0);
    expect((await posts('/time/stop')).filter((r) => !r.fault && (r.body as { timeEntryId?: string }).timeEntryId === id)).toHaveLength(1);
    await a.close();
  });

  it('ends after 3 s when the page does not answer', async () => {
    const a = await openWindow();
    await startTracking('A page that hangs');
    // The page's thread is kept busy: it can neither stop the session nor answer.
    void a.driver.execute('const until = Date.now() + 8000; while (Date.now() < until) {}').catch(() => undefined);
    await sleep(300);
    const closedAt = Date.now();
    process.kill(a.pid, 'SIGTERM');
    const took = await ended(a.pid, closedAt);
    expect(took).toBeGreaterThanOrEqual(2_900);
    expect(took).toBeLessThan(4_500);
    expect(a.output()).toContain('[Corvane OS] The window did not end its session in time; closing anyway.');
    // Nothing was stopped: as after a crash, the next start restores the entry.
    app = await launchApp({ profile: a.profile, env: { DBUS_SYSTEM_BUS_ADDRESS: logind.address } });
    await signIn(DEMO.accepted.email);
    await waitForText('status-label', 'Active Work Session');
    await click('start-stop');
    await waitForText('status-label', 'Ready to Track');
  });

  it('ends at once when no session runs', async () => {
    const a = await openWindow();
    const closedAt = Date.now();
    process.kill(a.pid, 'SIGTERM');
    expect(await ended(a.pid, closedAt)).toBeLessThan(1_500);
    expect(a.output()).not.toContain('Ending the running work session');
    await a.kill();
  });
});
