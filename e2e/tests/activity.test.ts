// Activity volume in the real application: during a session, typing and
// clicking in another program's window (input made through XTEST, as a
// user's devices would make it) changes the window's "% Active" and
// "inputs logged", and the next upload carries the counts. Only counts leave
// the tracker: a known text typed during the session is found nowhere in
// what the process wrote (standard output and error, the page's console),
// in its profile and instance directories, or in what the service received.
// After the stop nothing is counted.

import { spawn, type ChildProcess } from 'node:child_process';
import { mkdirSync, readdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import {
  DEMO,
  REPO,
  driveWindow,
  launchApp,
  sharedDisplay,
  waitFor,
  x,
  type App,
  type Display,
  type RunningService,
  startService,
} from '../support';

const ARTIFACTS = join(REPO, 'build', 'test-artifacts');

let display: Display;
let service: RunningService;
let app: App | undefined;
let other: ChildProcess | undefined;

beforeAll(async () => {
  display = await sharedDisplay();
  service = await startService();
  mkdirSync(ARTIFACTS, { recursive: true });
});

afterAll(async () => {
  other?.kill('SIGKILL');
  await app?.close().catch(() => app?.kill());
  await service?.stop();
});

const { click, textOf, exists, waitForText, useService, signIn } = driveWindow(() => app!);

interface Metrics {
  is_tracking: boolean;
  mouse_events_count: number;
  keyboard_events_count: number;
  activity_score: number;
}

async function metrics(): Promise<Metrics> {
  const r = await app!.invoke('get_tracker_metrics');
  if (!r.ok) throw new Error(`get_tracker_metrics failed: ${JSON.stringify(r.error)}`);
  return r.value as Metrics;
}

const inputsShown = async () => Number(/^(\d+) inputs logged$/.exec((await textOf('inputs')) ?? '')?.[1] ?? NaN);
const activeShown = async () => Number(/^(\d+)% Active$/.exec((await textOf('activity-badge')) ?? '')?.[1] ?? NaN);

// Another program's window, activated by the window manager, so that the
// typing goes there and not into the tracker.
async function openOtherWindow(title: string): Promise<string> {
  other = spawn('xmessage', ['-title', title, '-geometry', '+700+200', 'another program'], {
    env: { ...process.env, DISPLAY: display.name },
    stdio: 'ignore',
  });
  const id = await waitFor(`the ${title} window`, () => x(display, 'xdotool', ['search', '--name', `^${title}$`]).trim().split('\n')[0] || undefined);
  x(display, 'wmctrl', ['-i', '-a', id]);
  await waitFor('the other window to have the focus', () => Number(x(display, 'xdotool', ['getwindowfocus']).trim()) === Number(id));
  return id;
}

// Every regular file below `dir`, with its bytes.
function* filesBelow(dir: string): Generator<[string, Buffer]> {
  for (const name of readdirSync(dir)) {
    const path = join(dir, name);
    const st = statSync(path, { throwIfNoEntry: false });
    if (!st) continue;
    if (st.isDirectory()) yield* filesBelow(path);
    else if (st.isFile()) yield [path, readFileSync(path)];
  }
}

describe('activity volume in the real window', () => {
  it('counts typing and clicks in another window, shows and uploads the counts, and keeps no text', async () => {
    app = await launchApp();
    await useService(service.apiBase);
    await signIn(DEMO.accepted.email);

    await click('picker-button');
    await waitFor('the project list', () => exists('picker-list'));
    const [firstProject] = await app.driver.findElements('[data-testid="picker-project"] > button');
    await app.driver.click(firstProject!);
    await waitFor('a selected project', async () => (await textOf('picker-line1')) !== 'Select a Project...');

    await click('start-stop');
    await waitForText('status-label', 'Active Work Session');
    // The forced first capture (1.5 s after the start) takes the counts so far.
    await waitFor('the first capture', async () => (await service.control.received()).some((r) => r.method === 'POST' && r.path === '/api/v1/screenshots'));
    const shownBefore = await inputsShown();
    const activeBefore = await activeShown();
    const countedBefore = await metrics();

    // A text of lower-case letters (no Shift presses), different in every run,
    // typed into the other window: 14 key presses, then 3 clicks there.
    const secret = 'zq' + Math.random().toString(36).replace(/[^a-z]/g, '').padEnd(12, 'x').slice(0, 12);
    await openOtherWindow('Notes of another program');
    x(display, 'xdotool', ['type', '--delay', '20', secret]);
    x(display, 'xdotool', ['click', '--repeat', '3', '--delay', '40', '1']);

    const counted = await waitFor('the counts of the typing', async () => {
      const m = await metrics();
      return m.keyboard_events_count >= countedBefore.keyboard_events_count + secret.length && m.mouse_events_count >= countedBefore.mouse_events_count + 3 ? m : false;
    }, 10_000);
    expect(counted.keyboard_events_count).toBe(countedBefore.keyboard_events_count + secret.length);

    // The window shows them at its next ticks.
    const shown = await waitFor('"inputs logged" to change', async () => ((await inputsShown()) >= shownBefore + secret.length + 3 ? inputsShown() : false), 5_000);
    const active = await waitFor('"% Active" to change', async () => ((await activeShown()) > activeBefore ? activeShown() : false), 5_000);
    // At least 17 events within well under a minute: the score is above its floor of 15.
    expect(active).toBeGreaterThan(15);
    expect(active).toBeLessThanOrEqual(100);
    expect(shown).toBeGreaterThanOrEqual(secret.length + 3);
    await app.screenshot(join(ARTIFACTS, 'e2e-activity.png'));

    // The next upload carries the counts gathered since the first capture.
    const seen = Math.max(0, ...(await service.control.received()).map((r) => r.seq));
    await click('snapshot');
    const upload = await waitFor(
      'the snapshot upload',
      async () => (await service.control.received()).find((r) => r.seq > seen && r.method === 'POST' && r.path === '/api/v1/screenshots'),
      10_000,
    );
    const body = upload.body as { keyboardEvents: number; mouseEvents: number; activityScore: number };
    expect(body.keyboardEvents).toBeGreaterThanOrEqual(secret.length);
    expect(body.mouseEvents).toBeGreaterThanOrEqual(3);
    expect(body.activityScore).toBeGreaterThan(15);

    // After the stop, input is not counted.
    await click('start-stop');
    await waitForText('status-label', 'Ready to Track');
    const atStop = await metrics();
    await openOtherWindow('Notes after the stop');
    x(display, 'xdotool', ['type', '--delay', '20', 'afterstop']);
    x(display, 'xdotool', ['click', '1']);
    await new Promise((r) => setTimeout(r, 1_000));
    const afterStop = await metrics();
    expect(afterStop.is_tracking).toBe(false);
    expect(afterStop.keyboard_events_count).toBe(atStop.keyboard_events_count);
    expect(afterStop.mouse_events_count).toBe(atStop.mouse_events_count);

    // The typed text is nowhere: not in anything the process wrote, not in its
    // directories (the web view's storage included; checked as UTF-8 and as
    // UTF-16, the two ways a store keeps text), not at the service.
    const forms = [Buffer.from(secret, 'utf8'), Buffer.from(secret, 'utf16le')];
    expect(app.output()).not.toContain(secret);
    // APPDATA (the instance directory), HOME and XDG_DATA_HOME all lie below the root.
    // The signed-in user's e-mail ("auth_user") is there, which shows that the
    // search reads the web view's storage.
    const known = [Buffer.from(DEMO.accepted.email, 'utf8'), Buffer.from(DEMO.accepted.email, 'utf16le')];
    let knownFound = false;
    for (const [path, bytes] of filesBelow(app.profile.root)) {
      for (const form of forms) expect(bytes.includes(form), `${path} holds the typed text`).toBe(false);
      knownFound ||= known.some((form) => bytes.includes(form));
    }
    expect(knownFound, 'the stored user record is found by the same search').toBe(true);
    const sent = JSON.stringify(await service.control.received());
    expect(sent).not.toContain(secret);
  });
});
