// Two accounts on one profile, in the real application against the
// substitute service, asserting on what the service finally holds: every
// session once, under the account that worked it, closed.
//
//   1. A signs out while tracking: the session is stopped first (one entry,
//      stopped, as long as it ran) and B finds no running session.
//   2. B's offline session is being flushed, its manual entry stored but the
//      reply slower than the 10 s sign-out waits: the window asks, B signs
//      out anyway, A signs in. Nothing of B's goes out as A; B's next
//      sign-in finds the entry (no second one) and sends its sample and
//      capture under it.
//   3. A's stop cannot be delivered when A signs out and B signs in: it
//      waits for A and closes A's entry at A's next sign-in.

import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { DEMO, driveWindow, launchApp, sleep, startService, waitFor, type App, type RunningService } from '../support';

let service: RunningService;
let app: App;

beforeAll(async () => {
  service = await startService();
  app = await launchApp();
  await useService(service.apiBase);
});

afterAll(async () => {
  await app?.close().catch(() => app?.kill());
  await service?.stop();
});

const { click, type, exists, textOf, waitForText, useService, signIn } = driveWindow(() => app);

const A = DEMO.accepted;
const B = DEMO.otherOrg;

interface HeldEntry {
  user: string;
  notes: string;
  source: string;
  running: boolean;
  durationSeconds: number;
  activityCount: number;
  screenshotCount: number;
}

const held = async () => ((await service.control.state()) as { entries: HeldEntry[] }).entries;
const received = async (method: string, path: string) =>
  (await service.control.received()).filter((r) => r.method === method && r.path.split('?')[0] === '/api/v1' + path);

async function signedIn(email: string): Promise<void> {
  await signIn(email);
  await waitForText('picker-line1', /^(?!Select a Project)/);
}

async function start(notes: string): Promise<void> {
  // End, a backspace for each character the field holds, then the notes.
  const held = await app.evaluate(() => (document.querySelector('[data-testid="notes"]') as HTMLInputElement).value.length);
  await type('notes', '\uE010' + '\uE003'.repeat(held) + notes);
  await waitFor('the notes', async () => (await app.evaluate(() => (document.querySelector('[data-testid="notes"]') as HTMLInputElement).value)) === notes, 5_000);
  await click('start-stop');
  await waitForText('status-label', 'Active Work Session');
}

async function stop(): Promise<void> {
  await waitFor('the start/stop button to take a press', async () => !(await exists('start-stop-busy')));
  await click('start-stop');
  await waitForText('status-label', 'Ready to Track');
}

/** "Log Out"; answers "Sign out" when the panel asks. Resolves once the sign-in form shows. */
async function signOut(expectQuestion: boolean): Promise<void> {
  await click('preferences-button');
  await waitFor('the settings panel', () => exists('logout'));
  await click('logout');
  if (expectQuestion) {
    await waitFor('the question', () => exists('sign-out-question'), 20_000);
    await click('sign-out-confirm');
  }
  await waitFor('the sign-in form', () => exists('sign-in'), 20_000);
}

describe('two accounts on one profile', () => {
  it('keeps every record once, under its own account, across sign-outs and switches', async () => {
    // 1. Sign-out while tracking.
    await signedIn(A.email);
    await start('A tracking at sign-out');
    const began = Date.now();
    await sleep(7_000);
    await signOut(false);
    const worked = (Date.now() - began) / 1000;
    const [first] = (await held()).filter((e) => e.notes === 'A tracking at sign-out');
    expect(first).toMatchObject({ user: A.fullName, running: false, activityCount: 1 });
    expect(first!.durationSeconds).toBeGreaterThanOrEqual(6);
    expect(first!.durationSeconds).toBeLessThanOrEqual(worked + 1);
    await signedIn(B.email);
    expect(await textOf('status-label')).toBe('Ready to Track');

    // 2. B's offline session, its flush slower than the sign-out waits.
    for (const route of ['POST /time/start', 'POST /time/manual', 'POST /activities', 'POST /screenshots']) {
      await service.control.fail(route, { mode: 'drop', count: 1_000 });
    }
    await start('B offline');
    await sleep(6_500);
    await stop();
    await service.control.clearFaults();
    await service.control.fail('POST /time/manual', { mode: 'stored-delay', delayMs: 14_000 });
    await waitFor('the flush of B\'s session', async () => (await received('POST', '/time/manual')).length > 0, 30_000);
    await signOut(true);
    await signedIn(A.email);

    // 3. A's stop that cannot be delivered, across a switch.
    await start('A stop pending');
    await sleep(2_000);
    await service.control.fail('POST /time/stop', { mode: 'drop', count: 1_000 });
    await stop();
    await signOut(true);
    await signedIn(B.email);
    // B's next sign-in reconciles B's session: found, not sent again; its sample and capture follow.
    await waitFor('B\'s records', async () => !(await exists('sync-badge')), 60_000);
    await service.control.clearFaults();
    await signOut(false);
    await signedIn(A.email);
    await waitFor('A\'s stop', async () => (await held()).every((e) => !e.running), 30_000);

    const entries = (await held()).map((e) => [e.user, e.notes, e.running, e.activityCount, e.screenshotCount]);
    expect(entries.sort()).toEqual(
      [
        [A.fullName, 'A tracking at sign-out', false, 1, 1],
        [B.fullName, 'B offline', false, 1, 1],
        [A.fullName, 'A stop pending', false, 0, 1],
      ].sort(),
    );
  }, 240_000);
});
