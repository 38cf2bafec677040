// The tracker window for keyboard and screen-reader users, in Chromium
// against the substitute service:
// - an axe-core audit (WCAG 2.1 A and AA rules and best practices) of every
//   screen state in both themes, failing on any finding, with the colour
//   contrast that axe leaves "incomplete" worked out by hand;
// - the accessible names, roles and states of the controls, as the browser's
//   accessibility tree computes them;
// - the whole path from sign-in to settings with the keyboard alone;
// - the terms prompt's link row whole at the smallest and the largest window;
// - a start under way shown on the button;
// - a render error kept inside its panel or overlay.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import {
  DEMO,
  accessibilityFindings,
  judgeContrast,
  openSignedIn,
  openWindow,
  saveArtifact,
  settleAnimations,
  signIn,
  startRig,
  text,
  waitForText,
  writeStored,
  type Rig,
} from './harness';

let rig: Rig;

beforeAll(async () => {
  rig = await startRig();
});

afterAll(async () => {
  await rig?.stop();
});

beforeEach(async () => {
  await rig.service.control.reset();
});

type Theme = 'dark' | 'light';
const THEMES: Theme[] = ['dark', 'light'];

const received = async (method: string, path: string) =>
  (await rig.service.control.received()).filter((r) => r.method === method && r.path.startsWith(path));

/** Opens the window in a fresh profile whose stored theme is `theme`. */
async function openInTheme(theme: Theme, path = '/') {
  const opened = await openWindow(rig, path);
  await writeStored(opened.page, 'desktop_theme', theme);
  await opened.page.reload();
  await opened.page.waitForSelector('[data-testid="header"], [data-testid="oauth-callback"]');
  expect(await opened.page.evaluate(() => document.documentElement.className)).toBe(theme);
  return opened;
}

/** The data-testid of the focused element (or its tag when it has none). */
const focused = (page: Page) =>
  page.evaluate(() => {
    const el = document.activeElement;
    return el?.getAttribute('data-testid') ?? el?.tagName.toLowerCase() ?? null;
  });

/** Presses Tab (Shift+Tab with `back`) until `testId` has focus; fails after `max` presses. */
async function tabTo(page: Page, testId: string, { back = false, max = 20 } = {}): Promise<void> {
  const seen: Array<string | null> = [];
  for (let i = 0; i < max; i++) {
    await page.keyboard.press(back ? 'Shift+Tab' : 'Tab');
    const now = await focused(page);
    if (now === testId) return;
    seen.push(now);
  }
  throw new Error(`Tab never reached ${testId}; focus went ${JSON.stringify(seen)}`);
}

