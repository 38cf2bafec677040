// How long a capture blocks the page's script thread on a 4K screen: the real
// tracker on a 3840x2160 Xvfb, signed in and
// tracking, at the display scales 1 and 2 (HiDPI: a device pixel ratio of 2,
// so the preview is twice as wide). A probe in the page (a 16 ms interval;
// lag = how late a callback ran, i.e. how long the thread was busy beyond
// its period) runs while the "Snapshot" button is pressed; each capture's
// figure is the longest lag from the press until the service holds its
// upload and the preview shows it. The native capture itself runs in the
// application's process, not on the page's thread: what the probe sees is
// the reply's way through the page (the bridge's answer, the preview, the
// upload's body) and whatever else the page did meanwhile. Then the same with
// the upload failing (dropped connection), so the capture goes to the queue.
// Two desktops: photo-like (a JPEG of about a megabyte) and noise, the worst
// case (every capture about 3.6 MB of base64).
import { spawnSync } from 'node:child_process';
import { join } from 'node:path';
import { it } from 'vitest';
import { DEMO, REPO, driveWindow, startDisplay, startService, waitFor, x } from '../support';
import { median, signedInTracker, writeResult } from './window';

const CAPTURES = Number(process.env.KESTROVA_BENCH_4K_CAPTURES ?? 10);
const PROBE_MS = 16;
const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

interface Probe {
  __lag: [number, number][];
  __previews: number;
}

it('measures how long 4K captures block the page', async () => {
  const display = await startDisplay('3840x2160');
  const desktops: Record<string, string[]> = {
    photo: ['-seed', '7', '-size', '3840x2160', 'plasma:fractal', '-blur', '0x1'],
    noise: ['-seed', '7', '-size', '3840x2160', 'xc:', '+noise', 'Random'],
  };
  const service = await startService();
  const result: Record<string, { sent: number[]; queued: number[]; dpr: number }> = {};
  try {
    for (const [desktop, image] of Object.entries(desktops)) {
      for (const scale of [1, 2]) {
        const background = join(REPO, `build/bench/desktop-4k-${desktop}.png`);
        x(display, 'convert', [...image, background]);
        spawnSync('display', ['-window', 'root', background], { env: { ...process.env, DISPLAY: display.name } });
        const app = await signedInTracker(service, DEMO.accepted.email, { GDK_SCALE: String(scale) });
        const { click, waitForText } = driveWindow(() => app);
        await click('start-stop');
        await waitForText('status-label', 'Active Work Session');
        await sleep(3000);
        const dpr = await app.evaluate(() => window.devicePixelRatio);
        await app.evaluate((period: number) => {
          const w = window as unknown as Probe;
          w.__lag = [];
          w.__previews = 0;
          let last = performance.now();
          setInterval(() => {
            const now = performance.now();
            w.__lag.push([now, Math.max(0, now - last - period)]);
            last = now;
          }, period);
          let mark = '';
          new MutationObserver(() => {
            const src = document.querySelector('img[alt="Screen capture preview"]')?.getAttribute('src') ?? '';
            if (src && src !== mark) {
              mark = src;
              w.__previews += 1;
            }
          }).observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ['src'] });
        }, PROBE_MS);
        const lastSeq = async () => ((await service.control.received()) as { seq: number }[]).at(-1)?.seq ?? 0;
        const uploaded = async (since: number) =>
          ((await service.control.received(since)) as { method: string; path: string; fault?: string }[]).some(
            (r) => r.method === 'POST' && r.path.startsWith('/api/v1/screenshots'),
          );
        const one = async (): Promise<number> => {
          const since = await lastSeq();
          const previews = await app.evaluate(() => (window as unknown as Probe).__previews);
          const t0 = await app.evaluate(() => performance.now());
          await click('snapshot');
          await waitFor('the upload', () => uploaded(since), 30_000, 20);
          await waitFor('the preview', async () => (await app.evaluate(() => (window as unknown as Probe).__previews)) > previews, 30_000, 20);
          // The queue's write (a failed upload) or the upload's answer may still follow.
          await sleep(300);
          const worst = await app.evaluate(
            (from: number) => Math.max(0, ...(window as unknown as Probe).__lag.filter(([t]) => t >= from).map(([, l]) => l)),
            t0,
          );
          await sleep(300);
          return worst;
        };
        // The first capture sets up the capture source and the preview's paths.
        await one();
        const sent: number[] = [];
        for (let i = 0; i < CAPTURES; i++) sent.push(await one());
        const queued: number[] = [];
        for (let i = 0; i < CAPTURES; i++) {
          await service.control.fail('POST /screenshots', { mode: 'drop', count: 1 });
          queued.push(await one());
        }
        await service.control.clearFaults();
        result[`${desktop}, scale ${scale}`] = { sent, queued, dpr };
        console.log(
          `4K ${desktop}, scale ${scale} (dpr ${dpr}): longest block per capture, sent: median ${median(sent).toFixed(0)} ms, max ${Math.max(...sent).toFixed(0)} ms; ` +
            `queued: median ${median(queued).toFixed(0)} ms, max ${Math.max(...queued).toFixed(0)} ms`,
        );
        await click('start-stop');
        await waitForText('status-label', 'Ready to Track');
        await app.close();
      }
    }
  } finally {
    await service.stop();
    display.stop();
  }
  writeResult('capture4k', { captures: CAPTURES, probeMs: PROBE_MS, result });
}, 1_800_000);
