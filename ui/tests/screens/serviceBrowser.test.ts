// The service layer in a real browser (Debian's Chromium), outside the shell:
// LocalStore survives a reload and a browser restart and holds 25 screenshots
// of a 4K screen plus 500 activity batches; NativeBridge gives its fallback
// values and draws the 640 × 360 placeholder JPEG, sharp and blurred, which
// is decoded here with jpeg-js and compared with an independent reference blur.
import jpeg from 'jpeg-js';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { BrowserContext, Page } from 'playwright-core';
import { launchBrowser, openServicePage, startUiServer, tempProfile, type UiServer } from '../support/browser';

type AnyWindow = Window & { __service: any };

let ui: UiServer;
beforeAll(async () => {
  ui = await startUiServer();
});
afterAll(async () => {
  await ui?.close();
});

describe('LocalStore in Chromium', () => {
  const profile = tempProfile();
  let context: BrowserContext;
  let page: Page;
  afterAll(async () => {
    await context?.close();
    profile.remove();
  });

  it('keeps values across a reload and a restart; 25 4K screenshots and 500 batches fit', async () => {
    context = await launchBrowser(profile.dir);
    page = await openServicePage(context, ui.origin);
    // A 3840 × 2160 desktop JPEG is about 1 to 2.5 MB; 2.7 MB of random bytes
    // (3.6 MB as base64) per image is above that and does not compress.
    const written = await page.evaluate(async () => {
      const s = (window as unknown as AnyWindow).__service;
      const { store, queue } = await s.createServices();
      const randomBase64 = (bytes: number) => {
        const buf = new Uint8Array(bytes);
        for (let i = 0; i < bytes; i += 65536) crypto.getRandomValues(buf.subarray(i, Math.min(bytes, i + 65536)));
        let bin = '';
        for (let i = 0; i < bytes; i += 8192) bin += String.fromCharCode(...buf.subarray(i, i + 8192));
        return btoa(bin);
      };
      const results: boolean[] = [];
      for (let i = 0; i < 25; i++) {
        results.push(
          await queue.queueScreenshot({
            timeEntryId: 'offline_session_1767600000000_abcde',
            imageBase64: 'data:image/jpeg;base64,' + randomBase64(2_700_000),
            activityScore: 80,
            mouseEvents: i,
            keyboardEvents: i,
            isBlurred: false,
            queuedAt: 1767600000000 + i,
          }),
        );
      }
      for (let i = 0; i < 500; i++) {
        results.push(
          await queue.queueActivity({
            // One entry each: samples of one entry would share batches of 60.
            timeEntryId: 'te-' + i,
            activities: [{ appName: 'Code', windowTitle: 'payment.service.ts — app ' + i, durationSeconds: 5, category: 'PRODUCTIVE' }],
            queuedAt: i,
          }),
        );
      }
      await store.setItem('desktop_theme', 'light');
      await store.setItem('auth_token', 'tok_browser_only_0123456789');
      const shots = queue.getQueuedScreenshots();
      // The images live in their own object store, not in the synchronous mirror.
      const images: string[] = [];
      for (const shot of shots) images.push(await queue.getScreenshotImage(shot.recordId));
      return {
        ok: results.every(Boolean),
        bytes: images.reduce((n, image) => n + image.length, 0),
        mirrored: store.keys().length,
        lastImage: images[24].slice(-64),
      };
    });
    expect(written.ok).toBe(true);
    expect(written.bytes).toBeGreaterThan(25 * 3_600_000);
    expect(written.mirrored).toBeLessThanOrEqual(2); // theme and token only, no queue lists

    const read = async () =>
      page.evaluate(async () => {
        const s = (window as unknown as AnyWindow).__service;
        const { store, queue } = await s.createServices();
        const shots = queue.getQueuedScreenshots();
        const last = shots.at(-1);
        return {
          shots: shots.length,
          lastImage: last ? (await queue.getScreenshotImage(last.recordId))?.slice(-64) : undefined,
          batches: queue.getQueuedActivities().length,
          theme: store.getItem('desktop_theme'),
          token: store.getItem('auth_token'),
        };
      });
    const expected = { shots: 25, lastImage: written.lastImage, batches: 500, theme: 'light', token: null };

    await page.reload();
    await page.waitForFunction(() => (window as unknown as { __serviceReady?: boolean }).__serviceReady === true);
    // Outside the shell there is no credential protection: the token was kept
    // in memory only, so it is gone after a reload.
    expect(await read()).toEqual(expected);

    await context.close();
    context = await launchBrowser(profile.dir);
    page = await openServicePage(context, ui.origin);
    expect(await read()).toEqual(expected);
  });
});

