// The preview is a downscaled copy of the capture and the upload is the
// capture itself, in Chromium at a device pixel ratio of 2 against the
// substitute service. A stand-in shell answers take_screenshot with JPEGs
// drawn in the page from known colour regions: a 1920×1080 screen, then the
// same desktop at 1280×1024 (a screen size change between two captures).
// The timer commands answer as the native core's would with nothing counted;
// every other command is missing.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { requestsTo } from '../support/devservice';
import { saveArtifact, signIn, startRig, waitForText, WINDOW, type Rig } from './harness';

let rig: Rig;

beforeAll(async () => {
  rig = await startRig();
});

afterAll(async () => {
  await rig?.stop();
});

type Rgb = [number, number, number];
interface Screen {
  width: number;
  height: number;
  /** Left half and right half of the top half; the bottom half is one colour. */
  regions: [Rgb, Rgb, Rgb];
}

const SCREENS: Screen[] = [
  { width: 1920, height: 1080, regions: [[220, 30, 30], [30, 60, 220], [240, 240, 240]] },
  { width: 1280, height: 1024, regions: [[30, 180, 60], [240, 200, 20], [20, 20, 20]] },
];

/** Installs the stand-in shell; each take_screenshot draws the next screen and keeps its data URL in window.__shots. */
function standInShell(screens: Screen[]) {
  const w = window as unknown as Record<string, unknown>;
  const shots: string[] = [];
  w.__shots = shots;
  w.__KESTROVA_SHELL__ = {
    invoke: (command: string) => {
      // Inside the shell a failing command is a failure: the stand-in answers the session's commands too.
      let tracking = (w.__tracking as boolean | undefined) ?? false;
      const answers: Record<string, () => unknown> = {
        start_timer: () => ((w.__tracking = tracking = true), null),
        stop_timer: () => ((w.__tracking = false), 0),
        get_tracker_metrics: () => ({
          is_tracking: tracking,
          elapsed_seconds: 0,
          idle_seconds: 0,
          mouse_events_count: 0,
          keyboard_events_count: 0,
          activity_score: 0,
        }),
        get_active_app: () => ({ app_name: 'Kestrova', title: 'Kestrova', process_id: 1 }),
        snapshot_interval: () => [0, 0],
        sleep_ready: () => null,
      };
      if (command in answers) return Promise.resolve(answers[command]!());
      if (command !== 'take_screenshot') return Promise.reject('command ' + command + ' not found');
      const s = screens[Math.min(shots.length, screens.length - 1)]!;
      const canvas = document.createElement('canvas');
      canvas.width = s.width;
      canvas.height = s.height;
      const ctx = canvas.getContext('2d')!;
      const fill = ([r, g, b]: number[], x: number, y: number, cw: number, ch: number) => {
        ctx.fillStyle = `rgb(${r},${g},${b})`;
        ctx.fillRect(x, y, cw, ch);
      };
      fill(s.regions[0], 0, 0, s.width / 2, s.height / 2);
      fill(s.regions[1], s.width / 2, 0, s.width / 2, s.height / 2);
      fill(s.regions[2], 0, s.height / 2, s.width, s.height / 2);
      const image = canvas.toDataURL('image/jpeg', 0.92);
      shots.push(image);
      return Promise.resolve({ base64_image: image, is_blurred: false, width: s.width, height: s.height });
    },
    listen: () => Promise.resolve(() => undefined),
  };
}

/** The preview's natural size and its colours at the centre of each region (quarter points). */
async function readPreview(page: Page, src: string) {
  return page.evaluate(async (url) => {
    const img = new Image();
    img.src = url;
    await img.decode();
    const canvas = document.createElement('canvas');
    canvas.width = img.naturalWidth;
    canvas.height = img.naturalHeight;
    const ctx = canvas.getContext('2d')!;
    ctx.drawImage(img, 0, 0);
    const at = (fx: number, fy: number) =>
      Array.from(ctx.getImageData(Math.floor(fx * img.naturalWidth), Math.floor(fy * img.naturalHeight), 1, 1).data.slice(0, 3));
    return { width: img.naturalWidth, height: img.naturalHeight, colours: [at(0.25, 0.25), at(0.75, 0.25), at(0.5, 0.75)] };
  }, src);
}

const previewSrc = (page: Page) => page.getAttribute('[data-testid="preview"] img', 'src');

async function nextPreview(page: Page, previous: string | null): Promise<string> {
  await page.waitForFunction(
    (prev) => {
      const src = document.querySelector('[data-testid="preview"] img')?.getAttribute('src');
      return !!src && src !== prev;
    },
    previous,
  );
  return (await previewSrc(page))!;
}

function expectColours(actual: number[][], expected: Rgb[]) {
  // JPEG twice (capture, then preview): each channel within a small margin.
  actual.forEach((px, i) => px.forEach((c, k) => expect(Math.abs(c - expected[i]![k]!)).toBeLessThanOrEqual(12)));
}

describe('capture preview', () => {
  it('shows a downscaled copy of each capture and uploads the full capture byte for byte, across a screen size change', async () => {
    const context = await rig.browser.newContext({ viewport: WINDOW, deviceScaleFactor: 2, ignoreHTTPSErrors: true });
    await context.addInitScript(standInShell, SCREENS);
    const page = await context.newPage();
    page.on('pageerror', (err) => console.error('[page error]', err.message));
    await page.goto(rig.site.origin + '/');
    await page.waitForSelector('[data-testid="header"]');
    await signIn(page, 'amara.okafor@northwind.example');
    await page.waitForFunction(
      () => document.querySelector('[data-testid="picker-line1"]')?.textContent !== 'Select a Project...',
    );
    await page.click('[data-testid="start-stop"]');
    await waitForText(page, 'status-label', 'Active Work Session');

    // The forced first capture: 1920×1080 shown at the panel's 448 CSS px times 2.
    const first = await nextPreview(page, null);
    expect(first).toMatch(/^blob:/);
    const one = await readPreview(page, first);
    expect([one.width, one.height]).toEqual([896, 504]);
    expectColours(one.colours, SCREENS[0]!.regions);

    // The Snapshot button after the screen changed to 1280×1024.
    await page.click('[data-testid="snapshot"]');
    const second = await nextPreview(page, first);
    const two = await readPreview(page, second);
    expect([two.width, two.height]).toEqual([896, 717]);
    expectColours(two.colours, SCREENS[1]!.regions);
    // The replaced preview's object URL is gone.
    expect(await page.evaluate((url) => fetch(url).then(() => 'alive', () => 'revoked'), first)).toBe('revoked');
    await saveArtifact(page, 'window-preview-downscaled');

    // The service holds both captures exactly as taken, full size.
    const shots = (await page.evaluate(() => (window as unknown as { __shots: string[] }).__shots)) as string[];
    expect(shots).toHaveLength(2);
    await expect
      .poll(async () => requestsTo(await rig.service.control.received(), 'POST', '/screenshots').length)
      .toBe(2);
    const uploads = requestsTo(await rig.service.control.received(), 'POST', '/screenshots');
    expect(uploads.map((r) => r.body.storagePath)).toEqual(shots);
    await context.close();
  });
});
