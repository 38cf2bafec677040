// The line under the activity panel when the desktop does not allow
// screenshots, in Chromium against the substitute service. The native side
// cannot run in a browser: a stand-in shell answers take_screenshot with the
// native refusal text (as the portal source does after the user said no)
// and every other command as missing (failures inside the shell: zero
// metrics, the probe's fallback record, no image).
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { openWindow, saveArtifact, signIn, startRig, text, type Rig } from './harness';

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
