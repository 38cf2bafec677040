// The page's thread during captures, in the running application: the real
// tracker on a 1920 × 1080 Xvfb screen filled with noise, tracking, and 20
// "Snapshot" captures, each waited for until its preview is on screen and
// its upload has reached the service. An event-loop lag probe in the page
// (a 5 ms interval; lag = how late each callback ran) records the longest
// block and the 99th percentile over the captures, and the page reports
// which scaling path it has (createImageBitmap, OffscreenCanvas).
//
// KESTROVA_APP_BINARY picks the program, KESTROVA_BENCH_LABEL names the run.
// Run: cd e2e && npx vitest run --config vitest.preview-bench.config.ts previewLag
// Writes bench/preview/lag-LABEL.json.

import { spawn, spawnSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { DEMO, REPO, appBinary, driveWindow, launchApp, makeProfile, sleep, startDisplay, startService, waitFor, type App } from '../../e2e/support';
import { track } from '../../e2e/support/display';

declare const it: (name: string, fn: () => Promise<void>, timeout?: number) => void;

const LABEL = process.env.KESTROVA_BENCH_LABEL ?? 'current';
const CAPTURES = 20;

it('measures the page thread during captures', async () => {
  const display = await startDisplay('1920x1080');
  const noise = join(makeProfile('bench-noise').root, 'noise.png');
  spawnSync('convert', ['-size', '1920x1080', 'xc:', '+noise', 'Random', noise]);
  track(spawn('display', ['-window', 'root', noise], { env: { ...process.env, DISPLAY: display.name }, stdio: 'ignore' }));
  await sleep(2_000);

  const service = await startService();
  const app: App = await launchApp({ profile: makeProfile('bench'), display });
  const { click, exists, textOf, waitForText, useService, signIn } = driveWindow(() => app);
  await useService(service.apiBase);
  await signIn(DEMO.accepted.email);
  await waitFor('a selected project', async () => (await textOf('picker-line1')) !== 'Select a Project...', 30_000);
  await click('start-stop');
  await waitForText('status-label', 'Active Work Session');
  // Uploads counted from the page's log line (its console goes to the
  // output): asking the service for what it received would copy every
  // multi-megabyte image at each poll.
  const uploads = async () => app.output().split('[Native Tracker] Real screenshot logged for ').length - 1;
  await waitFor('the first capture', async () => (await uploads()) >= 1 && (await exists('preview')), 30_000);
  await sleep(2_000);

  const paths = await app.evaluate(() => ({
    createImageBitmap: typeof createImageBitmap === 'function',
    offscreenCanvas: typeof OffscreenCanvas === 'function',
    devicePixelRatio: window.devicePixelRatio,
  }));
  await app.evaluate(() => {
    const w = window as unknown as { __lags: number[] };
    w.__lags = [];
    let last = performance.now();
    setInterval(() => {
      const now = performance.now();
      w.__lags.push(Math.max(0, now - last - 5));
      last = now;
    }, 5);
  });
  for (let n = 0; n < CAPTURES; n++) {
    const before = await uploads();
    const src = await app.evaluate(() => document.querySelector('[data-testid="preview"] img')?.getAttribute('src') ?? '');
    await app.evaluate(() => (document.querySelector('[data-testid="snapshot"]') as HTMLButtonElement).click());
    await waitFor(
      'the preview and the upload',
      async () =>
        (await uploads()) > before &&
        (await app.evaluate((s: string) => document.querySelector('[data-testid="preview"] img')?.getAttribute('src') !== s, src)),
      30_000,
      20,
    );
  }
  const lags = (await app.evaluate(() => (window as unknown as { __lags: number[] }).__lags)).sort((a, b) => a - b);
  const result = {
    label: LABEL,
    binary: appBinary(),
    date: new Date().toISOString(),
    captures: CAPTURES,
    paths,
    maxLagMs: Math.round(lags.at(-1)! * 10) / 10,
    p99LagMs: Math.round(lags[Math.floor(lags.length * 0.99)]! * 10) / 10,
    samples: lags.length,
  };
  console.log('[bench]', JSON.stringify(result));
  writeFileSync(join(REPO, 'bench', 'preview', `lag-${LABEL}.json`), JSON.stringify(result, null, 2) + '\n');
  await app.close();
  await service.stop();
}, 600_000);