/** IJG luminance quantisation table (JPEG standard Annex K), scaled for a quality, in zigzag order. */
function ijgLuminanceTable(quality: number): number[] {
  const base = [
    16, 11, 12, 14, 12, 10, 16, 14, 13, 14, 18, 17, 16, 19, 24, 40, 26, 24, 22, 22, 24, 49, 35, 37, 29, 40, 58, 51, 61, 60, 57, 51,
    56, 55, 64, 72, 92, 78, 64, 68, 87, 69, 55, 56, 80, 109, 81, 87, 95, 98, 103, 104, 103, 62, 77, 113, 121, 112, 100, 120, 92,
    101, 103, 99,
  ];
  const scale = quality < 50 ? 5000 / quality : 200 - quality * 2;
  return base.map((q) => Math.min(255, Math.max(1, Math.floor((q * scale + 50) / 100))));
}

/** The first 8-bit quantisation table of a JPEG file, in file (zigzag) order. */
function firstQuantTable(bytes: Buffer): number[] {
  for (let i = 2; i < bytes.length - 4; ) {
    if (bytes[i] !== 0xff) throw new Error('bad JPEG marker');
    const marker = bytes[i + 1];
    const len = bytes.readUInt16BE(i + 2);
    if (marker === 0xdb) return [...bytes.subarray(i + 5, i + 5 + 64)];
    i += 2 + len;
  }
  throw new Error('no DQT');
}

/** Reference: separable Gaussian (radius 3σ) of premultiplied pixels with transparency outside, drawn over the image. */
function referenceBlurOver(rgba: Uint8Array, w: number, h: number, sigma: number): Float64Array {
  const r = Math.ceil(sigma * 3);
  const k: number[] = [];
  let sum = 0;
  for (let i = -r; i <= r; i++) {
    k.push(Math.exp(-(i * i) / (2 * sigma * sigma)));
    sum += k[k.length - 1];
  }
  const kn = k.map((v) => v / sum);
  const ch = 4; // r, g, b (alpha 1 inside), a
  const src = new Float64Array(w * h * ch);
  for (let p = 0; p < w * h; p++) {
    src[p * 4] = rgba[p * 4];
    src[p * 4 + 1] = rgba[p * 4 + 1];
    src[p * 4 + 2] = rgba[p * 4 + 2];
    src[p * 4 + 3] = 1;
  }
  const pass = (input: Float64Array, horizontal: boolean) => {
    const out = new Float64Array(input.length);
    for (let y = 0; y < h; y++)
      for (let x = 0; x < w; x++)
        for (let t = -r; t <= r; t++) {
          const xx = horizontal ? x + t : x;
          const yy = horizontal ? y : y + t;
          if (xx < 0 || yy < 0 || xx >= w || yy >= h) continue;
          const wt = kn[t + r];
          const s = (yy * w + xx) * ch;
          const o = (y * w + x) * ch;
          for (let c = 0; c < ch; c++) out[o + c] += input[s + c] * wt;
        }
    return out;
  };
  const blurred = pass(pass(src, true), false);
  const result = new Float64Array(w * h * 3);
  for (let p = 0; p < w * h; p++) {
    const a = blurred[p * 4 + 3];
    for (let c = 0; c < 3; c++) result[p * 3 + c] = blurred[p * 4 + c] + (1 - a) * rgba[p * 4 + c];
  }
  return result;
}

function meanAbsDiff(a: Uint8Array, ref: Float64Array, w: number, h: number): number {
  let total = 0;
  for (let p = 0; p < w * h; p++) for (let c = 0; c < 3; c++) total += Math.abs(a[p * 4 + c] - ref[p * 3 + c]);
  return total / (w * h * 3);
}

/** Pixels in a box whose colour is within `tol` of `rgb`. */
function countNear(img: { data: Uint8Array; width: number }, box: [number, number, number, number], rgb: number[], tol: number) {
  let n = 0;
  for (let y = box[1]; y < box[3]; y++)
    for (let x = box[0]; x < box[2]; x++) {
      const o = (y * img.width + x) * 4;
      if (Math.abs(img.data[o] - rgb[0]) + Math.abs(img.data[o + 1] - rgb[1]) + Math.abs(img.data[o + 2] - rgb[2]) <= tol) n++;
    }
  return n;
}

