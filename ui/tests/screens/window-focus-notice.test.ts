// The settings panel's line about the desktop's focus services, in Chromium
// against the substitute service. The native side cannot run in a browser:
// a stand-in shell answers get_focus_notice as the native side does on
// GNOME Shell (a text when the user must act, else null) and every other
// command as missing, so NativeBridge's fallbacks serve them.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { openWindow, saveArtifact, signIn, startRig, text, type Rig } from './harness';

let rig: Rig;

beforeAll(async () => {
  rig = await startRig();
});

afterAll(async () => {
  await rig?.stop();
});

describe('the focus notice in the settings panel', () => {
  it.each([
    ['the extension needs a new login', 'Log out and back in to let Kestrova see the active application'],
    ['extensions are turned off', 'GNOME extensions are turned off'],
    ['nothing to do', null],
  ])('%s', async (name, notice) => {
    const { context, page } = await openWindow(rig);
    await context.addInitScript((answer: string | null) => {
      const w = window as unknown as Record<string, unknown>;
      w.__KESTROVA_SHELL__ = {
        invoke: (command: string) => {
          if (command !== 'get_focus_notice') return Promise.reject('command ' + command + ' not found');
          w.__focusNoticeAsked = true;
          return Promise.resolve(answer);
        },
        listen: () => Promise.resolve(() => undefined),
      };
    }, notice);
    await page.reload();
    await page.waitForSelector('[data-testid="header"]');
    await signIn(page, 'amara.okafor@northwind.example');
    await page.click('[data-testid="preferences-button"]');
    await page.waitForSelector('[data-testid="settings"]');
    if (notice === null) {
      // Asked, answered, and two frames later still no line.
      await page.waitForFunction(() => (window as unknown as Record<string, unknown>).__focusNoticeAsked === true);
      await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
      expect(await page.locator('[data-testid="focus-notice"]').count()).toBe(0);
    } else {
      await page.waitForSelector('[data-testid="focus-notice"]');
      expect(await text(page, 'focus-notice')).toBe(notice);
      expect(await page.locator('[data-testid="focus-notice"]').count()).toBe(1);
      await saveArtifact(page, `settings-focus-notice-${name.replace(/\W+/g, '-')}`);
    }
    await context.close();
  });
});
