// The capture preview in the real application on a 1920×1080 display: the
// window shows a downscaled copy (an object URL at the panel's 448 CSS px
// times the display's pixel ratio) whose pixels are the capture's, while the
// service receives the full-size capture.

import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { DEMO, driveWindow, launchApp, sharedDisplay, startService, waitFor, type App, type RunningService } from '../support';

let service: RunningService;
let app: App | undefined;

beforeAll(async () => {
  await sharedDisplay();
  service = await startService();
});

afterAll(async () => {
  await app?.close().catch(() => app?.kill());
  await service?.stop();
});

const { click, textOf, exists, waitForText, useService, signIn } = driveWindow(() => app!);

/** Width and height from a JPEG's frame header. */
function jpegSize(bytes: Buffer): [number, number] {
  let i = 2;
  while (i + 9 < bytes.length) {
    if (bytes[i] !== 0xff) throw new Error('not a JPEG marker at ' + i);
    const marker = bytes[i + 1]!;
    const length = bytes.readUInt16BE(i + 2);
    if (marker >= 0xc0 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8 && marker !== 0xcc) {
      return [bytes.readUInt16BE(i + 7), bytes.readUInt16BE(i + 5)];
    }
    i += 2 + length;
  }
  throw new Error('no JPEG frame header');
}

describe('capture preview in the real window', () => {
  it('shows a downscaled copy of the capture and uploads the full-size capture', async () => {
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

    const upload = await waitFor('the first capture', async () =>
      (await service.control.received()).find((r) => r.method === 'POST' && r.path === '/api/v1/screenshots'),
    );
    const image = String(upload.body.storagePath);
    expect(image.startsWith('data:image/jpeg;base64,')).toBe(true);
    expect(jpegSize(Buffer.from(image.slice(image.indexOf(',') + 1), 'base64'))).toEqual([1920, 1080]);

    await waitFor('the preview', () => exists('preview'));
    // The preview next to the uploaded capture scaled to the same size in
    // the page: mean difference per channel, and the preview's own size.
    const seen = (await app.evaluate(async (full: string) => {
      const img = document.querySelector('[data-testid="preview"] img') as HTMLImageElement;
      await img.decode();
      const w = img.naturalWidth;
      const h = img.naturalHeight;
      const pixels = async (src: string) => {
        const el = new Image();
        el.src = src;
        await el.decode();
        const canvas = document.createElement('canvas');
        canvas.width = w;
        canvas.height = h;
        const ctx = canvas.getContext('2d')!;
        ctx.drawImage(el, 0, 0, w, h);
        return ctx.getImageData(0, 0, w, h).data;
      };
      const a = await pixels(img.src);
      const b = await pixels(full);
      let sum = 0;
      for (let i = 0; i < a.length; i += 4) sum += Math.abs(a[i]! - b[i]!) + Math.abs(a[i + 1]! - b[i + 1]!) + Math.abs(a[i + 2]! - b[i + 2]!);
      return { src: img.src.slice(0, 5), w, h, dpr: window.devicePixelRatio, meanDiff: sum / ((a.length / 4) * 3) };
    }, image)) as { src: string; w: number; h: number; dpr: number; meanDiff: number };

    expect(seen.src).toBe('blob:');
    const width = Math.min(1920, Math.ceil(448 * (seen.dpr || 1)));
    expect([seen.w, seen.h]).toEqual([width, Math.round((1080 * width) / 1920)]);
    expect(seen.meanDiff).toBeLessThan(4);
  });
});
