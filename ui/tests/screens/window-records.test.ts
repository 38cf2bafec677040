// What the window shows about the offline records beyond the badge, in
// Chromium against the substitute service: a store that refuses records (its
// IndexedDB writes fail like a full quota) is stated under the header and the
// line goes once records are stored again; records made under another
// account are counted in the settings panel while they wait for it.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { DEMO, openSignedIn, saveArtifact, signIn, startRig, text, waitForText, type Rig } from './harness';

let rig: Rig;

beforeAll(async () => {
  rig = await startRig();
  await rig.service.control.reset();
});

afterAll(async () => {
  await rig?.stop();
});

/** From now on every write to the record store fails with a QuotaExceededError (or works again). */
function refuseRecords(page: Page, refuse: boolean): Promise<void> {
  return page.evaluate((on) => {
    const w = window as unknown as { __refuseRecords?: boolean; __patched?: boolean };
    w.__refuseRecords = on;
    if (w.__patched) return;
    w.__patched = true;
    const put = IDBObjectStore.prototype.put;
    IDBObjectStore.prototype.put = function (this: IDBObjectStore, ...args: Parameters<typeof put>) {
      if (w.__refuseRecords && this.transaction.db.name === 'kestrova-records') {
        throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
      }
      return put.apply(this, args);
    };
  }, refuse);
}

describe('offline records in the window', () => {
  it('a refused record is stated under the header until records are stored again', async () => {
    const { context, page } = await openSignedIn(rig, DEMO.accepted.email, { clock: true });
    await page.clock.pauseAt(Date.now() + 100);
    expect(await page.locator('[data-testid="storage-error"]').count()).toBe(0);

    // Offline: the session runs under a temporary id and its first capture goes into the queue.
    await context.setOffline(true);
    await page.waitForFunction(() => !navigator.onLine);
    await refuseRecords(page, true);
    await page.click('[data-testid="start-stop"]');
    await waitForText(page, 'status-label', 'Active Work Session');
    await page.clock.runFor(1600);
    await waitForText(page, 'storage-error', 'Cannot save offline records: storage is full');
    expect(await page.getAttribute('[data-testid="storage-error"]', 'role')).toBe('alert');
    await saveArtifact(page, 'storage-full');

    // Room again: the refused capture, held in memory meanwhile, is stored at the next
    // trigger (every 15 s) with the next checkpoint, and the line goes.
    await refuseRecords(page, false);
    await page.click('[data-testid="snapshot"]');
    await page.clock.runFor(15_000);
    await page.waitForSelector('[data-testid="storage-error"]', { state: 'detached' });
    await page.click('[data-testid="start-stop"]');
    await waitForText(page, 'status-label', 'Ready to Track');
    // The session, the captures (the refused one too, and the random timer's if it fired) and
    // the batch of its samples wait: nothing refused was lost.
    await page.waitForFunction(() => /^Offline \(\d+\)$/.test(document.querySelector('[data-testid="sync-badge"]')?.textContent ?? ''));
    const waiting = Number(/\d+/.exec((await text(page, 'sync-badge')) ?? '')![0]);
    expect(waiting).toBeGreaterThanOrEqual(4);

    // Another account signs in: the first account's records wait, counted in the settings panel.
    await page.click('[data-testid="preferences-button"]');
    await page.click('[data-testid="logout"]');
    // Offline, nothing could be sent before signing out: the panel asks.
    await waitForText(page, 'sign-out-question', `${waiting} records of this account are not sent yet. They will be sent the next time you sign in.Sign outCancel`);
    await page.click('[data-testid="sign-out-confirm"]');
    // Back online while nobody is signed in: nothing is sent without an account.
    await context.setOffline(false);
    await page.waitForFunction(() => navigator.onLine);
    await signIn(page, DEMO.otherOrg.email);
    await page.click('[data-testid="preferences-button"]');
    await waitForText(page, 'other-accounts', `${waiting} offline records wait for another account to sign in`);
    await saveArtifact(page, 'records-other-account');
    expect(await page.locator('[data-testid="sync-badge"]').count()).toBe(0);
    expect(await text(page, 'panel-email')).toBe(DEMO.otherOrg.email);
    const sent = (await rig.service.control.received()).filter((r) => r.method === 'POST' && !r.path.endsWith('/auth/login'));
    expect(sent.map((r) => r.path)).toEqual([]);
    await context.close();
  });
});