describe('accessibility audit', () => {
  // One walk through the window's states per group, each audited where it
  // stands; the groups start from fresh windows so that each stays short.
  const auditor = (theme: Theme) => {
    const findings: string[] = [];
    const audit = async (page: Page, state: string) => {
      findings.push(...(await accessibilityFindings(page, `${theme} ${state}`)));
    };
    return { findings, audit };
  };

  it.each(THEMES)('finds nothing signed out and in the terms prompt, %s theme', async (theme) => {
    const { findings, audit } = auditor(theme);
    // Signed out: the sign-in form, then with a refused password.
    const { context, page } = await openInTheme(theme);
    await audit(page, 'sign-in form');
    await page.fill('[data-testid="email"]', DEMO.noTerms.email);
    await page.fill('[data-testid="password"]', 'wrong-password');
    await page.click('[data-testid="sign-in-submit"]');
    await page.waitForSelector('[data-testid="sign-in-error"]');
    await audit(page, 'sign-in error');

    // A user who never accepted: the terms prompt, also with a failed save.
    await signIn(page, DEMO.noTerms.email);
    await page.waitForSelector('[data-testid="terms"]');
    await audit(page, 'terms prompt');
    await rig.service.control.fail('POST /auth/accept-terms', { mode: 'error', status: 500, body: { success: false, message: 'Acceptance store is down' } });
    await page.check('[data-testid="terms-agree"]');
    await page.check('[data-testid="terms-collection"]');
    await page.click('[data-testid="terms-accept"]');
    await page.waitForSelector('[data-testid="terms-error"]');
    await audit(page, 'terms error');
    await page.click('[data-testid="terms-accept"]');
    await page.waitForSelector('[data-testid="terms"]', { state: 'detached' });

    await context.close();
    expect(findings).toEqual([]);
  });

  it.each(THEMES)('finds nothing from idle to a running session, %s theme', async (theme) => {
    const { findings, audit } = auditor(theme);
    const { context, page } = await openInTheme(theme);
    await signIn(page, DEMO.accepted.email);
    // Idle, the open picker, a refused start.
    await page.waitForFunction(() => document.querySelector('[data-testid="picker-line1"]')?.textContent !== 'Select a Project...');
    await audit(page, 'idle');
    await saveArtifact(page, `a11y-idle-${theme}`);
    await page.click('[data-testid="picker-button"]');
    await page.waitForSelector('[data-testid="picker-list"]');
    await audit(page, 'picker open');
    await page.keyboard.press('Escape');
    await rig.service.control.fail('POST /time/start', {
      mode: 'error',
      status: 409,
      body: { success: false, message: 'A timer is already running for this account.' },
    });
    await page.click('[data-testid="start-stop"]');
    await page.waitForSelector('[data-testid="start-error"]');
    await audit(page, 'start error');

    // A start under way, then tracking with the preview, privacy mode on and a queued upload.
    await rig.service.control.fail('POST /time/start', { mode: 'delay', delayMs: 1500 });
    await rig.service.control.fail('POST /screenshots', { mode: 'drop', count: 5 });
    await page.click('[data-testid="picker-button"]');
    await page.locator('[data-testid="picker-project"]', { hasText: 'Payroll Migration' }).locator('button').first().click();
    await page.click('[data-testid="start-stop"]');
    await page.waitForSelector('[data-testid="start-stop"][aria-busy="true"]');
    await audit(page, 'start under way');
    await waitForText(page, 'status-label', 'Active Work Session');
    await page.waitForSelector('[data-testid="preview"] img');
    await page.waitForSelector('[data-testid="sync-badge"]');
    await audit(page, 'tracking');
    await saveArtifact(page, `a11y-tracking-${theme}`);

    await context.close();
    expect(findings).toEqual([]);
  });

  it.each(THEMES)('finds nothing in the settings panel, after a stop and offline, %s theme', async (theme) => {
    const { findings, audit } = auditor(theme);
    const { context, page } = await openInTheme(theme);
    await signIn(page, DEMO.accepted.email);
    await page.waitForFunction(() => document.querySelector('[data-testid="picker-line1"]')?.textContent !== 'Select a Project...');
    await page.click('[data-testid="start-stop"]');
    await waitForText(page, 'status-label', 'Active Work Session');
    // The settings panel over the running session.
    await page.click('[data-testid="preferences-button"]');
    await page.waitForSelector('[data-testid="settings"]');
    await audit(page, 'settings panel');
    await saveArtifact(page, `a11y-settings-${theme}`);
    await page.keyboard.press('Escape');
    // A session of less than a second adds no row to the day list: the stop
    // waits for the first whole second (the audit may have taken longer).
    await page.waitForFunction(() => /^(?!00:00:00$)\d+:\d\d:\d\d$/.test(document.querySelector('[data-testid="time-text"]')?.textContent ?? ''));
    await page.click('[data-testid="start-stop"]');
    await waitForText(page, 'status-label', 'Ready to Track');
    await page.waitForSelector('[data-testid="day-entry"]');
    await audit(page, 'after a stop');

    // Without the service: the offline badge.
    await context.setOffline(true);
    await page.click('[data-testid="start-stop"]');
    await waitForText(page, 'status-label', 'Active Work Session');
    await page.click('[data-testid="snapshot"]');
    await page.waitForFunction(() => /^Offline/.test(document.querySelector('[data-testid="sync-badge"]')?.textContent ?? ''));
    await audit(page, 'offline');
    await context.close();

    expect(findings).toEqual([]);
  });

  it.each(THEMES)('finds nothing on the Google callback screen, %s theme', async (theme) => {
    const { findings, audit } = auditor(theme);
    // The Google callback screen (unconfigured in this build).
    const callback = await openInTheme(theme, '/auth/callback');
    await waitForText(callback.page, 'oauth-error', 'Google sign-in is not configured.');
    await audit(callback.page, 'Google callback');
    await callback.context.close();

    expect(findings).toEqual([]);
  });

  // The contrast axe cannot decide (text over an overlapping element, pseudo
  // content) worked out by hand from Tailwind's published sRGB values: the
  // terms text and its link row are zinc-400 #9f9fa9 on the prompt's
  // zinc-950 #09090b, (0.3473 + 0.05) / (0.0028 + 0.05) = 7.585:1; the rows
  // under the open picker are not seen at all.
  it('the colour contrast axe leaves incomplete: the terms text and its link row 7.59:1, the rows under the open picker hidden', async () => {
    const { context, page } = await openInTheme('light');
    await signIn(page, DEMO.noTerms.email);
    await page.waitForSelector('[data-testid="terms"]');
    await settleAnimations(page);
    const terms = ['[data-testid="terms"] p.leading-relaxed', ...['help', 'developers', 'terms', 'privacy'].map((p) => `[data-testid="terms"] a[data-page="${p}"]`)];
    for (const selector of terms) {
      const judged = await judgeContrast(page, selector);
      expect(judged.hiddenUnder, selector).toBeNull();
      expect(judged.ratio, selector).toBeCloseTo(7.585, 2);
    }
    await page.click('[data-testid="terms-not-now"]');
    await page.waitForSelector('[data-testid="terms"]', { state: 'detached' });
    await page.click('[data-testid="picker-button"]');
    await page.waitForSelector('[data-testid="picker-list"]');
    await settleAnimations(page);
    for (const testId of ['status-label', 'inputs', 'billable']) {
      expect((await judgeContrast(page, `[data-testid="${testId}"]`)).hiddenUnder, testId).toBe('picker-list');
    }
    // The same rows with the list closed are seen and judged (slate-600/500 on white, both above 4.5:1).
    await page.keyboard.press('Escape');
    await page.waitForSelector('[data-testid="picker-list"]', { state: 'detached' });
    for (const testId of ['status-label', 'inputs', 'billable']) {
      const judged = await judgeContrast(page, `[data-testid="${testId}"]`);
      expect(judged.hiddenUnder, testId).toBeNull();
      expect(judged.ratio, testId).toBeGreaterThan(4.5);
    }
    await context.close();
  });

  it.each(THEMES)('placeholders and the grey texts meet 4.5:1, %s theme', async (theme) => {
    // axe does not judge ::placeholder colours; the ratio is worked out here
    // from the computed colours (WCAG 2.1 relative luminance).
    const { context, page } = await openInTheme(theme);
    const ratios: Record<string, number> = {};
    const measure = async (label: string, selector: string, pseudo?: string) => {
      await settleAnimations(page);
      ratios[label] = await page.$eval(
        selector,
        (el, pseudoElement) => {
          const rgba = (color: string): number[] => {
            const canvas = document.createElement('canvas');
            canvas.width = canvas.height = 1;
            const g = canvas.getContext('2d')!;
            g.clearRect(0, 0, 1, 1);
            g.fillStyle = color;
            g.fillRect(0, 0, 1, 1);
            const [r, gr, b, a] = Array.from(g.getImageData(0, 0, 1, 1).data);
            return [r, gr, b, a / 255];
          };
          // The background: the nearest ancestors' colours laid over each other.
          const layers: number[][] = [];
          for (let node: Element | null = el; node; node = node.parentElement) {
            const c = rgba(getComputedStyle(node).backgroundColor);
            if (c[3] > 0) layers.push(c);
            if (c[3] === 1) break;
          }
          let bg = [255, 255, 255];
          for (const [r, g, b, a] of layers.reverse()) bg = [r * a + bg[0] * (1 - a), g * a + bg[1] * (1 - a), b * a + bg[2] * (1 - a)];
          const [fr, fg, fb, fa] = rgba(getComputedStyle(el, pseudoElement ?? undefined).color);
          const fore = [fr * fa + bg[0] * (1 - fa), fg * fa + bg[1] * (1 - fa), fb * fa + bg[2] * (1 - fa)];
          const lum = ([r, g, b]: number[]) => {
            const lin = (v: number) => ((v /= 255) <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4);
            return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
          };
          const [hi, lo] = [lum(fore), lum(bg)].sort((a, b) => b - a);
          return (hi + 0.05) / (lo + 0.05);
        },
        pseudo ?? null,
      );
    };
    await measure('sign-in e-mail placeholder', '[data-testid="email"]', '::placeholder');
    await measure('sign-in password placeholder', '[data-testid="password"]', '::placeholder');
    await signIn(page, DEMO.accepted.email);
    await page.waitForSelector('[data-testid="billable"]');
    await page.click('[data-testid="billable"]');
    await waitForText(page, 'billable', 'Non-Billable');
    await measure('notes placeholder', '[data-testid="notes"]', '::placeholder');
    await measure('"Non-Billable"', '[data-testid="billable"]');
    await measure('"0 inputs logged"', '[data-testid="inputs"]');
    await measure('"Not tracking"', '[data-testid="app-name"]');
    await measure('"% completed"', '[data-testid="day-percent"]');
    await context.close();
    const low = Object.entries(ratios).filter(([, ratio]) => ratio < 4.5);
    expect(low, JSON.stringify(ratios)).toEqual([]);
  });
});