describe('NativeBridge outside the shell, in Chromium', () => {
  const profile = tempProfile();
  let context: BrowserContext;
  let page: Page;
  beforeAll(async () => {
    context = await launchBrowser(profile.dir);
    page = await openServicePage(context, ui.origin);
  });
  afterAll(async () => {
    await context?.close();
    profile.remove();
  });

  it('gives the fallback values and records', async () => {
    const out = await page.evaluate(async () => {
      const s = (window as unknown as AnyWindow).__service;
      const { native } = await s.createServices();
      const idle = await native.getTrackerMetrics();
      await native.startTimer(180);
      const running = await native.getTrackerMetrics();
      return {
        idle,
        running,
        interval: await native.snapshotInterval(),
        app: await native.getActiveApp(),
        stopped: await native.stopTimer(),
        after: await native.getTrackerMetrics(),
      };
    });
    expect(out.idle).toEqual({ is_tracking: false, elapsed_seconds: 0, idle_seconds: 0, mouse_events_count: 0, keyboard_events_count: 0, activity_score: 0 });
    expect(out.running).toMatchObject({ is_tracking: true, elapsed_seconds: 0, idle_seconds: 0, mouse_events_count: 0, keyboard_events_count: 0 });
    expect(out.running.activity_score).toBeGreaterThanOrEqual(70);
    expect(out.running.activity_score).toBeLessThanOrEqual(94);
    expect(out.interval).toEqual([0, 0]);
    expect(out.app).toEqual({ app_name: 'Visual Studio Code', title: 'payment.service.ts — corvane-os', process_id: 8421 });
    expect(out.stopped).toBe(0);
    expect(out.after).toMatchObject({ is_tracking: false, activity_score: 0 });
  });

  it('opens a link that the shell cannot open in a new window without opener or referrer', async () => {
    const target = ui.origin + '/tests/support/service-page.html?opened';
    const popup = context.waitForEvent('page');
    await page.evaluate(async (url) => {
      const s = (window as unknown as AnyWindow).__service;
      const { native } = await s.createServices();
      await native.openExternalUrl(url);
    }, target);
    const opened = await popup;
    await opened.waitForLoadState();
    expect(opened.url()).toBe(target);
    expect(await opened.evaluate(() => ({ opener: window.opener, referrer: document.referrer }))).toEqual({ opener: null, referrer: '' });
    await opened.close();
  });

  it('draws the 640 × 360 placeholder JPEG, sharp and blurred with σ 12, at quality 0.8', async () => {
    const shots = await page.evaluate(async () => {
      const s = (window as unknown as AnyWindow).__service;
      const { native } = await s.createServices();
      return { sharp: await native.takeScreenshot(false), blurred: await native.takeScreenshot(true) };
    });
    expect(Object.keys(shots.sharp).sort()).toEqual(['base64_image', 'is_blurred']);
    expect(shots.sharp.is_blurred).toBe(false);
    expect(shots.blurred.is_blurred).toBe(true);
    const decode = (url: string) => {
      expect(url.startsWith('data:image/jpeg;base64,')).toBe(true);
      const bytes = Buffer.from(url.slice('data:image/jpeg;base64,'.length), 'base64');
      return { bytes, img: jpeg.decode(bytes, { useTArray: true, formatAsRGBA: true }) };
    };
    const sharp = decode(shots.sharp.base64_image);
    const blurred = decode(shots.blurred.base64_image);
    for (const d of [sharp, blurred]) {
      expect([d.img.width, d.img.height]).toEqual([640, 360]);
      expect(firstQuantTable(d.bytes)).toEqual(ijgLuminanceTable(80));
    }
    const BG = [0x0f, 0x17, 0x2a];
    const TITLE = [0x38, 0xbd, 0xf8];
    const CODE = [0x94, 0xa3, 0xb8];
    const titleBox: [number, number, number, number] = [38, 40, 340, 66];
    const codeBox: [number, number, number, number] = [38, 96, 480, 204];
    // Sharp: the background colour away from the text, and both text colours in their rows.
    expect(countNear(sharp.img, [500, 230, 640, 360], BG, 12)).toBe(140 * 130);
    expect(countNear(sharp.img, titleBox, TITLE, 60)).toBeGreaterThan(150);
    expect(countNear(sharp.img, codeBox, CODE, 60)).toBeGreaterThan(300);
    expect(countNear(sharp.img, [38, 0, 640, 38], TITLE, 60)).toBe(0); // nothing above the title
    // Blurred: no pixel keeps a text colour, and the image matches a σ 12 reference
    // blur of the sharp image far better than σ 6 or σ 24 references do.
    expect(countNear(blurred.img, titleBox, TITLE, 60)).toBe(0);
    expect(countNear(blurred.img, codeBox, CODE, 60)).toBe(0);
    const diff = (sigma: number) => meanAbsDiff(blurred.img.data, referenceBlurOver(sharp.img.data, 640, 360, sigma), 640, 360);
    const d12 = diff(12);
    expect(d12).toBeLessThan(1.5);
    expect(diff(6)).toBeGreaterThan(2 * d12);
    expect(diff(24)).toBeGreaterThan(2 * d12);

    // The engine without a canvas filter gets our own Gaussian: same result.
    const own = await page.evaluate(async () =>
      (window as unknown as AnyWindow).__service.drawPlaceholderScreenshot(true, { useCanvasFilter: false }),
    );
    const ownImg = decode(own).img;
    expect(meanAbsDiff(ownImg.data, referenceBlurOver(sharp.img.data, 640, 360, 12), 640, 360)).toBeLessThan(1.5);
  });
});
