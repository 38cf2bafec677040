// Read replies of the wrong shape through the real window (Chromium against
// the substitute service, whose routes handle each request and answer with the
// replaced body). In every case the window must stay usable: no page error,
// the picker opens and lists what can be picked, a start opens an entry on the
// service and a stop closes it. The shape rules themselves are tabled in
// tests/service/replyShapes.test.ts.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { DEMO, apiCall, openWindow, signIn, startRig, text, waitForText, type Rig } from './harness';

let rig: Rig;

beforeAll(async () => {
  rig = await startRig();
});

afterAll(async () => {
  await rig?.stop();
});

beforeEach(async () => {
  await rig.service.control.reset();
});

const WEB = { id: DEMO.projects.websiteRedesign, name: 'Website Redesign', code: 'WEB', clientName: 'Halvorsen & Co.', tasks: [] };

interface MalformedCase {
  name: string;
  route: string;
  /** The reply body; a function gets the id of an entry opened on the service beforehand. */
  reply: unknown | ((openEntryId: string) => unknown);
  /** Project names the open picker lists (in order). */
  picker: string[];
  /** The window restores the running entry of the reply: stop it first. */
  restores?: boolean;
}

const CASES: MalformedCase[] = [
  { name: 'a project list with null, a number and a text', route: 'GET /projects', reply: { success: true, data: [null, 7, 'text', WEB] }, picker: ['Website Redesign'] },
  {
    name: 'a project with a numeric name, an object client and text tasks',
    route: 'GET /projects',
    reply: { success: true, data: [{ id: DEMO.projects.internalTools, name: 5, code: 'INT', clientName: { n: 'x' }, tasks: 'text' }, WEB] },
    picker: ['', 'Website Redesign'],
  },
  { name: 'recent entries null, a number and a text', route: 'GET /time/entries', reply: { success: true, data: { entries: [null, 7, 'text'] } }, picker: DEMO_PROJECT_NAMES() },
  {
    name: 'a recent entry whose notes is an object',
    route: 'GET /time/entries',
    reply: { success: true, data: { entries: [{ id: 'r1', notes: { text: 'n' }, durationSeconds: 'long', project: { name: 3 } }] } },
    picker: DEMO_PROJECT_NAMES(),
  },
  {
    name: 'an active entry with wrong types',
    route: 'GET /time/active',
    reply: (id: string) => ({ success: true, data: { id, elapsedSeconds: '90', notes: { a: 1 }, isBillable: 'yes', project: 7, task: 'text' } }),
    picker: DEMO_PROJECT_NAMES(),
    restores: true,
  },
  { name: 'an active entry that is a list', route: 'GET /time/active', reply: { success: true, data: [null] }, picker: DEMO_PROJECT_NAMES() },
];

function DEMO_PROJECT_NAMES(): string[] {
  return ['Website Redesign', 'Payroll Migration', 'Internal Tools', 'Contract Review', 'Mobile App QA'];
}

/** Opens the picker, checks what it lists, picks the listed project named `choose`. */
async function pickProject(page: Page, expected: string[], choose: string): Promise<void> {
  await page.click('[data-testid="picker-button"]');
  await page.waitForSelector('[data-testid="picker-list"]');
  const rows = page.locator('[data-testid="picker-project"] > button > span > span:first-child');
  expect(await rows.allTextContents()).toEqual(expected);
  expect(await page.locator('[data-testid="picker-list"]').textContent()).not.toContain('[object Object]');
  await page.locator('[data-testid="picker-project"]', { hasText: choose }).first().locator('button').first().click();
  await waitForText(page, 'picker-line1', choose);
}

describe('malformed read replies in the window', () => {
  it.each(CASES)('$name: the window stays usable', async (c) => {
    const session = await rig.service.login();
    let openId = '';
    if (c.restores) openId = String((await apiCall(rig.service, session, 'POST', '/time/start', { notes: 'earlier' })).id);
    const body = typeof c.reply === 'function' ? (c.reply as (id: string) => unknown)(openId) : c.reply;
    await rig.service.control.reply(c.route, { body });

    const { context, page } = await openWindow(rig);
    const errors: string[] = [];
    page.on('pageerror', (err) => errors.push(err.message));
    await signIn(page, DEMO.accepted.email);
    await page.waitForSelector('[data-testid="header"]');

    if (c.restores) {
      // The entry runs on with what could be read of it: its id, no project.
      await waitForText(page, 'status-label', 'Active Work Session');
      expect(await text(page, 'picker-line1')).toBe('Select a Project...');
      await page.click('[data-testid="start-stop"]');
      await waitForText(page, 'status-label', 'Ready to Track');
      await expect.poll(async () => apiCall(rig.service, session, 'GET', '/time/active'), { timeout: 10_000 }).toEqual({});
    } else {
      await page.waitForFunction(() => document.querySelector('[data-testid="picker-line1"]')?.textContent !== 'Select a Project...');
    }

    await pickProject(page, c.picker, 'Website Redesign');
    await page.fill('[data-testid="notes"]', 'after a malformed reply');
    await page.click('[data-testid="start-stop"]');
    await waitForText(page, 'status-label', 'Active Work Session');
    // A stop adds a day row only for a session of at least one whole second.
    await waitForText(page, 'time-text', '00:00:02');
    await expect
      .poll(async () => (await apiCall(rig.service, session, 'GET', '/time/active')).notes, { timeout: 10_000 })
      .toBe('after a malformed reply');
    expect((await apiCall(rig.service, session, 'GET', '/time/active')).projectId).toBe(WEB.id);
    await page.click('[data-testid="start-stop"]');
    await waitForText(page, 'status-label', 'Ready to Track');
    await expect.poll(async () => apiCall(rig.service, session, 'GET', '/time/active'), { timeout: 10_000 }).toEqual({});
    // The new entry shows in the day panel; the malformed ones never reached it.
    await expect.poll(() => page.locator('[data-testid="day-entry"]').first().textContent()).toContain('after a malformed reply');
    expect(await page.textContent('body')).not.toContain('[object Object]');
    expect(errors).toEqual([]);
    await context.close();
  });

  it('a sign-in success with data null shows "Login failed (200)"; the next sign-in works', async () => {
    await rig.service.control.reply('POST /auth/login', { body: { success: true, data: null }, status: 200 });
    const { context, page } = await openWindow(rig);
    const errors: string[] = [];
    page.on('pageerror', (err) => errors.push(err.message));
    await page.fill('[data-testid="email"]', DEMO.accepted.email);
    await page.fill('[data-testid="password"]', DEMO.password);
    await page.click('[data-testid="sign-in-submit"]');
    await waitForText(page, 'sign-in-error', 'Login failed (200)');
    expect(await text(page, 'sign-in-submit')).toBe('Sign In as Owner');
    await page.click('[data-testid="sign-in-submit"]');
    await page.waitForSelector('[data-testid="sign-in"]', { state: 'detached' });
    await waitForText(page, 'header-initials', 'AO');
    expect(errors).toEqual([]);
    await context.close();
  });
});
