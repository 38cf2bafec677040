// The tracker killed (SIGKILL) at seeded random moments, in the real
// application, one launch per kill, all in one profile; then the network is
// restored and what the tracker produced is compared with what the service
// finally holds.
//
//   1. Offline sessions: every upload to the service is dropped; a session
//      with its own notes runs for a random 3 to 19 s and the tracker is
//      killed. Now and then an online session is stopped instead, with the
//      stop's reply lost (the service stores it), and the tracker is killed
//      within 1.5 s of the press; the queued records stay unsent meanwhile
//      (manual entries, samples and screenshots are still dropped).
//   2. Flushes: the service answers again, slowly (each upload held 300 ms);
//      each launch signs in, which starts the flush of records never sent
//      before, and is killed 0.2 to 3 s later.
//   3. A last launch lets the queue drain.
//
// Rules checked: a session that ran 10 s or more before its kill is on the
// service exactly once (younger ones at most once); the records the
// schedule made before the kill are there (a sample every 5 s, the first
// capture at 1.5 s), each at most once more than made: a kill repeats at most
// the one record on the wire (a batch holds all of a short session's
// samples), so over the run no more records are repeated than there were
// flush kills; every stopped entry exists once and is closed; nothing is
// left running and nothing is left in the queue.
//
// KESTROVA_KILL_SEED picks another seed (the seed is printed).

import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { DEMO, appBinary, driveWindow, launchApp, makeProfile, sleep, startService, waitFor, type App, type Profile, type RunningService } from '../support';

const SEED = Number(process.env.KESTROVA_KILL_SEED ?? 20261222);
const OFFLINE_KILLS = 10;
const STOP_KILLS = 2;
const FLUSH_KILLS = 10;

