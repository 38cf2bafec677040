// A minimised window keeps the session's schedule. Employees keep the
// tracker minimised most of the day; a hidden page must still send a
// heartbeat every 10 s and an activity sample every 5 s, and its clock must
// agree with the native timer's when the window comes back.
//
// The real application under Xvfb + openbox, minimised with xdotool (the
// window manager iconifies it, the page becomes hidden) for five minutes
// while a session runs against a private substitute service. This file
// mostly waits; it runs beside the other e2e files.

import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, expect, it } from 'vitest';
import { DEMO, REPO, driveWindow, launchApp, sleep, startService, waitFor, x, type App, type RunningService } from '../support';

const ARTIFACTS = join(REPO, 'build', 'test-artifacts');
const MINIMISED_MS = 5 * 60_000;

let service: RunningService;
let app: App | undefined;

beforeAll(async () => {
  service = await startService();
  mkdirSync(ARTIFACTS, { recursive: true });
});

afterAll(async () => {
  await app?.close().catch(() => app?.kill());
  await service?.stop();
});

const { click, textOf, waitForText, useService, signIn } = driveWindow(() => app!);
const posts = async (path: string) =>
  (await service.control.received()).filter((r) => r.method === 'POST' && r.path === '/api/v1' + path);
const seconds = (hms: string) => hms.split(':').reduce((acc, part) => acc * 60 + Number(part), 0);
const pageHidden = () => app!.evaluate(() => document.visibilityState);

it(
  'keeps heartbeats, samples and the shown time on schedule for five minutes minimised',
  async () => {
    app = await launchApp();
    await useService(service.apiBase);
    await signIn(DEMO.accepted.email);
    await click('start-stop');
    await waitForText('status-label', 'Active Work Session');
    const win = await app.mainWindow();

    x(app.display, 'xdotool', ['windowminimize', '--sync', win.id]);
    await waitFor('the page to be hidden', async () => (await pageHidden()) === 'hidden', 10_000);
    // Count from a clean slate once the page is hidden.
    await service.control.clear();
    const from = Date.now();
    await sleep(MINIMISED_MS);
    const beats = (await posts('/time/heartbeat')).length;
    const samples = (await posts('/activities')).reduce(
      (n, r) => n + ((r.body as { activities?: unknown[] }).activities?.length ?? 0),
      0,
    );
    const minimisedFor = Date.now() - from;

    x(app.display, 'xdotool', ['windowactivate', '--sync', win.id]);
    await waitFor('the page to be visible', async () => (await pageHidden()) === 'visible', 10_000);
    // The shown time and the native timer, read in one page turn.
    const both = await app.evaluate(async () => {
      const shell = (window as unknown as { __KESTROVA_SHELL__: { invoke(c: string): Promise<{ elapsed_seconds: number }> } })
        .__KESTROVA_SHELL__;
      const shown = document.querySelector('[data-testid="time-text"]')?.textContent ?? '';
      const metrics = await shell.invoke('get_tracker_metrics');
      return { shown, native: metrics.elapsed_seconds };
    });
    await app.desktopScreenshot(join(ARTIFACTS, 'e2e-minimised-restored.png'));
    console.log(
      `minimised ${minimisedFor} ms: ${beats} heartbeats, ${samples} samples; shown ${both.shown}, native ${both.native} s`,
    );

    expect(beats).toBeGreaterThanOrEqual(29);
    expect(beats).toBeLessThanOrEqual(31);
    expect(samples).toBeGreaterThanOrEqual(58);
    expect(samples).toBeLessThanOrEqual(62);
    expect(Math.abs(seconds(both.shown) - both.native)).toBeLessThanOrEqual(1);
    await click('start-stop');
    await waitForText('status-label', 'Ready to Track');
    expect(await textOf('time-text')).toBe('00:00:00');
  },
  MINIMISED_MS + 120_000,
);
