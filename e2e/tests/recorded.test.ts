// What the window shows is what the service holds, in the real application
// against a private substitute service: a Non-Billable session is recorded
// non-billable; a capture that fails inside the application uploads nothing
// (no drawn picture stands in for it) and the window says why; after a
// sign-out nothing of the first person is left on screen, and the next
// person's entry carries none of the first person's values.
//
// Captures fail for real: the screen source is forced to the desktop portal
// (KESTROVA_CAPTURE=portal) and there is no session bus to reach one.

import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { DEMO, REPO, driveWindow, launchApp, waitFor, type App, type RunningService, startService } from '../support';

const ARTIFACTS = join(REPO, 'build', 'test-artifacts');

let service: RunningService;
let app: App | undefined;

const { click, type, textOf, exists, waitForText, waitGone, useService, signIn } = driveWindow(() => app!);

beforeAll(async () => {
  service = await startService();
  app = await launchApp({
    env: { KESTROVA_CAPTURE: 'portal', DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/kestrova-no-bus' },
  });
  await useService(service.apiBase);
  await signIn(DEMO.accepted.email);
});

afterAll(async () => {
  await app?.close().catch(() => app?.kill());
  await service?.stop();
});

const posts = async (path: string) =>
  (await service.control.received()).filter((r) => r.method === 'POST' && r.path === '/api/v1' + path);

/** The account's entries as the service holds them: the running one, and the finished ones newest first. */
async function heldFor(email: string) {
  const { headers } = await service.login(email);
  const get = async (path: string) => ((await (await fetch(service.apiBase + path, { headers })).json()) as { data: any }).data;
  return { active: await get('/time/active'), entries: (await get('/time/entries?limit=10')).entries as Record<string, unknown>[] };
}

/** Start, wait until the timer shows `seconds`, stop, and wait until the stop reached the service. */
async function trackFor(seconds: number): Promise<void> {
  const stopsBefore = (await posts('/time/stop')).length;
  await click('start-stop');
  await waitForText('status-label', 'Active Work Session');
  await waitForText('time-text', new RegExp(`^00:00:0[${seconds}-9]$`));
  await click('start-stop');
  await waitForText('status-label', 'Ready to Track');
  await waitFor('the stop at the service', async () => (await posts('/time/stop')).length > stopsBefore);
}

describe('what the window shows is what is recorded', () => {
  it('a Non-Billable session whose captures fail: one stopped non-billable entry and no screenshot', async () => {
    await click('billable');
    await waitForText('billable', 'Non-Billable');
    await service.control.clear();
    await click('start-stop');
    await waitForText('status-label', 'Active Work Session');
    // The forced first capture (1.5 s after the start) fails: the window says why, once.
    const notice = await waitForText('capture-notice', /^Screenshots could not be taken: \S/);
    expect(notice).toMatch(/portal|session bus/i);
    await click('snapshot');
    await waitForText('time-text', /^00:00:0[3-9]$/);
    expect(await exists('preview')).toBe(false);
    await click('start-stop');
    await waitForText('status-label', 'Ready to Track');
    await waitFor('the stop at the service', async () => (await posts('/time/stop')).length > 0);

    const [start] = await posts('/time/start');
    expect(start!.body).toMatchObject({ isBillable: false });
    // Nothing was uploaded in place of the failed captures.
    expect(await posts('/screenshots')).toEqual([]);
    const held = await heldFor(DEMO.accepted.email);
    expect(held.active).toBeNull();
    expect(held.entries).toHaveLength(1);
    expect(held.entries[0]).toMatchObject({ isBillable: false, status: 'COMPLETED' });
    // The day list's row says the same: no billable mark.
    await waitFor('the day row', () => exists('day-entry'));
    expect(await textOf('day-entry')).not.toContain('Billable');
    expect(app!.output()).toContain('[Native Tracker] Native capture error:');
  });

  it('after a sign-out nothing of the first person is on screen, and the next entry carries none of it', async () => {
    await type('notes', 'Salary bands for Q3');
    await click('preferences-button');
    await waitFor('the settings panel', () => exists('settings'));
    await click('logout');
    await waitFor('the sign-in form', () => exists('sign-in'));
    await app!.screenshot(join(ARTIFACTS, 'e2e-signed-out-after-use.png'));
    // Signed out, the main area is not built at all: nothing of the first
    // person is left in the page behind the form, and the header is neutral.
    const behind = await app!.evaluate(() => ({
      main: document.querySelector('main, [data-testid="notes"], [data-testid="day-entry"], [data-testid="preview"]') !== null,
      initials: document.querySelector('[data-testid="header-initials"]')?.textContent ?? null,
      text: document.body.innerText,
    }));
    expect(behind).toMatchObject({ main: false, initials: 'U' });
    expect(behind.text).not.toContain('Salary bands');
    expect(behind.text).not.toContain(DEMO.accepted.fullName);

    await signIn(DEMO.olderTerms.email);
    // This account accepted an earlier version of the terms: the prompt comes first.
    await waitFor('the terms prompt', () => exists('terms'));
    await click('terms-agree');
    await click('terms-collection');
    await click('terms-accept');
    await waitGone('terms');
    // The next person's window is built afresh, with the defaults.
    const fresh = await app!.evaluate(() => ({
      notes: (document.querySelector('[data-testid="notes"]') as HTMLInputElement | null)?.value ?? null,
      billable: document.querySelector('[data-testid="billable"]')?.textContent ?? null,
      app: document.querySelector('[data-testid="app-name"]')?.textContent ?? null,
      preview: document.querySelector('[data-testid="preview"]') !== null,
    }));
    // (The capture notice stays: it is the desktop's refusal, not the person's.)
    expect(fresh).toMatchObject({ notes: '', billable: 'Billable Work', app: 'Not tracking', preview: false });
    await trackFor(1);

    const next = await heldFor(DEMO.olderTerms.email);
    expect(next.active).toBeNull();
    expect(next.entries).toHaveLength(1);
    expect(next.entries[0]).toMatchObject({ isBillable: true, notes: 'Work Session Completed', status: 'COMPLETED' });
    // The first person's record is as it was.
    const first = await heldFor(DEMO.accepted.email);
    expect(first.entries).toHaveLength(1);
    expect(first.entries[0]).toMatchObject({ isBillable: false });
  });
});