/** mulberry32: a small seeded generator, uniform in [0, 1). */
function seeded(seed: number): () => number {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const UPLOADS = ['POST /time/start', 'POST /time/manual', 'POST /activities', 'POST /screenshots', 'POST /time/heartbeat', 'POST /time/stop'];

interface Made {
  notes: string;
  kind: 'offline' | 'stopped';
  /** Seconds the session had run when the tracker was killed (offline) or stopped. */
  ranSeconds: number;
  /** Seconds from the session's start to the kill. */
  ageAtKill: number;
}

let service: RunningService;
let app: App | undefined;
let profile: Profile;
const random = seeded(SEED);
const between = (lo: number, hi: number) => lo + random() * (hi - lo);

beforeAll(async () => {
  service = await startService();
  profile = makeProfile('kill');
  // Installed under the name "Kestrova", the tracker's own window in front is
  // sampled (as NEUTRAL) instead of being ignored, so every session makes samples.
  mkdirSync(join(profile.dataHome, 'applications'), { recursive: true });
  writeFileSync(
    join(profile.dataHome, 'applications', 'kestrova-tracker.desktop'),
    `[Desktop Entry]\nType=Application\nName=Kestrova\nExec=${appBinary()}\n`,
  );
  console.log('[kill test] seed ' + SEED);
});

afterAll(async () => {
  await app?.kill();
  await service?.stop();
});

const { click, type, exists, waitForText, useService, signIn, textOf } = driveWindow(() => app!);

async function dropUploads(): Promise<void> {
  await service.control.clearFaults();
  for (const route of UPLOADS) await service.control.fail(route, { mode: 'drop', count: 10_000 });
}

/** A launch in the shared profile, signed in; a session restored from the service is stopped first. */
async function launchSignedIn(first = false): Promise<void> {
  app = await launchApp({ profile });
  if (first) await useService(service.apiBase);
  await waitFor('the window', () => exists('header'), 20_000);
  // Without a Secret Service the credential lives in memory only: every launch signs in
  // (the form comes once the start-up has looked for a token).
  const ready = async () => (await exists('sign-in')) || (await textOf('picker-line1')) === 'Website Redesign';
  await waitFor('the sign-in form or the loaded window', ready, 20_000);
  if (await exists('sign-in')) await signIn(DEMO.accepted.email);
  // The bootstrap has loaded the projects and selected the first one.
  await waitForText('picker-line1', 'Website Redesign', 20_000);
  if ((await textOf('status-label')) === 'Active Work Session') {
    await pressStartStop();
    await waitForText('status-label', 'Ready to Track');
  }
}

/**
 * Presses start/stop once the window takes a press: while a start or stop
 * flow runs (its spinner shows) a press does nothing, as for a user.
 */
async function pressStartStop(): Promise<void> {
  await waitFor('the start/stop button to take a press', async () => !(await exists('start-stop-busy')), 20_000);
  await click('start-stop');
}

async function kill(): Promise<void> {
  await app!.kill();
  app = undefined;
}

describe('killed at random moments', () => {
  it(`loses nothing older than 10 s and duplicates no session or stop (${OFFLINE_KILLS + STOP_KILLS + FLUSH_KILLS} kills)`, async () => {
    const made: Made[] = [];
    await dropUploads();
    await launchSignedIn(true);
    const stopAt = new Set<number>();
    while (stopAt.size < STOP_KILLS) stopAt.add(1 + Math.floor(random() * (OFFLINE_KILLS - 1)));

    // 1. Offline sessions and lost stop replies.
    for (let k = 0; k < OFFLINE_KILLS + STOP_KILLS; k++) {
      if (k > 0) await launchSignedIn();
      const notes = `kill-${SEED}-${k}`;
      await type('notes', notes);
      // The field holds exactly what was typed before the session starts with it.
      await waitFor(
        'the notes',
        async () => (await app!.evaluate(() => (document.querySelector('[data-testid="notes"]') as HTMLInputElement | null)?.value ?? null)) === notes,
        5_000,
      );
      if (stopAt.has(k)) {
        // An online session whose stop is stored by the service, its reply lost.
        // The queue is not flushed meanwhile: the flush phase sends it first.
        await service.control.clearFaults();
        for (const route of ['POST /time/manual', 'POST /activities', 'POST /screenshots']) {
          await service.control.fail(route, { mode: 'drop', count: 10_000 });
        }
        await pressStartStop();
        await waitForText('status-label', 'Active Work Session');
        const started = Date.now();
        await sleep(between(2_000, 4_000));
        await service.control.fail('POST /time/stop', { mode: 'stored-drop' });
        await pressStartStop();
        const stopped = Date.now();
        await sleep(between(0, 1_500));
        await kill();
        made.push({ notes, kind: 'stopped', ranSeconds: (stopped - started) / 1000, ageAtKill: (Date.now() - started) / 1000 });
        await dropUploads();
        continue;
      }
      await pressStartStop();
      await waitForText('status-label', 'Active Work Session');
      const started = Date.now();
      const runMs = between(3_000, 19_000);
      await sleep(runMs);
      await kill();
      const age = (Date.now() - started) / 1000;
      made.push({ notes, kind: 'offline', ranSeconds: age, ageAtKill: age });
    }

    // 2. Flushes against a slow service, killed midway.
    await service.control.clearFaults();
    for (const route of ['POST /time/manual', 'POST /activities', 'POST /screenshots']) {
      await service.control.fail(route, { mode: 'delay', delayMs: 300, count: 10_000 });
    }
    for (let k = 0; k < FLUSH_KILLS; k++) {
      await launchSignedIn();
      await sleep(between(200, 3_000));
      await kill();
    }

    // 3. The service at full speed: the queue drains.
    await service.control.clearFaults();
    await launchSignedIn();
    await waitFor('the queue to drain', async () => !(await exists('sync-badge')), 90_000);

    const state = (await service.control.state()) as {
      counts: { running: number };
      entries: Array<{ notes: string; running: boolean; activityCount: number; screenshotCount: number }>;
    };
    expect(state.counts.running, 'no entry left running').toBe(0);
    const problems: string[] = [];
    // Records the service holds more than once: at most one per flush kill.
    let repeated = 0;
    for (const m of made) {
      const held = state.entries.filter((e) => e.notes === m.notes);
      if (m.kind === 'stopped' || m.ageAtKill >= 10) {
        if (held.length !== 1) problems.push(`${m.notes} (${m.kind}, ${m.ageAtKill.toFixed(1)} s): ${held.length} entries`);
      } else if (held.length > 1) {
        problems.push(`${m.notes} (${m.kind}, ${m.ageAtKill.toFixed(1)} s): ${held.length} entries`);
      }
      const entry = held[0];
      if (!entry || m.kind !== 'offline') continue;
      const activities = entry.activityCount;
      const screenshots = entry.screenshotCount;
      // Samples come at 5 s, 10 s, … of the session; each is stored as it is made, so all
      // of them must be there (a second of slack either side for the test's own timing).
      const mustSamples = Math.max(0, Math.floor((m.ranSeconds - 1) / 5));
      const madeSamples = Math.floor((m.ranSeconds + 1) / 5);
      // One copy more at most: the session's one batch sent twice.
      if (activities < mustSamples || activities > 2 * madeSamples) {
        problems.push(`${m.notes}: ${activities} samples for ${m.ranSeconds.toFixed(1)} s (made ${mustSamples}–${madeSamples})`);
      }
      if (activities > madeSamples) repeated++;
      if (m.ranSeconds >= 3 && screenshots < 1) problems.push(`${m.notes}: its first capture is missing`);
      if (screenshots > 2) problems.push(`${m.notes}: ${screenshots} captures for one made`);
      if (screenshots > 1) repeated += screenshots - 1;
    }
    if (repeated > FLUSH_KILLS) problems.push(`${repeated} records repeated over ${FLUSH_KILLS} flush kills`);
    console.log(
      '[kill test] ' +
        made
          .map((m) => {
            const e = state.entries.find((x) => x.notes === m.notes);
            return `${m.kind} ${m.ageAtKill.toFixed(1)}s → ${e ? `${e.activityCount} samples, ${e.screenshotCount} captures` : 'none'}`;
          })
          .join('; '),
    );
    expect(problems).toEqual([]);
    expect(await textOf('sync-badge')).toBeNull();
  }, 600_000);
});
