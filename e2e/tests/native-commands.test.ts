// The native commands of the real application, called from its page under
// Xvfb: take_screenshot (decoded by ImageMagick's libjpeg-based reader),
// screenshot_tick after start_timer, get_active_app on known windows, and
// open_external_url with a recording program in place of xdg-open.

import { spawn, spawnSync, type ChildProcess } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { appBinary, launchApp, makeProfile, sharedDisplay, waitFor, x, type App, type Display } from '../support';

interface ScreenshotResult {
  base64_image: string;
  width: number;
  height: number;
  is_blurred: boolean;
}

interface ActiveAppInfo {
  app_name: string;
  title: string;
  process_id: number;
}

const PREFIX = 'data:image/jpeg;base64,';
const SITE = process.env.KESTROVA_SITE_HOST ?? 'kestrova.com';

let display: Display;
let app: App;
let work: string;
let bus: ChildProcess | undefined;
let profileRoot: string | undefined;

// A private session bus for the application: without one, the toolkit
// autolaunches a bus through the X display that outlives the test.
async function startBus(): Promise<string> {
  bus = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], { stdio: ['ignore', 'pipe', 'ignore'] });
  return new Promise<string>((resolve, reject) => {
    let text = '';
    bus!.stdout!.on('data', (chunk: Buffer) => {
      text += chunk.toString();
      if (text.includes('\n')) resolve(text.trim());
    });
    bus!.on('exit', (code) => reject(new Error(`dbus-daemon exited with ${code}`)));
  });
}

// The page's call of a native command: its value, or its rejection text.
async function call<T>(command: string, args?: unknown): Promise<T> {
  const r = await app.invoke(command, args);
  if (!r.ok) throw new Error(`${command} failed: ${JSON.stringify(r.error)}`);
  return r.value as T;
}

// The record's keys in the order the page received them (WebDriver's own
// transfer of the result does not keep key order, so they are read in the page).
function keysInPage(command: string, args: unknown): Promise<string[]> {
  return app.evaluate(
    (c: string, a: unknown) =>
      (window as any).__KESTROVA_SHELL__.invoke(c, a).then((v: object) => Object.keys(v)),
    command,
    args,
  );
}

interface Decoded {
  width: number;
  height: number;
  components: string;
  gray: Buffer;
}

// Decodes the JPEG with ImageMagick (identify for the header, stream for the
// pixels as 8-bit intensity).
function decode(dataUrl: string): Decoded {
  expect(dataUrl.startsWith(PREFIX)).toBe(true);
  const file = join(work, `shot-${Date.now()}-${Math.random().toString(16).slice(2)}.jpg`);
  writeFileSync(file, Buffer.from(dataUrl.slice(PREFIX.length), 'base64'));
  const info = spawnSync('identify', ['-format', '%m %w %h %[colorspace]', file], { encoding: 'utf8' });
  expect(info.status, info.stderr).toBe(0);
  const [format, w, h, colorspace] = info.stdout.trim().split(' ');
  expect(format).toBe('JPEG');
  const pixels = spawnSync('stream', ['-map', 'i', '-storage-type', 'char', file, '-'], { maxBuffer: 64 << 20 });
  expect(pixels.status, String(pixels.stderr)).toBe(0);
  return { width: Number(w), height: Number(h), components: colorspace!, gray: pixels.stdout };
}

// Mean absolute difference of horizontal and vertical neighbours: the
// image's high-frequency energy, which a σ 12 blur all but removes.
function edgeEnergy(img: Decoded): number {
  const { width, height, gray } = img;
  let sum = 0;
  for (let y = 0; y + 1 < height; y++) {
    const row = y * width;
    for (let x0 = 0; x0 + 1 < width; x0++) {
      const p = gray[row + x0]!;
      sum += Math.abs(p - gray[row + x0 + 1]!) + Math.abs(p - gray[row + width + x0]!);
    }
  }
  return sum / (2 * (width - 1) * (height - 1));
}

function screenSize(): { width: number; height: number } {
  const out = x(display, 'xdpyinfo', []);
  const m = /dimensions:\s+(\d+)x(\d+) pixels/.exec(out);
  if (!m) throw new Error('no screen dimensions');
  return { width: Number(m[1]), height: Number(m[2]) };
}