describe('names, roles and states', () => {
  it('names every control of the main screen and the settings panel and shows the toggles\' states', async () => {
    const { context, page } = await openSignedIn(rig);
    const button = (name: string | RegExp, options: { pressed?: boolean } = {}) =>
      page.getByRole('button', { name, exact: typeof name === 'string', ...options });
    // The icon-only buttons carry the tooltips as their names.
    expect(await button('Switch to Light Theme').count()).toBe(1);
    // The avatar's initials are part of the name, as they are of what the button shows.
    expect(await button('Open Preferences, AO').count()).toBe(1);
    expect(await button('Start tracking').count()).toBe(1);
    expect(await button('Billable Work', { pressed: true }).count()).toBe(1);
    expect(await button('Snapshot').getAttribute('title')).toBe('Capture instant screen snapshot');
    expect(await page.getByRole('textbox', { name: 'Notes' }).getAttribute('placeholder')).toBe('What deliverable are you working on?');
    // The picker: a button that pops up a list, named by its label and its value.
    const picker = page.getByRole('button', { name: 'Assigned Project & Task Website Redesign Homepage layout' });
    expect(await picker.getAttribute('aria-haspopup')).toBe('listbox');
    expect(await picker.getAttribute('aria-expanded')).toBe('false');
    await picker.click();
    expect(await picker.getAttribute('aria-expanded')).toBe('true');
    const list = page.getByRole('listbox', { name: 'Assigned Project & Task' });
    expect(await list.getAttribute('id')).toBe(await picker.getAttribute('aria-controls'));
    expect(await list.getByRole('option', { selected: true }).allInnerTexts()).toEqual([expect.stringContaining('Homepage layout')]);
    expect(await list.getByRole('option').count()).toBe(11);
    await page.keyboard.press('Escape');
    expect(await picker.getAttribute('aria-expanded')).toBe('false');

    await button('Billable Work').click();
    expect(await button('Non-Billable', { pressed: false }).count()).toBe(1);
    await button('Snapshot').click();
    await page.waitForSelector('[data-testid="preview"] img');
    await button('Blur', { pressed: false }).click();
    expect(await button('Blur', { pressed: true }).count()).toBe(1);
    expect(await page.getByRole('img', { name: 'Privacy Blur Active' }).count()).toBe(1);

    await button('Start tracking').click();
    await waitForText(page, 'status-label', 'Active Work Session');
    expect(await button('Stop tracking').count()).toBe(1);
    await button('Stop tracking').click();
    await waitForText(page, 'status-label', 'Ready to Track');

    await button('Open Preferences, AO').click();
    const dialog = page.getByRole('dialog', { name: 'Desktop Preferences' });
    expect(await dialog.getAttribute('aria-modal')).toBe('true');
    expect(await dialog.getByRole('button', { name: 'Close', exact: true }).count()).toBe(1);
    expect(await dialog.getByRole('button', { name: 'Log Out / Switch User' }).count()).toBe(1);
    expect(await dialog.getByRole('checkbox', { name: /^Privacy Blur Mode/ }).isChecked()).toBe(true);
    expect(await dialog.getByRole('checkbox', { name: 'Launch automatically on system login' }).isChecked()).toBe(true);
    expect(await dialog.getByRole('textbox', { name: 'Backend Server URL' }).inputValue()).toBe(rig.service.apiBase);
    await context.close();
  });

  it('labels the sign-in form and the terms prompt as dialogs and keeps their errors in live regions', async () => {
    const { context, page } = await openWindow(rig);
    const signInDialog = page.getByRole('dialog', { name: 'Kestrova Desktop' });
    expect(await signInDialog.getAttribute('aria-modal')).toBe('true');
    await page.getByRole('textbox', { name: 'Email Address' }).fill(DEMO.olderTerms.email);
    await page.getByLabel('Password').fill('wrong-password');
    await page.getByRole('button', { name: 'Sign In as Owner' }).click();
    await page.waitForSelector('[data-testid="sign-in-error"]');
    // The error sits inside a polite live region that was there before it.
    expect(await page.$eval('[data-testid="sign-in-error"]', (el) => el.closest('[aria-live]')?.getAttribute('aria-live'))).toBe('polite');

    await signIn(page, DEMO.olderTerms.email);
    const terms = page.getByRole('dialog', { name: 'Accept Terms & Privacy Policy' });
    await terms.waitFor();
    expect(await terms.getAttribute('aria-modal')).toBe('true');
    await page.keyboard.press('Escape');
    await terms.waitFor({ state: 'detached' });

    await rig.service.control.fail('POST /time/start', { mode: 'error', status: 409, body: { success: false, message: 'Refused' } });
    // Escape was "Not now": the start asks again, and Escape gives focus back to the start button.
    await page.getByRole('button', { name: 'Start tracking' }).click();
    await terms.waitFor();
    expect(await focused(page)).toBe('terms');
    await page.keyboard.press('Escape');
    await terms.waitFor({ state: 'detached' });
    expect(await focused(page)).toBe('start-stop');
    expect(await received('POST', '/api/v1/time/start')).toHaveLength(0);
    // Accepted, the waiting start runs and its refusal shows in the live region.
    await page.getByRole('button', { name: 'Start tracking' }).click();
    await terms.waitFor();
    await terms.getByRole('checkbox').nth(0).check();
    await terms.getByRole('checkbox').nth(1).check();
    await terms.getByRole('button', { name: 'Agree and continue' }).click();
    await waitForText(page, 'start-error', 'Refused');
    expect(await page.$eval('[data-testid="start-error"]', (el) => el.closest('[aria-live]')?.getAttribute('aria-live'))).toBe('polite');
    await context.close();
  });
});

