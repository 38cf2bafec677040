// The real window as assistive technology sees it: the start/stop button is
// found by the accessible name WebKit computes for it ("Start tracking",
// then "Stop tracking"), not by a test id, and pressing it starts and stops
// a session that reaches the substitute service.
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { DEMO, REPO, driveWindow, launchApp, startService, waitFor, type App, type RunningService } from '../support';
import type { ElementRef } from '../support/webdriver';

let service: RunningService;
let app: App | undefined;

beforeAll(async () => {
  service = await startService();
});

afterAll(async () => {
  await app?.close().catch(() => app?.kill());
  await service?.stop();
});

const { waitForText, useService, signIn } = driveWindow(() => app!);

/** Every button of the page whose computed accessible name is `name`. */
async function buttonsNamed(name: string): Promise<ElementRef[]> {
  const { driver } = app!;
  const found: ElementRef[] = [];
  for (const element of await driver.findElements('button, [role="button"]')) {
    if ((await driver.computedLabel(element)) === name) found.push(element);
  }
  return found;
}

const posts = async (path: string) =>
  (await service.control.received()).filter((r) => r.method === 'POST' && r.path === '/api/v1' + path);

describe('the start/stop button by its accessible name', () => {
  it('is one button named "Start tracking" that starts, then "Stop tracking" that stops', async () => {
    app = await launchApp();
    await useService(service.apiBase);
    await signIn(DEMO.accepted.email);
    await waitFor('the first project', async () => (await app!.evaluate(() => document.querySelector('[data-testid="picker-line1"]')?.textContent)) !== 'Select a Project...');

    const [start, ...more] = await buttonsNamed('Start tracking');
    expect(start).toBeDefined();
    expect(more).toHaveLength(0);
    expect(await app.driver.computedRole(start!)).toBe('button');
    expect(await app.driver.elementAttribute(start!, 'aria-busy')).toBe('false');
    await app.driver.click(start!);
    await waitForText('status-label', 'Active Work Session');
    await waitFor('the start on the service', async () => (await posts('/time/start')).length === 1);
    // The button keeps its place and takes the other name.
    expect(await buttonsNamed('Start tracking')).toHaveLength(0);
    await waitForText('time-text', /^00:00:0[1-9]$/);
    const artifacts = join(REPO, 'build', 'test-artifacts');
    mkdirSync(artifacts, { recursive: true });
    await app.screenshot(join(artifacts, 'e2e-a11y-tracking.png'));

    const [stop, ...moreStops] = await buttonsNamed('Stop tracking');
    expect(stop).toBeDefined();
    expect(moreStops).toHaveLength(0);
    await app.driver.click(stop!);
    await waitForText('status-label', 'Ready to Track');
    await waitFor('the stop on the service', async () => (await posts('/time/stop')).length === 1);
    expect(await buttonsNamed('Start tracking')).toHaveLength(1);
  });
});
