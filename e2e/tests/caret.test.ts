// The caret of a focused field blinks while the person types and stops,
// shown, after the desktop's pause without input (gtk-cursor-blink-timeout,
// here 2 s instead of GTK's 10): a caret that blinks all day draws two
// pictures a second for nothing. The next key lands where the caret was and
// the blinking comes back. Watched on the X screen, in the pixels of the
// field, with the keys typed through the X server as a person's are.
// While the desktop says a screen reader runs, the caret keeps blinking:
// placing it again would be heard after every pause.
import { spawn, spawnSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { driveWindow, launchApp, makeProfile, REPO, sel, sleep, waitFor, x, type App } from '../support';
import { track } from '../support/display';

const PAUSE_S = 2;
const BLINK_MS = 1000; // a full blink: shown half of it, hidden the other half

let app: App;
let windowId: string;
const { exists } = driveWindow(() => app);

interface Box {
  x: number;
  y: number;
  w: number;
  h: number;
}

/** Bright pixels (the caret and the white text) in the box, on the screen. */
function ink(box: Box): number {
  const shot = spawnSync('import', ['-window', windowId, '-crop', `${box.w}x${box.h}+${box.x}+${box.y}`, '-depth', '8', 'gray:-'], {
    env: { ...process.env, DISPLAY: app.display.name },
    maxBuffer: 1 << 24,
  });
  if (shot.status !== 0) throw new Error(`import: ${shot.stderr.toString()}`);
  return shot.stdout.reduce((n, v) => n + (v > 200 ? 1 : 0), 0);
}

/** The field's ink, sampled for `ms`. */
async function watch(testId: string, ms: number): Promise<number[]> {
  const box = await app.evaluate((s: string) => {
    const r = document.querySelector(s)!.getBoundingClientRect();
    return { x: Math.round(r.x), y: Math.round(r.y), w: Math.round(r.width), h: Math.round(r.height) };
  }, sel(testId));
  const samples: number[] = [];
  const end = Date.now() + ms;
  while (Date.now() < end) {
    samples.push(ink(box));
    await sleep(40);
  }
  return samples;
}

const keys = (...args: string[]) => x(app.display, 'xdotool', args);
const valueOf = (testId: string) => app.evaluate((s: string) => (document.querySelector(s) as HTMLInputElement).value, sel(testId));
const focused = () => app.evaluate(() => document.activeElement?.getAttribute('data-testid') ?? null);

/**
 * The accessibility bus launcher's status on a private session bus
 * (scripts/fake-a11y-status); resolves with the bus address.
 */
async function a11yStatus(screenReader: boolean): Promise<string> {
  const child = track(spawn(join(REPO, 'scripts', 'fake-a11y-status'), screenReader ? ['--screen-reader'] : [], { stdio: ['pipe', 'pipe', 'inherit'] }));
  const [line] = await Promise.race([
    (async () => {
      for await (const l of createInterface({ input: child.stdout! })) return [l];
      return [''];
    })(),
    sleep(10_000).then(() => ['']),
  ]);
  const ready = line ? (JSON.parse(line) as { event: string; address: string }) : null;
  if (ready?.event !== 'ready') throw new Error(`fake-a11y-status did not start: ${line}`);
  return ready.address;
}

/** The tracker signed out, its window active, the e-mail field focused. */
async function launchWithPause(screenReader: boolean): Promise<void> {
  const profile = makeProfile('caret');
  const gtk = join(profile.home, '.config', 'gtk-3.0');
  mkdirSync(gtk, { recursive: true });
  writeFileSync(join(gtk, 'settings.ini'), `[Settings]\ngtk-cursor-blink-timeout=${PAUSE_S}\ngtk-cursor-blink-time=${BLINK_MS}\n`);
  app = await launchApp({ profile, env: { DBUS_SESSION_BUS_ADDRESS: await a11yStatus(screenReader) } });
  await waitFor('the sign-in form', () => exists('sign-in'));
  windowId = (await app.mainWindow()).id;
  x(app.display, 'xdotool', ['windowactivate', '--sync', windowId]);
  await waitFor('the e-mail field to have the focus', async () => (await focused()) === 'email');
}

const closeApp = () => app?.close().catch(() => app?.kill());

describe('the caret after a pause', () => {
  beforeAll(() => launchWithPause(false));
  afterAll(closeApp);

  // The e-mail field has no selection interface in the page (its caret is
  // put back from the field's own memory); the password field has one.
  it.each([
    { field: 'email', typed: 'ab', then: 'X', expected: 'aXb', reach: [] as string[] },
    { field: 'password', typed: 'pw', then: 'Z', expected: 'pZw', reach: ['Tab'] },
  ])('$field: blinks while typed into, stops shown after the pause, the next key lands at the caret and it blinks again', async ({ field, typed, then, expected, reach }) => {
    if (reach.length > 0) keys('key', ...reach);
    await waitFor(`${field} to have the focus`, async () => (await focused()) === field);
    keys('type', typed);
    keys('key', 'Left');
    const blinking = await watch(field, 1.5 * BLINK_MS);
    const shown = Math.max(...blinking);
    const hidden = Math.min(...blinking);
    expect(shown, `${field} blinks after the keys`).toBeGreaterThan(hidden);

    // Still after the pause, and still with the caret shown.
    const still = await waitFor(
      `${field}'s caret to stop, shown`,
      async () => {
        const s = await watch(field, 1.5 * BLINK_MS);
        return s.every((v) => v === shown) ? s : false;
      },
      15_000,
      0,
    );
    expect(new Set(still)).toEqual(new Set([shown]));

    keys('type', then);
    await waitFor(`${field} to read ${expected}`, async () => (await valueOf(field)) === expected);
    expect(await focused()).toBe(field);
    const again = await watch(field, 1.5 * BLINK_MS);
    expect(new Set(again).size, `${field} blinks again after the key`).toBeGreaterThan(1);
  });
});

describe('the caret while a screen reader runs', () => {
  beforeAll(() => launchWithPause(true));
  afterAll(closeApp);

  it('keeps blinking after the pause', async () => {
    keys('type', 'ab');
    keys('key', 'Left');
    expect(new Set(await watch('email', 1.5 * BLINK_MS)).size, 'blinks after the keys').toBeGreaterThan(1);
    await sleep(PAUSE_S * 1000);
    expect(new Set(await watch('email', 1.5 * BLINK_MS)).size, 'still blinks after the pause').toBeGreaterThan(1);
  });
});