describe('keyboard only', () => {
  it('signs in, accepts the terms, picks a task with the arrows, starts, stops, opens and closes the settings', async () => {
    const { context, page } = await openWindow(rig);
    const key = (k: string) => page.keyboard.press(k);

    // The sign-in form takes focus; Tab stays inside it.
    expect(await focused(page)).toBe('email');
    await page.keyboard.type(DEMO.noTerms.email);
    await key('Tab');
    expect(await focused(page)).toBe('password');
    await page.keyboard.type(DEMO.password);
    await key('Enter');
    await page.waitForSelector('[data-testid="sign-in"]', { state: 'detached' });

    // The terms prompt: both boxes with Space, then "Agree and continue" with Enter.
    await page.waitForSelector('[data-testid="terms"]');
    await page.waitForFunction(() => document.activeElement === document.querySelector('[data-testid="terms"]'));
    await tabTo(page, 'terms-agree');
    await key('Space');
    await key('Tab');
    expect(await focused(page)).toBe('terms-collection');
    await key('Space');
    await tabTo(page, 'terms-accept');
    await key('Enter');
    await page.waitForSelector('[data-testid="terms"]', { state: 'detached' });
    await page.waitForFunction(() => document.querySelector('[data-testid="picker-line1"]')?.textContent !== 'Select a Project...');

    // Tab order follows the layout, top to bottom.
    await page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
    const order: Array<string | null> = [];
    for (let i = 0; i < 7; i++) {
      await key('Tab');
      order.push(await focused(page));
    }
    expect(order).toEqual(['theme-button', 'preferences-button', 'picker-button', 'start-stop', 'notes', 'billable', 'snapshot']);

    // The picker: Down opens it on the chosen task, five more reach "Parallel run", Enter chooses.
    await tabTo(page, 'picker-button', { back: true });
    await key('ArrowDown');
    await page.waitForSelector('[data-testid="picker-list"]');
    expect(await page.evaluate(() => document.activeElement?.textContent)).toContain('Homepage layout');
    for (let i = 0; i < 5; i++) await key('ArrowDown');
    expect(await page.evaluate(() => document.activeElement?.textContent)).toContain('Parallel run');
    await key('Enter');
    await page.waitForSelector('[data-testid="picker-list"]', { state: 'detached' });
    expect(await text(page, 'picker-line1')).toBe('Payroll Migration');
    expect(await text(page, 'picker-line2')).toBe('Parallel run');
    expect(await focused(page)).toBe('picker-button');
    // Escape closes without a choice; Up opens it on the last row.
    await key('ArrowUp');
    expect(await page.evaluate(() => document.activeElement?.textContent)).toContain('Regression pass');
    await key('Escape');
    await page.waitForSelector('[data-testid="picker-list"]', { state: 'detached' });
    expect(await focused(page)).toBe('picker-button');
    expect(await text(page, 'picker-line2')).toBe('Parallel run');

    // Start with Space, stop with Enter.
    await tabTo(page, 'start-stop');
    await key('Space');
    await waitForText(page, 'status-label', 'Active Work Session');
    expect(await focused(page)).toBe('start-stop');
    // A session of less than a second adds no row to the day list.
    await waitForText(page, 'time-text', '00:00:01');
    await key('Enter');
    await waitForText(page, 'status-label', 'Ready to Track');
    await page.waitForSelector('[data-testid="day-entry"]');
    const starts = await received('POST', '/api/v1/time/start');
    expect(starts).toHaveLength(1);
    expect(starts[0].body).toMatchObject({ projectId: DEMO.projects.payrollMigration });
    expect(await received('POST', '/api/v1/time/stop')).toHaveLength(1);

    // The settings panel: focus moves in, Tab wraps inside it, Escape closes and returns focus.
    await tabTo(page, 'preferences-button', { back: true });
    await key('Enter');
    await page.waitForSelector('[data-testid="settings"]');
    const insidePanel = () => page.evaluate(() => document.querySelector('[data-testid="settings"]')!.contains(document.activeElement));
    expect(await insidePanel()).toBe(true);
    const stops = new Set<string | null>();
    for (let i = 0; i < 9; i++) {
      await key('Tab');
      expect(await insidePanel()).toBe(true);
      stops.add(await focused(page));
    }
    expect([...stops].sort()).toEqual(['launch-box', 'logout', 'privacy-box', 'server-url', 'settings-close', 'settings-save'].sort());
    await key('Escape');
    await page.waitForSelector('[data-testid="settings"]', { state: 'detached' });
    expect(await focused(page)).toBe('preferences-button');
    // Enter on the cross closes it too.
    await key('Enter');
    await page.waitForSelector('[data-testid="settings"]');
    expect(await focused(page)).toBe('settings-close');
    await key('Enter');
    await page.waitForSelector('[data-testid="settings"]', { state: 'detached' });
    expect(await focused(page)).toBe('preferences-button');
    await context.close();
  });

  it.each(THEMES)('draws a visible focus ring, %s theme', async (theme) => {
    const { context, page } = await openInTheme(theme);
    await signIn(page, DEMO.accepted.email);
    await page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
    await tabTo(page, 'start-stop');
    // The button's transitions reach the ring's final width after a moment.
    await page.waitForFunction(() => {
      const s = getComputedStyle(document.querySelector('[data-testid="start-stop"]')!);
      return s.outlineStyle === 'solid' && s.outlineWidth === '2px';
    });
    // The notes field rings its framed box.
    await key(page, 'Tab');
    expect(await page.$eval('[data-testid="notes"]', (el) => getComputedStyle(el.closest('.focus-frame')!).outlineStyle)).toBe('solid');
    await saveArtifact(page, `a11y-focus-${theme}`);
    await context.close();
  });
});