// A window of another program with a known title: xmessage, which does not
// publish its process id itself, so the test sets _NET_WM_PID the way
// toolkits do; then the window manager is asked to activate it.
async function openTestWindow(title: string): Promise<{ child: ChildProcess; id: string }> {
  const child = spawn('xmessage', ['-title', title, '-geometry', '+600+300', 'probe window'], {
    env: { ...process.env, DISPLAY: display.name },
    stdio: 'ignore',
  });
  const id = await waitFor(`the ${title} window`, () => {
    const r = spawnSync('xdotool', ['search', '--name', `^${title}$`], {
      env: { ...process.env, DISPLAY: display.name },
      encoding: 'utf8',
    });
    return r.stdout.trim().split('\n').filter(Boolean)[0];
  });
  x(display, 'xprop', ['-id', id, '-f', '_NET_WM_PID', '32c', '-set', '_NET_WM_PID', String(child.pid)]);
  x(display, 'wmctrl', ['-i', '-a', id]);
  return { child, id };
}

beforeAll(async () => {
  display = await sharedDisplay();
  work = mkdtempSync(join(tmpdir(), 'kestrova-e2e-native-'));
  // A handler in place of xdg-open that records its arguments, first on
  // the application's PATH.
  const bin = join(work, 'bin');
  mkdirSync(bin);
  writeFileSync(
    join(bin, 'xdg-open'),
    `#!/bin/sh\nprintf '%s' "$#" > "${work}/argc"\nprintf '%s' "$1" > "${work}/arg1.tmp"\nmv "${work}/arg1.tmp" "${work}/arg1"\n`,
  );
  chmodSync(join(bin, 'xdg-open'), 0o755);
  // A desktop entry for the tracker itself, in the data folder it reads: the
  // tracker's own description still comes first.
  const profile = makeProfile('native');
  profileRoot = profile.root;
  mkdirSync(join(profile.dataHome, 'applications'), { recursive: true });
  writeFileSync(
    join(profile.dataHome, 'applications', 'kestrova-e2e-tracker.desktop'),
    `[Desktop Entry]\nType=Application\nName=Kestrova Tracker E2E\nExec=${appBinary()}\n`,
  );
  const address = await startBus();
  app = await launchApp({ profile, env: { PATH: `${bin}:${process.env.PATH}`, DBUS_SESSION_BUS_ADDRESS: address } });
}, 60_000);

afterAll(async () => {
  await app?.close();
  bus?.kill('SIGTERM');
  if (work) rmSync(work, { recursive: true, force: true });
  if (profileRoot) rmSync(profileRoot, { recursive: true, force: true });
});

describe('take_screenshot', () => {
  it('returns a JPEG of the whole virtual screen, blurred on request', async () => {
    await app.mainWindow();
    // A fine grid over the whole desktop background: edges everywhere.
    x(display, 'xsetroot', ['-mod', '4', '4', '-fg', 'white', '-bg', 'black']);
    const screen = screenSize();
    let sharp: ScreenshotResult;
    let blurred: ScreenshotResult;
    try {
      sharp = await call<ScreenshotResult>('take_screenshot', { shouldBlur: false });
      blurred = await call<ScreenshotResult>('take_screenshot', { shouldBlur: true });
    } finally {
      x(display, 'xsetroot', ['-solid', 'black']);
    }
    expect(await keysInPage('take_screenshot', { shouldBlur: false })).toEqual([
      'base64_image',
      'width',
      'height',
      'is_blurred',
    ]);
    for (const [result, isBlurred] of [
      [sharp, false],
      [blurred, true],
    ] as const) {
      expect(result.is_blurred).toBe(isBlurred);
      expect({ width: result.width, height: result.height }).toEqual(screen);
      expect(result.base64_image.startsWith(PREFIX)).toBe(true);
      expect((result.base64_image.length - PREFIX.length) % 4).toBe(0);
    }
    const a = decode(sharp.base64_image);
    const b = decode(blurred.base64_image);
    expect({ width: a.width, height: a.height }).toEqual(screen);
    expect({ width: b.width, height: b.height }).toEqual(screen);
    expect(a.components).toBe('sRGB');
    // Measured here: about 85 sharp against 0.1 blurred; a blur that is
    // missing or far too narrow keeps most of the grid's edges.
    const sharpEnergy = edgeEnergy(a);
    const blurredEnergy = edgeEnergy(b);
    expect(sharpEnergy).toBeGreaterThan(20);
    expect(blurredEnergy).toBeLessThan(sharpEnergy / 20);
  }, 60_000);

  it('refuses a call without shouldBlur', async () => {
    const r = await app.invoke('take_screenshot', {});
    expect(r.ok).toBe(false);
  });
});

