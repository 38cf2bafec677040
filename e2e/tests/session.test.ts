// A work session end to end: the real application under Xvfb, driven through
// WebKitWebDriver and the window's own controls, against a private
// substitute service. Sign in, accept the terms, pick a project, start; the
// forced capture, the first activity sample and the first heartbeat arrive
// on their schedule; stop; every field the service received is checked.
// Then a session while the service drops connections is queued and flushed
// under the service's new id once the service answers again; and a restart
// after a kill, with the entry left open on the service, restores it,
// counting.
//
// The build's API base is the demo service's; the test points the window at
// its own service the way a previous run would have: "api_server_url" in
// the web view's storage, then a reload of the page.

import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import {
  DEMO,
  REPO,
  appBinary,
  driveWindow,
  launchApp,
  makeProfile,
  sleep,
  startService,
  waitFor,
  type App,
  type Profile,
  type RunningService,
} from '../support';

const ARTIFACTS = join(REPO, 'build', 'test-artifacts');

let service: RunningService;
let app: App | undefined;
let profile: Profile | undefined;

beforeAll(async () => {
  service = await startService();
  mkdirSync(ARTIFACTS, { recursive: true });
});

afterAll(async () => {
  await app?.close().catch(() => app?.kill());
  await service?.stop();
});

beforeEach(async () => {
  await service.control.clearFaults();
});

/**
 * A profile in which the tracker is an installed application: its desktop
 * entry names it "Kestrova", which is how the probe reports the tracker's own
 * window in front (a name in no activity list, so it is sampled as NEUTRAL).
 */
function installedProfile(): Profile {
  const p = makeProfile('session');
  mkdirSync(join(p.dataHome, 'applications'), { recursive: true });
  writeFileSync(
    join(p.dataHome, 'applications', 'kestrova-tracker.desktop'),
    `[Desktop Entry]\nType=Application\nName=Kestrova\nExec=${appBinary()}\n`,
  );
  return p;
}

// ---- the window through WebDriver ----

const { click, type, textOf, exists, waitForText, waitGone, useService, signIn } = driveWindow(() => app!);

async function chooseProject(name: string): Promise<void> {
  await click('picker-button');
  await waitFor('the project list', () => exists('picker-list'));
  const index = await app!.evaluate(
    (n: string) =>
      Array.from(document.querySelectorAll('[data-testid="picker-project"] > button')).findIndex(
        (row) => row.querySelector('span > span')?.textContent === n,
      ),
    name,
  );
  if (index < 0) throw new Error(`no project ${name} in the picker`);
  const rows = await app!.driver.findElements('[data-testid="picker-project"] > button');
  await app!.driver.click(rows[index]!);
  await waitForText('picker-line1', name);
}

// ---- what the service received ----

const received = () => service.control.received();
const posts = async (path: string) => (await received()).filter((r) => r.method === 'POST' && r.path === '/api/v1' + path);
const ms = (iso: string) => Date.parse(iso);
const seconds = (hms: string) => hms.split(':').reduce((acc, part) => acc * 60 + Number(part), 0);