const key = (page: Page, k: string) => page.keyboard.press(k);

describe('terms prompt size', () => {
  it.each([
    { width: 340, height: 520 },
    { width: 380, height: 620 },
    { width: 480, height: 800 },
  ])('keeps the link row whole at $width × $height, before and after scrolling', async (size) => {
    const { context, page } = await openWindow(rig);
    await page.setViewportSize(size);
    await signIn(page, DEMO.noTerms.email);
    await page.waitForSelector('[data-testid="terms"]');
    const check = async (when: string) => {
      const box = await page.evaluate(() => {
        const scroll = document.querySelector('[data-testid="terms-scroll"]')!;
        const row = scroll.querySelector('nav')!.getBoundingClientRect();
        const outer = scroll.getBoundingClientRect();
        // The visible box: the scroll container's client area.
        const top = outer.top + scroll.clientTop;
        const left = outer.left + scroll.clientLeft;
        const view = { top, left, bottom: top + scroll.clientHeight, right: left + scroll.clientWidth };
        return { row: { top: row.top, bottom: row.bottom, left: row.left, right: row.right, height: row.height }, view };
      });
      const inside =
        box.row.height > 0 &&
        box.row.top >= box.view.top &&
        box.row.bottom <= box.view.bottom + 0.5 &&
        box.row.left >= box.view.left &&
        box.row.right <= box.view.right + 0.5;
      expect(inside, `${when}: ${JSON.stringify(box)}`).toBe(true);
    };
    await check('at the start');
    await saveArtifact(page, `a11y-terms-${size.width}x${size.height}`);
    await page.$eval('[data-testid="terms-scroll"]', (el) => el.scrollTo(0, el.scrollHeight / 2));
    await check('half scrolled');
    await page.$eval('[data-testid="terms-scroll"]', (el) => el.scrollTo(0, el.scrollHeight));
    await check('scrolled to the end');
    // The buttons below stay inside the window.
    const accept = await page.locator('[data-testid="terms-accept"]').boundingBox();
    expect(accept!.y + accept!.height).toBeLessThanOrEqual(size.height);
    const links = page.locator('[data-testid="terms-scroll"] nav a');
    expect(await links.allTextContents()).toEqual(['How to use', 'Developers', 'Terms', 'Privacy']);
    await context.close();
  });
});