describe('screenshot_tick', () => {
  it('reaches a listener of the page after start_timer', async () => {
    await app.evaluate(async () => {
      const w = window as any;
      w.__e2eTicks = [];
      w.__e2eUnlisten = await w.__KESTROVA_SHELL__.listen('screenshot_tick', (payload: unknown) =>
        w.__e2eTicks.push(payload === undefined ? 'undefined' : payload),
      );
    });
    try {
      await call('start_timer', { intervalSeconds: 10 });
      // First sleep 2 s, then the shortest delay of 10 s.
      const ticks = await waitFor(
        'a screenshot_tick',
        async () => {
          const t = await app.evaluate(() => (window as any).__e2eTicks as unknown[]);
          return t.length > 0 ? t : undefined;
        },
        40_000,
        250,
      );
      expect(ticks[0]).toBeNull();
    } finally {
      await call('stop_timer');
      await app.evaluate(() => (window as any).__e2eUnlisten());
    }
  }, 60_000);
});

describe('get_active_app', () => {
  it('names the tracker window by the description it carries, whatever its desktop entry says', async () => {
    const main = await app.mainWindow();
    x(display, 'wmctrl', ['-i', '-a', main.id]);
    const info = await waitFor('the tracker window to be active', async () => {
      const i = await call<ActiveAppInfo>('get_active_app');
      return i.process_id === app.pid ? i : undefined;
    });
    expect(await keysInPage('get_active_app', {})).toEqual(['app_name', 'title', 'process_id']);
    expect(info).toEqual({ app_name: 'Kestrova', title: main.title, process_id: app.pid });
  }, 30_000);

  it('names another program by its file name, with its title and pid', async () => {
    const title = 'Kestrova E2E Probe Window';
    const { child, id } = await openTestWindow(title);
    try {
      const info = await waitFor('the test window to be active', async () => {
        const i = await call<ActiveAppInfo>('get_active_app');
        return i.process_id === child.pid ? i : undefined;
      });
      expect(info).toEqual({ app_name: 'xmessage', title, process_id: child.pid });
    } finally {
      x(display, 'wmctrl', ['-i', '-c', id]);
      child.kill();
    }
  }, 30_000);
});

describe('open_external_url', () => {
  it.each([
    'https://evil.example/',
    `http://${SITE}/help/`,
    `https://${SITE}.evil.example/`,
    `https://${SITE}:8443/`,
    `https://user@${SITE}/`,
    `https://${SITE}/a b`,
    'javascript:alert(1)',
    '',
  ])('refuses %j with the fixed text and starts nothing', async (url) => {
    const r = await app.invoke('open_external_url', { url });
    expect(r).toEqual({ ok: false, error: 'That link cannot be opened from the tracker.' });
    expect(existsSync(join(work, 'argc'))).toBe(false);
  });

  it('hands an accepted address to the handler byte for byte', async () => {
    const url = `HTTPS://WWW.${SITE.toUpperCase()}/help/?a=1&b=2|c^d;$(touch${'${IFS}'}${work}/canary)`;
    const r = await app.invoke('open_external_url', { url });
    expect(r).toEqual({ ok: true, value: null });
    const got = await waitFor('the handler to record', () =>
      existsSync(join(work, 'arg1')) ? readFileSync(join(work, 'arg1'), 'utf8') : undefined,
    );
    expect(got).toBe(url);
    expect(readFileSync(join(work, 'argc'), 'utf8')).toBe('1');
    expect(existsSync(join(work, 'canary'))).toBe(false);
  });

  it('hands an address sent with white space around it over trimmed', async () => {
    rmSync(join(work, 'arg1'), { force: true });
    const r = await app.invoke('open_external_url', { url: `   https://${SITE}/Terms/\n` });
    expect(r).toEqual({ ok: true, value: null });
    const got = await waitFor('the handler to record', () =>
      existsSync(join(work, 'arg1')) ? readFileSync(join(work, 'arg1'), 'utf8') : undefined,
    );
    expect(got).toBe(`https://${SITE}/Terms/`);
  });
});