describe('a work session in the real application', () => {
  it('signs in, accepts the terms, tracks on schedule and stops; the service has every field', async () => {
    profile = installedProfile();
    app = await launchApp({ profile });
    await useService(service.apiBase);

    await signIn(DEMO.noTerms.email);
    // The user has never accepted: the prompt comes at once.
    await waitFor('the terms prompt', () => exists('terms'));
    await click('terms-agree');
    await click('terms-collection');
    await click('terms-accept');
    await waitGone('terms');
    expect(await posts('/auth/accept-terms')).toHaveLength(1);

    await chooseProject('Mobile App QA');
    await type('notes', 'Regression pass');
    await service.control.clear();
    await click('start-stop');
    await waitForText('status-label', 'Active Work Session');
    // Wait past the first heartbeat (10 s after the start).
    await waitFor('the first heartbeat', async () => (await posts('/time/heartbeat')).length > 0, 20_000);
    await app.screenshot(join(ARTIFACTS, 'e2e-tracking.png'));
    await click('start-stop');
    await waitForText('status-label', 'Ready to Track');
    await waitFor('the stop', async () => (await posts('/time/stop')).length > 0);

    const [start] = await posts('/time/start');
    const startBody = start!.body as Record<string, unknown>;
    expect(startBody).toMatchObject({ projectId: DEMO.projects.mobileAppQa, notes: 'Regression pass' });
    const t0 = ms(start!.at);

    // The forced first capture, about 1.5 s after the start.
    const shots = await posts('/screenshots');
    expect(shots.length).toBeGreaterThanOrEqual(1);
    const shot = shots[0]!.body as Record<string, unknown>;
    const entryId = String(shot.timeEntryId);
    expect(entryId).not.toMatch(/^offline_session_/);
    expect(String(shot.storagePath)).toMatch(/^data:image\/jpeg;base64,[A-Za-z0-9+/]+=*$/);
    expect(shot).toMatchObject({ isBlurred: false });
    for (const k of ['activityScore', 'mouseEvents', 'keyboardEvents']) expect(typeof shot[k]).toBe('number');
    const shotDelay = ms(shots[0]!.at) - t0;
    expect(shotDelay).toBeGreaterThan(1_200);
    expect(shotDelay).toBeLessThan(4_000);

    // The first activity sample, about 5 s after the start.
    const [activity] = await posts('/activities');
    const sample = activity!.body as { timeEntryId: string; activities: Array<Record<string, unknown>> };
    expect(sample.timeEntryId).toBe(entryId);
    expect(sample.activities).toHaveLength(1);
    expect(Object.keys(sample.activities[0]!).sort()).toEqual(['appName', 'category', 'durationSeconds', 'windowTitle']);
    // The tracker's own window is in front.
    expect(sample.activities[0]).toMatchObject({ appName: 'Kestrova', durationSeconds: 5, category: 'NEUTRAL' });
    const sampleDelay = ms(activity!.at) - t0;
    console.log(`[session test] after the start reached the service: the capture at ${shotDelay} ms, the first sample at ${sampleDelay} ms`);
    expect(sampleDelay).toBeGreaterThan(4_500);
    expect(sampleDelay).toBeLessThan(7_500);

    // The first heartbeat, about 10 s after the start.
    const [beat] = await posts('/time/heartbeat');
    expect(beat!.body).toEqual({ timeEntryId: entryId });
    const beatDelay = ms(beat!.at) - t0;
    console.log(`[session test] the first heartbeat ${beatDelay} ms after the start reached the service`);
    expect(beatDelay).toBeGreaterThan(9_500);
    expect(beatDelay).toBeLessThan(12_500);

    const [stop] = await posts('/time/stop');
    expect(stop!.body).toEqual({ timeEntryId: entryId, notes: 'Regression pass' });
    // Every request after sign-in carried the credential and the organisation.
    for (const r of [start!, shots[0]!, activity!, beat!, stop!]) {
      expect(r.headers.authorization).toMatch(/^Bearer \S+/);
      expect(r.headers['x-organization-id']).toBe(DEMO.orgId);
    }
    // The stopped session is the newest row of the day list.
    await waitFor('the day entry', () => exists('day-entry'));
    expect(await textOf('day-entry')).toContain('Regression pass');
  });

  it('queues a session while the service drops connections and flushes it under the new id', async () => {
    expect(app, 'the first scenario leaves the application running').toBeDefined();
    // Every request of the session gets no answer until the switches are cleared.
    for (const route of ['POST /time/start', 'GET /time/active', 'POST /screenshots', 'POST /activities', 'POST /time/heartbeat', 'POST /time/manual']) {
      await service.control.fail(route, { mode: 'drop', count: 50 });
    }
    await click('start-stop');
    await waitForText('status-label', 'Active Work Session');
    // The forced capture and the first sample are queued: the header counts them.
    // The system still reports a connection, but the service does not answer,
    // so the header says Offline.
    const badge = await waitForText('sync-badge', /^Offline \(\d+\)$/, 15_000);
    await sleep(5_500);
    await click('start-stop');
    await waitForText('status-label', 'Ready to Track');
    const queued = await waitForText('sync-badge', /^Offline \((\d+)\)$/);
    const count = Number(/\d+/.exec(queued)![0]);
    expect(count).toBeGreaterThanOrEqual(3); // the session, its capture and at least one sample
    expect(Number(/\d+/.exec(badge)![0])).toBeLessThan(count);
    await app!.screenshot(join(ARTIFACTS, 'e2e-queued.png'));

    // The service answers again: the 15 s retry flushes the queue.
    await service.control.clearFaults();
    await service.control.clear();
    await waitGone('sync-badge', 40_000);
    const [manual] = await posts('/time/manual');
    expect(manual, 'the queued session was sent').toBeDefined();
    const session = manual!.body as Record<string, unknown>;
    expect(session).toMatchObject({ projectId: DEMO.projects.mobileAppQa, notes: 'Regression pass', isBillable: true });
    expect(ms(String(session.endTime))).toBeGreaterThan(ms(String(session.startTime)));

    const state = (await service.control.state()) as { entries?: Array<{ id: string; source?: string }> };
    const shots = await posts('/screenshots');
    const batches = await posts('/activities');
    expect(shots.length).toBeGreaterThanOrEqual(1);
    expect(batches.length).toBeGreaterThanOrEqual(1);
    const ids = new Set([...shots, ...batches].map((r) => String((r.body as { timeEntryId: string }).timeEntryId)));
    // All of them went under one id: the service's id of the manual entry.
    expect(ids.size).toBe(1);
    const [newId] = [...ids];
    expect(newId).not.toMatch(/^offline_session_/);
    if (state.entries) expect(state.entries.map((e) => e.id)).toContain(newId);
  });

  it('restores an entry left open on the service after a restart, counting', async () => {
    expect(app).toBeDefined();
    await click('start-stop');
    await waitForText('status-label', 'Active Work Session');
    await waitFor('the start to reach the service', async () => (await posts('/time/start')).length > 0);
    // A killed tracker sends nothing on the way out (a closed one stops
    // its session first: closing.test.ts).
    await service.control.clear();
    await app!.kill();
    expect(await posts('/time/stop')).toHaveLength(0);
    await sleep(2_000);

    app = await launchApp({ profile });
    await waitFor('the window', () => exists('header'), 20_000);
    // Without a Secret Service the credential lived in memory only: sign in again.
    if (await exists('sign-in')) await signIn(DEMO.noTerms.email);
    await waitForText('status-label', 'Active Work Session');
    // The restored time counts from the service's start, which lies before the restart.
    const first = seconds(await waitForText('time-text', /^\d{2,}:\d{2}:\d{2}$/));
    expect(first).toBeGreaterThanOrEqual(2);
    await sleep(2_000);
    expect(seconds((await textOf('time-text'))!)).toBeGreaterThan(first);
    expect(await textOf('picker-line1')).toBe('Mobile App QA');
  });
});