describe('start and stop under way', () => {
  it('shows a slow start on the button (aria-busy, dimmed, turning ring) with the texts unchanged, and ignores a second press', async () => {
    const { context, page } = await openSignedIn(rig);
    await rig.service.control.fail('POST /time/start', { mode: 'delay', delayMs: 2000 });
    // Longer than any wait below: the stop must not wait for the service.
    await rig.service.control.fail('POST /time/stop', { mode: 'delay', delayMs: 20_000 });
    const startStop = page.locator('[data-testid="start-stop"]');
    expect(await startStop.getAttribute('aria-busy')).toBe('false');
    expect(await page.locator('[data-testid="start-stop-busy"]').count()).toBe(0);

    await startStop.click();
    await page.waitForSelector('[data-testid="start-stop"][aria-busy="true"]');
    expect(await page.locator('[data-testid="start-stop-busy"]').count()).toBe(1);
    expect(await page.$eval('[data-testid="start-stop"] svg', (svg) => getComputedStyle(svg).opacity)).toBe('0.4');
    // The texts stay the Part's own until the start has finished.
    expect(await text(page, 'status-label')).toBe('Ready to Track');
    expect(await startStop.getAttribute('aria-label')).toBe('Start tracking');
    expect(await startStop.isDisabled()).toBe(false);
    await saveArtifact(page, 'a11y-start-under-way');
    await startStop.click();

    await waitForText(page, 'status-label', 'Active Work Session');
    await page.waitForSelector('[data-testid="start-stop"][aria-busy="false"]');
    expect(await page.locator('[data-testid="start-stop-busy"]').count()).toBe(0);
    expect(await startStop.getAttribute('aria-label')).toBe('Stop tracking');
    expect(await received('POST', '/api/v1/time/start')).toHaveLength(1);

    // A stop is done once it is stored locally: the window is idle again while
    // the service's reply (held 20 s) is still on its way.
    await startStop.click();
    await waitForText(page, 'status-label', 'Ready to Track');
    await page.waitForSelector('[data-testid="start-stop"][aria-busy="false"]');
    expect(await startStop.getAttribute('aria-label')).toBe('Start tracking');
    await context.close();
  });
});

