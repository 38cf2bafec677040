// A system sleep during a work session, through the real application, the
// substitute service and a stand-in logind on a private system bus: the
// delay inhibitor is held while tracking; when logind announces the sleep
// the service has stored the stop (slow at that moment) before the
// inhibitor goes and the window is Idle; after the wake one line says when the computer slept and "Resume"
// starts a new entry with the same project and task. With the network gone
// at the sleep the stop is delivered once it is back, exactly once. Without
// logind tracking works as before and the log says why the watch is off.

import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import {
  DEMO,
  REPO,
  driveWindow,
  launchApp,
  sleep,
  startFakeLogind,
  startService,
  waitFor,
  type App,
  type FakeLogind,
  type RunningService,
} from '../support';

const ARTIFACTS = join(REPO, 'build', 'test-artifacts');

let service: RunningService;
let logind: FakeLogind;
let app: App | undefined;

beforeAll(async () => {
  service = await startService();
  logind = await startFakeLogind();
  app = await launchApp({ env: { DBUS_SYSTEM_BUS_ADDRESS: logind.address } });
  await useService(service.apiBase);
  await signIn(DEMO.accepted.email);
});

afterAll(async () => {
  await app?.close().catch(() => app?.kill());
  logind?.stop();
  await service?.stop();
});

const { click, textOf, waitForText, waitGone, useService, signIn } = driveWindow(() => app!);
const posts = async (path: string) =>
  (await service.control.received()).filter((r) => r.method === 'POST' && r.path === '/api/v1' + path);
const entryOnService = async (id: string) =>
  ((await service.control.state()).entries as Array<{ id: string; endTime: string | null; project: string; task: string | null }>).find(
    (e) => e.id === id,
  );

/** "12:03" in the local time of this machine, as the window writes it. */
const hhmm = (ms: number) => {
  const d = new Date(ms);
  return `${String(d.getHours()).padStart(2, '0')}:${String(d.getMinutes()).padStart(2, '0')}`;
};

async function startTracking(): Promise<string> {
  const before = (await posts('/time/start')).length;
  await click('start-stop');
  await waitForText('status-label', 'Active Work Session');
  await waitFor('the start on the service', async () => (await posts('/time/start')).length > before);
  return String(((await service.control.state()).entries as Array<{ id: string; running: boolean }>).find((e) => e.running)!.id);
}

describe('a sleep during a work session', () => {
  it('ends the session before the system sleeps and offers to resume it after the wake', async () => {
    // The bootstrap selects the first project and its first task.
    const project = await waitForText('picker-line1', /^(?!Select a Project)/);
    const picked = { project, task: await textOf('picker-line2') };
    const id = await startTracking();
    const inhibit = await logind.next('inhibit');
    expect(inhibit).toMatchObject({ what: 'sleep:shutdown', who: 'Kestrova', why: 'Ending the running work session', mode: 'delay' });
    // Long enough for a row in the day list.
    await sleep(2_200);

    // The stop is slow at the moment of the sleep: the service stores it 1.2 s after it arrives.
    await service.control.fail('POST /time/stop', { mode: 'delay', delayMs: 1_200 });
    logind.command('sleep');
    const asleepAt = (await logind.next('prepare_for_sleep')).at!;
    const released = await logind.next('released');
    expect(released.id).toBe(inhibit.id);
    expect((await logind.next('asleep')).inhibitors_released).toBe(true);
    // The service held the stop before the system was let go: the entry's end,
    // written by the service when it stored the stop, comes before the release
    // (sleep_ready), not merely the stop's arrival.
    const [stop] = await posts('/time/stop');
    expect(stop, 'the stop reached the service').toBeDefined();
    const ended = (await entryOnService(id))?.endTime;
    expect(ended, 'the entry was stopped').toBeTruthy();
    expect(Date.parse(stop!.at)).toBeLessThanOrEqual(Date.parse(ended!));
    expect(Date.parse(ended!), 'stored before sleep_ready').toBeLessThanOrEqual(released.at!);
    expect(released.at! - Date.parse(stop!.at), 'the slow stop was waited for').toBeGreaterThanOrEqual(1_000);
    await waitForText('status-label', 'Ready to Track');
    // The local row shows the time up to the sleep, not marked late.
    await waitFor('the day entry', async () => (await textOf('day-entry')) !== null);
    expect(await textOf('day-entry')).not.toContain('ended after a sleep');

    logind.command('wake');
    const wokeAt = (await logind.next('prepare_for_sleep')).at!;
    const line = await waitForText('sleep-pause', /^Paused while the computer slept/);
    expect(line).toContain(`Paused while the computer slept (${hhmm(asleepAt)}–${hhmm(wokeAt)})`);
    mkdirSync(ARTIFACTS, { recursive: true });
    await app!.screenshot(join(ARTIFACTS, 'e2e-sleep-paused.png'));
    // Nothing restarted by itself.
    expect(await textOf('status-label')).toBe('Ready to Track');
    expect((await posts('/time/start')).length).toBe(1);

    await click('sleep-resume');
    await waitForText('status-label', 'Active Work Session');
    await waitGone('sleep-pause');
    const starts = await waitFor('the resumed start', async () => {
      const all = await posts('/time/start');
      return all.length === 2 ? all : false;
    });
    expect(starts[1]!.body).toEqual(starts[0]!.body);
    expect(await textOf('picker-line1')).toBe(picked.project);
    expect(await textOf('picker-line2')).toBe(picked.task);
    // A new session holds a new inhibitor.
    expect((await logind.next('inhibit')).mode).toBe('delay');
    await click('start-stop');
    await waitForText('status-label', 'Ready to Track');
    await logind.next('released');
  });

  it('delivers the stop once the network is back, exactly once, when the network is gone at the sleep', async () => {
    await service.control.clear();
    const id = await startTracking();
    await logind.next('inhibit');
    await service.control.fail('POST /time/stop', { mode: 'drop', count: 1000 });
    logind.command('sleep');
    // The stop cannot be delivered: the deadline lets the system sleep.
    await logind.next('released');
    await waitForText('status-label', 'Ready to Track');
    logind.command('wake');
    await waitForText('sleep-pause', /^Paused while the computer slept/);
    expect((await entryOnService(id))?.endTime).toBeNull();

    await service.control.clearFaults();
    await waitFor('the stop to reach the service', async () => (await entryOnService(id))?.endTime != null, 40_000);
    // Another round of retries sends nothing more.
    await new Promise((r) => setTimeout(r, 16_000));
    const delivered = (await posts('/time/stop')).filter((r) => !r.fault);
    expect(delivered).toHaveLength(1);
    expect(delivered[0]!.body).toMatchObject({ timeEntryId: id });
  });
});

describe('without logind', () => {
  it('tracks as before and says why the sleep watch is off', async () => {
    const bare = await startFakeLogind({ withoutLogind: true });
    const other = await launchApp({ env: { DBUS_SYSTEM_BUS_ADDRESS: bare.address } });
    try {
      const { click: press, waitForText: waitText, useService: use, signIn: sign } = driveWindow(() => other);
      await use(service.apiBase);
      await sign(DEMO.accepted.email);
      await press('start-stop');
      await waitText('status-label', 'Active Work Session');
      await waitFor('the log line', () => other.output().includes('[sleep] sleep watch off: org.freedesktop.login1 is not on the system bus'));
      await press('start-stop');
      await waitText('status-label', 'Ready to Track');
      expect(other.output().match(/\[sleep\] sleep watch off/g)).toHaveLength(1);
    } finally {
      await other.close().catch(() => other.kill());
      bare.stop();
    }
  });
});
