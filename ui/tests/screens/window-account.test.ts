// The account's edges in the window, in Chromium against the substitute
// service: the server address the settings panel takes (https, or http to
// this computer only; a new address signs out, since the token belongs to
// the old service), the sign-out question while records of the account are
// not sent yet, and today's total across midnight on a fake clock.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { DEMO, apiCall, newWindowContext, openSignedIn, readStored, saveArtifact, signIn, startRig, text, waitForText, type Rig } from './harness';

let rig: Rig;

beforeAll(async () => {
  rig = await startRig();
});

afterAll(async () => {
  await rig?.stop();
});

describe('the server address', () => {
  it.each([
    // the token would travel in the clear to another computer
    ['http://tracker.example.org/api/v1', 'Use an https:// address: plain http:// is allowed only for this computer (localhost or 127.0.0.1)'],
    ['ftp://127.0.0.1/api/v1', 'Enter a full address that starts with https://'],
    ['kestrova.com/api/v1', 'Enter a full address that starts with https://'],
    ['https://user:secret@kestrova.com/api/v1', 'Enter a full address that starts with https://'],
  ])('refuses %s under the field and keeps the address in use', async (address, message) => {
    await rig.service.control.reset();
    const { context, page } = await openSignedIn(rig);
    const before = (await rig.service.control.received()).length;
    await page.click('[data-testid="preferences-button"]');
    await page.fill('[data-testid="server-url"]', address);
    await page.click('[data-testid="settings-save"]');
    await waitForText(page, 'server-url-error', message);
    expect(await page.getAttribute('[data-testid="server-url"]', 'aria-invalid')).toBe('true');
    // Still open, still signed in, nothing sent anywhere.
    expect(await page.locator('[data-testid="settings"]').count()).toBe(1);
    expect(await readStored(page, 'api_server_url')).toBeNull();
    expect((await rig.service.control.received()).length).toBe(before);
    await context.close();
  });

  it('takes a loopback address and signs out: the token belongs to the old service', async () => {
    await rig.service.control.reset();
    const { context, page } = await openSignedIn(rig);
    const other = rig.service.apiBase.replace('127.0.0.1', 'localhost');
    await page.click('[data-testid="preferences-button"]');
    await page.fill('[data-testid="server-url"]', other);
    await page.click('[data-testid="settings-save"]');
    await page.waitForSelector('[data-testid="sign-in"]');
    expect(await readStored(page, 'api_server_url')).toBe(other);
    expect(await readStored(page, 'auth_token')).toBeNull();
    // The next sign-in goes to the new address.
    await signIn(page, DEMO.accepted.email);
    const logins = (await rig.service.control.received()).filter((r) => r.path.endsWith('/auth/login'));
    expect(logins.at(-1)?.headers.host).toMatch(/^localhost:/);
    await context.close();
  });
});

describe('sign-out with records of the account not sent yet', () => {
  it('stops the running session first, asks, and signs out only on "Sign out"', async () => {
    await rig.service.control.reset();
    const { context, page } = await openSignedIn(rig);
    await context.setOffline(true);
    await page.waitForFunction(() => !navigator.onLine);
    await page.click('[data-testid="start-stop"]');
    await waitForText(page, 'status-label', 'Active Work Session');
    await page.waitForTimeout(6_000);
    await page.click('[data-testid="preferences-button"]');
    await page.click('[data-testid="logout"]');
    // Offline: the session, its sample and its first capture wait.
    await page.waitForSelector('[data-testid="sign-out-question"]');
    const question = await text(page, 'sign-out-question');
    expect(question).toMatch(/^(\d+) records of this account are not sent yet\. They will be sent the next time you sign in\.Sign outCancel$/);
    expect(await text(page, 'status-label')).toBe('Ready to Track');
    await saveArtifact(page, 'sign-out-question');

    await page.click('[data-testid="sign-out-cancel"]');
    expect(await page.locator('[data-testid="sign-out-question"]').count()).toBe(0);
    expect(await text(page, 'panel-email')).toBe(DEMO.accepted.email);

    await page.click('[data-testid="logout"]');
    await page.click('[data-testid="sign-out-confirm"]');
    await page.waitForSelector('[data-testid="sign-in"]');
    await context.close();
  });
});

describe("today's total", () => {
  it('counts only the part of each entry on the local date, and starts again at midnight', async () => {
    await rig.service.control.reset();
    const session = await rig.service.login(DEMO.accepted.email);
    // Three days ago, local time: two 3-hour entries the day before, one entry across midnight.
    const base = new Date();
    base.setDate(base.getDate() - 3);
    const at = (dayOffset: number, h: number, m = 0) =>
      new Date(base.getFullYear(), base.getMonth(), base.getDate() + dayOffset, h, m).toISOString();
    for (const [start, end] of [
      [at(-1, 9), at(-1, 12)],
      [at(-1, 13), at(-1, 16)],
      [at(-1, 23), at(0, 0, 30)],
      [at(0, 20), at(0, 22)],
    ]) {
      await apiCall(rig.service, session, 'POST', '/time/manual', { projectId: DEMO.projects.websiteRedesign, startTime: start, endTime: end, notes: 'day total', isBillable: true });
    }
    const context = await newWindowContext(rig.browser);
    const page = await context.newPage();
    await page.clock.install({ time: new Date(at(0, 23, 59)) });
    await page.goto(rig.site.origin + '/');
    await page.waitForSelector('[data-testid="header"]');
    await signIn(page, DEMO.accepted.email);
    // 30 min after midnight and 2 h in the evening; the 6 h of the day before count nothing.
    await waitForText(page, 'day-total', '2.5 hrs / 8h goal');
    expect(await text(page, 'day-percent')).toBe('31% completed');
    await page.clock.runFor(2 * 60_000);
    // The next day: nothing tracked on it yet.
    await waitForText(page, 'day-total', '0.0 hrs / 8h goal');
    await context.close();
  });
});
