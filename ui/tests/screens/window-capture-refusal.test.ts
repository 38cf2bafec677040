// The line under the activity panel when the desktop does not allow
// screenshots, in Chromium against the substitute service. The native side
// cannot run in a browser: a stand-in shell answers take_screenshot with the
// native refusal text (as the portal source does after the user said no)
// and every other command as missing (failures inside the shell: zero
// metrics, the probe's fallback record, no image).
import jpeg from 'jpeg-js';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { openWindow, saveArtifact, signIn, startRig, text, waitForText, type Rig } from './harness';

const REFUSAL = "Screenshots are not allowed by the desktop. Allow them in the system's privacy settings.";

let rig: Rig;

beforeAll(async () => {
  rig = await startRig();
});

afterAll(async () => {
  await rig?.stop();
});

describe('screenshots refused by the desktop', () => {
  it('shows the one line under the activity panel after a refused capture, and keeps the window working', async () => {
    const { context, page } = await openWindow(rig);
    // From the next document on, the page sees a shell that refuses captures.
    await context.addInitScript((refusal: string) => {
      (window as unknown as Record<string, unknown>).__KESTROVA_SHELL__ = {
        invoke: (command: string) =>
          Promise.reject(command === 'take_screenshot' ? refusal : 'command ' + command + ' not found'),
        listen: () => Promise.resolve(() => undefined),
      };
    }, REFUSAL);
    await page.reload();
    await page.waitForSelector('[data-testid="header"]');
    await signIn(page, 'amara.okafor@northwind.example');
    expect(await page.locator('[data-testid="capture-notice"]').count()).toBe(0);

    await page.click('[data-testid="snapshot"]');
    await page.waitForSelector('[data-testid="capture-notice"]');
    expect(await text(page, 'capture-notice')).toBe(REFUSAL);
    // One line, and it sits right below the activity panel.
    expect(await page.locator('[data-testid="capture-notice"]').count()).toBe(1);
    const panel = await page.locator('[data-testid="activity-panel"]').boundingBox();
    const notice = await page.locator('[data-testid="capture-notice"]').boundingBox();
    expect(notice!.y).toBeGreaterThanOrEqual(panel!.y + panel!.height - 1);
    // A second refused capture adds nothing, and no picture stands in for the missing one.
    await page.click('[data-testid="snapshot"]');
    expect(await page.locator('[data-testid="capture-notice"]').count()).toBe(1);
    expect(await page.locator('[data-testid="preview"]').count()).toBe(0);
    await page.locator('[data-testid="capture-notice"]').scrollIntoViewIfNeeded();
    await saveArtifact(page, 'window-screenshots-not-allowed');
    await context.close();
  });
});

// A desktop where the tracker cannot count input (a Wayland session): the
// stand-in shell answers like the native core there, with zero counts and
// "input_counted": false.
describe('input that the desktop does not let the tracker count', () => {
  it('shows "not measured" instead of 0 %, and the upload still carries zero counts', async () => {
    const image =
      'data:image/jpeg;base64,' +
      Buffer.from(jpeg.encode({ data: Buffer.alloc(16 * 9 * 4, 90), width: 16, height: 9 }, 80).data).toString('base64');
    const { context, page } = await openWindow(rig);
    await context.addInitScript((shot: string) => {
      let started = 0;
      const answers: Record<string, () => unknown> = {
        start_timer: () => ((started = Date.now()), null),
        stop_timer: () => Math.floor((Date.now() - started) / 1000),
        get_tracker_metrics: () => ({
          is_tracking: started > 0,
          elapsed_seconds: 0,
          idle_seconds: 0,
          mouse_events_count: 0,
          keyboard_events_count: 0,
          activity_score: 0,
          input_counted: false,
        }),
        snapshot_interval: () => [0, 0],
        get_active_app: () => ({ app_name: 'Desktop Workspace', title: 'Active Session', process_id: 0 }),
        take_screenshot: () => ({ base64_image: shot, width: 16, height: 9, is_blurred: false }),
      };
      (window as unknown as Record<string, unknown>).__KESTROVA_SHELL__ = {
        invoke: (command: string) =>
          command in answers ? Promise.resolve(answers[command]!()) : Promise.reject('command ' + command + ' not found'),
        listen: () => Promise.resolve(() => undefined),
      };
    }, image);
    await page.reload();
    await page.waitForSelector('[data-testid="header"]');
    await signIn(page, 'amara.okafor@northwind.example');
    await rig.service.control.clear();
    await page.click('[data-testid="start-stop"]');
    await waitForText(page, 'status-label', 'Active Work Session');
    await waitForText(page, 'activity-badge', 'not measured');
    await waitForText(page, 'inputs', 'inputs not measured');
    expect(await page.locator('[data-testid="activity-badge"]').getAttribute('title')).toBe(
      'This desktop does not let the tracker count keyboard and mouse input',
    );
    await saveArtifact(page, 'window-input-not-measured');
    // The forced first capture reaches the service with the zero counts of the record.
    let shots: { body: Record<string, unknown> }[] = [];
    for (let i = 0; i < 50 && shots.length === 0; i++) {
      await page.waitForTimeout(100);
      shots = (await rig.service.control.received()).filter((r) => r.method === 'POST' && r.path.endsWith('/screenshots'));
    }
    expect(shots).toHaveLength(1);
    expect(shots[0]!.body).toMatchObject({ activityScore: 0, mouseEvents: 0, keyboardEvents: 0 });
    await page.click('[data-testid="start-stop"]');
    await waitForText(page, 'status-label', 'Ready to Track');
    await context.close();
  });
});
