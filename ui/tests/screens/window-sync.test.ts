// The header's sync badge in Chromium against the substitute service: the
// badge follows the statuses the offline queue publishes (after queueing and
// around a flush) and whether the service answered its last request, not the
// network state of the moment. The page's timers
// run on Playwright's clock, so the first capture (1.5 s after a start) and
// the ticks happen exactly when the test moves the clock; the network is cut
// with the browser's offline switch, which the window sees as the system's
// indication.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { DEMO, openSignedIn, saveArtifact, startRig, text, waitForText, type Rig } from './harness';

let rig: Rig;

beforeAll(async () => {
  rig = await startRig();
  await rig.service.control.reset();
});

afterAll(async () => {
  await rig?.stop();
});

const badge = (page: Page) => page.locator('[data-testid="sync-badge"]');

async function waitForNoBadge(page: Page): Promise<void> {
  await page.waitForSelector('[data-testid="sync-badge"]', { state: 'detached', timeout: 15_000 });
}

describe('sync badge', () => {
  it('shows "N queued", "Offline (N)" while the service does not answer, "Syncing...", and nothing once flushed', async () => {
    const { context, page } = await openSignedIn(rig, DEMO.accepted.email, { clock: true });
    await page.clock.pauseAt(Date.now() + 100);
    expect(await badge(page).count()).toBe(0);

    // The service answers but does not store one upload (503): it is queued and the badge turns green.
    await rig.service.control.fail('POST /screenshots', { mode: 'error', status: 503, body: { success: false }, count: 1 });
    await page.click('[data-testid="start-stop"]');
    await waitForText(page, 'status-label', 'Active Work Session');
    await page.clock.runFor(1600);
    await waitForText(page, 'sync-badge', '1 queued');
    expect(await badge(page).getAttribute('title')).toBe('1 records buffered locally');

    // An upload without any answer: the service cannot be reached although the system
    // reports a connection, so the header says Offline.
    await rig.service.control.fail('POST /screenshots', { mode: 'drop', count: 3 });
    await page.click('[data-testid="snapshot"]');
    await waitForText(page, 'sync-badge', 'Offline (2)');
    expect(await page.evaluate(() => navigator.onLine)).toBe(true);

    // The stop is answered (the Offline state goes) and starts a flush; a slow reply keeps it visible.
    await rig.service.control.clearFaults();
    await rig.service.control.fail('POST /screenshots', { mode: 'delay', delayMs: 1500 });
    await page.click('[data-testid="start-stop"]');
    await waitForText(page, 'sync-badge', 'Syncing...');
    // A stop with the notes left empty adds a row with the stop's default notes.
    await page.waitForSelector('[data-testid="day-entry"]');
    expect(await page.locator('[data-testid="day-entry"] div div').first().textContent()).toBe('Work Session Completed');
    expect(await badge(page).getAttribute('title')).toBe('Syncing offline proof-of-work records to cloud backend...');
    await waitForNoBadge(page);

    // Offline: cutting the network alone changes nothing on the badge.
    await context.setOffline(true);
    await page.waitForFunction(() => !navigator.onLine);
    expect(await badge(page).count()).toBe(0);

    // A session without the service: its first capture, a snapshot and its stop are queued.
    await page.fill('[data-testid="notes"]', '');
    await page.click('[data-testid="start-stop"]');
    await waitForText(page, 'status-label', 'Active Work Session');
    await page.clock.runFor(1600);
    await waitForText(page, 'sync-badge', 'Offline (1)');
    expect(await badge(page).getAttribute('title')).toBe(
      'Working in Offline Mode. Proof-of-work records are safely stored locally and will auto-sync on reconnect.',
    );
    await page.click('[data-testid="snapshot"]');
    await waitForText(page, 'sync-badge', 'Offline (2)');
    await page.click('[data-testid="start-stop"]');
    await waitForText(page, 'status-label', 'Ready to Track');
    await waitForText(page, 'sync-badge', 'Offline (3)');
    await saveArtifact(page, 'offline-queue');

    // Back online: the went-online notification flushes the queue; the badge goes.
    await rig.service.control.clear();
    await context.setOffline(false);
    await waitForNoBadge(page);
    const received = await rig.service.control.received();
    const manual = received.filter((r) => r.method === 'POST' && r.path.endsWith('/time/manual'));
    expect(manual).toHaveLength(1);
    expect((manual[0]!.body as { notes?: string }).notes).toBe('Work Session Completed');
    const shots = received.filter((r) => r.method === 'POST' && r.path.endsWith('/screenshots'));
    expect(shots).toHaveLength(2);
    // The screenshots went under the service's id for the queued session, not the temporary one.
    for (const shot of shots) {
      expect(String((shot.body as { timeEntryId?: string }).timeEntryId)).not.toMatch(/^offline_session_/);
    }
    expect(await text(page, 'time-text')).toBe('00:00:00');
    await context.close();
  });
});
