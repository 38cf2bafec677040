// Read replies of the wrong shape in the real application (WebKitGTK under
// Xvfb, driven through WebKitWebDriver) against a private substitute service
// whose routes handle each request and answer with the replaced body. One
// application runs the whole set: for each case the user signs in (which
// loads projects, the running entry and the recent entries), and the window
// must stay usable: the picker opens and lists what can be picked, a start
// opens an entry on the service and a stop closes it.

import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { DEMO, REPO, driveWindow, launchApp, sleep, waitFor, type App, type RunningService, startService } from '../support';

let service: RunningService;
let app: App | undefined;
/** The test's own sign-in, to read what the service holds. */
let session: { headers: Record<string, string> };

beforeAll(async () => {
  service = await startService();
  app = await launchApp();
  await useService(service.apiBase);
  session = await service.login();
});

afterAll(async () => {
  await app?.close().catch(() => app?.kill());
  await service?.stop();
});

const { click, type, textOf, exists, waitForText, waitGone, useService } = driveWindow(() => app!);

const WEB = { id: DEMO.projects.websiteRedesign, name: 'Website Redesign', code: 'WEB', clientName: 'Halvorsen & Co.', tasks: [] };
const ALL = ['Website Redesign', 'Payroll Migration', 'Internal Tools', 'Contract Review', 'Mobile App QA'];

interface MalformedCase {
  name: string;
  route: string;
  reply: unknown;
  /** Project names the open picker lists, in order. */
  picker: string[];
}

const CASES: MalformedCase[] = [
  { name: 'a project list with null, a number and a text', route: 'GET /projects', reply: { success: true, data: [null, 7, 'text', WEB] }, picker: ['Website Redesign'] },
  {
    name: 'a project with a numeric name, an object client and text tasks',
    route: 'GET /projects',
    reply: { success: true, data: [{ id: DEMO.projects.internalTools, name: 5, clientName: { n: 'x' }, tasks: 'text' }, WEB] },
    picker: ['', 'Website Redesign'],
  },
  { name: 'recent entries null, a number and a text', route: 'GET /time/entries', reply: { success: true, data: { entries: [null, 7, 'text'] } }, picker: ALL },
  { name: 'a recent entry whose notes is an object', route: 'GET /time/entries', reply: { success: true, data: { entries: [{ id: 'r1', notes: { a: 1 }, durationSeconds: 'long' }] } }, picker: ALL },
  { name: 'an active entry with wrong types and no id', route: 'GET /time/active', reply: { success: true, data: { elapsedSeconds: '90', notes: {}, project: 7, task: 'text' } }, picker: ALL },
];

const activeEntry = async () => {
  const res = await fetch(service.apiBase + '/time/active', { headers: session.headers });
  return ((await res.json()) as { data: Record<string, unknown> | null }).data;
};

async function signInThroughForm(): Promise<void> {
  await waitFor('the sign-in form', () => exists('sign-in'));
  await type('email', DEMO.accepted.email);
  await type('password', DEMO.password);
  await click('sign-in-submit');
}

async function signOut(): Promise<void> {
  await click('preferences-button');
  await waitFor('the settings panel', () => exists('logout'));
  await click('logout');
  await waitFor('the sign-in form', () => exists('sign-in'));
}

// One case after the other in the same window, each its own test: every one
// ends signed out, where the next begins.
describe('every malformed read reply leaves the window usable: picker, start and stop', () => {
  it.each(CASES)('$name', async (c) => {
    const began = Date.now();
    await service.control.reply(c.route, { body: c.reply });
    await signInThroughForm();
    await waitGone('sign-in');
    await waitFor(`${c.name}: the picker's first project`, async () => (await textOf('picker-line1')) !== 'Select a Project...');

    await click('picker-button');
    await waitFor(`${c.name}: the open picker`, () => exists('picker-list'));
    const names = await app!.evaluate(() =>
      Array.from(document.querySelectorAll('[data-testid="picker-project"] > button > span > span:first-child')).map((n) => n.textContent),
    );
    expect(names, c.name).toEqual(c.picker);
    if (c.picker.includes('')) {
      mkdirSync(join(REPO, 'build', 'test-artifacts'), { recursive: true });
      await sleep(300); // let the open list paint before the picture
      await app!.screenshot(join(REPO, 'build', 'test-artifacts', 'e2e-malformed-picker.png'));
    }
    const index = c.picker.indexOf('Website Redesign');
    const rows = await app!.driver.findElements('[data-testid="picker-project"] > button');
    await app!.driver.click(rows[index]!);
    await waitForText('picker-line1', 'Website Redesign');

    await type('notes', c.name);
    await click('start-stop');
    await waitForText('status-label', 'Active Work Session');
    // The notes field keeps its text between sessions: the case's name is appended.
    await waitFor(`${c.name}: the entry open on the service`, async () => String((await activeEntry())?.notes ?? '').endsWith(c.name));
    expect((await activeEntry())?.projectId).toBe(WEB.id);
    await waitForText('time-text', /^00:00:0[2-9]$/);
    await click('start-stop');
    await waitForText('status-label', 'Ready to Track');
    await waitFor(`${c.name}: the entry closed on the service`, async () => (await activeEntry()) === null);
    expect(await app!.evaluate(() => document.body.textContent ?? '')).not.toContain('[object Object]');
    await signOut();
    console.log(`[malformed test] ${c.name}: ${Date.now() - began} ms`);
  });
});

it('a sign-in whose success carries no usable data shows the refused-reply form', async () => {
  // A sign-in whose success carries no usable data shows the refused-reply form.
  await service.control.reply('POST /auth/login', { body: { success: true, data: null }, status: 200 });
  await signInThroughForm();
  await waitForText('sign-in-error', 'Login failed (200)');
  await click('sign-in-submit');
  await waitGone('sign-in');
  await waitForText('header-initials', 'AO');
});