describe('render errors', () => {
  /**
   * Opens the window in a page whose DOM refuses to build the element with
   * this data-testid: React creates an element and sets its attributes while
   * it renders the component, so the component that draws that element
   * throws during rendering, every time, and nothing else does. (The
   * service's replies cannot provoke this: the client makes wrong-typed
   * fields safe where they enter.)
   */
  const openBroken = async (testId: string) => {
    const opened = await openWindow(rig);
    await opened.context.addInitScript((broken: string) => {
      const setAttribute = Element.prototype.setAttribute;
      Element.prototype.setAttribute = function (this: Element, name: string, value: string) {
        if (name === 'data-testid' && String(value) === broken) throw new Error(`${broken} cannot be built`);
        return setAttribute.call(this, name, value);
      };
    }, testId);
    await opened.page.reload();
    await opened.page.waitForSelector('[data-testid="header"]');
    return opened;
  };

  it('keeps a broken picker in its panel; the header and the timer go on working', async () => {
    // The line with the chosen project's name cannot be built.
    const { context, page } = await openBroken('picker-line1');
    await signIn(page, DEMO.accepted.email);
    await page.waitForSelector('[data-testid="part-error"]');
    expect(await page.locator('[data-testid="project-picker"]').count()).toBe(0);
    expect(await page.locator('[data-testid="part-error"]').count()).toBe(1);
    expect(await page.locator('[data-testid="header"]').count()).toBe(1);
    await saveArtifact(page, 'a11y-part-error');

    await page.getByRole('button', { name: 'Start tracking' }).click();
    await waitForText(page, 'status-label', 'Active Work Session');
    await page.getByRole('button', { name: 'Stop tracking' }).click();
    await waitForText(page, 'status-label', 'Ready to Track');
    expect(await received('POST', '/api/v1/time/stop')).toHaveLength(1);
    await page.click('[data-testid="theme-button"]');
    expect(await page.evaluate(() => document.documentElement.className)).toBe('light');
    await context.close();
  });

  it('keeps a broken settings panel in its overlay, which closes; the window stays whole', async () => {
    // The line with the user's e-mail address cannot be built: only the open settings panel draws it.
    const { context, page } = await openBroken('panel-email');
    await signIn(page, DEMO.accepted.email);
    await page.click('[data-testid="preferences-button"]');
    const note = page.getByRole('alertdialog', { name: 'This dialog could not be shown.' });
    await note.waitFor();
    expect(await page.locator('[data-testid="header"]').count()).toBe(1);
    expect(await page.locator('[data-testid="timer-card"]').count()).toBe(1);
    await page.keyboard.press('Escape');
    await note.waitFor({ state: 'detached' });
    expect(await focused(page)).toBe('preferences-button');
    await page.getByRole('button', { name: 'Start tracking' }).click();
    await waitForText(page, 'status-label', 'Active Work Session');
    await context.close();
  });
});
