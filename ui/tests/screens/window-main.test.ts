// The tracker window in Chromium against the substitute service: the texts
// of the main screens, the sign-in form, the terms prompt, the settings
// panel and the theme. Expected texts are the window's own fixed texts;
// numbers are worked out by hand from the seeded data.
import { readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import {
  DEMO,
  SITE_HOST,
  WINDOW,
  apiCall,
  openSignedIn,
  openWindow,
  readStored,
  saveArtifact,
  signIn,
  startRig,
  text,
  waitForText,
  writeStored,
  type FaultOptions,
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

const received = async (method: string, path: string) =>
  (await rig.service.control.received()).filter((r) => r.method === method && r.path.startsWith(path));

describe('sign-in form', () => {
  it('shows its texts and opens the four site pages through the bridge fallback', async () => {
    const { context, page } = await openWindow(rig);
    expect(await page.title()).toBe('Kestrova Tracker');
    expect(await page.locator('[data-testid="sign-in"] h1').textContent()).toBe('Kestrova Desktop');
    expect(await page.locator('[data-testid="sign-in"] p').first().textContent()).toBe(
      'This is the timer. There is no phone app — start tracking here.',
    );
    expect(await text(page, 'sign-in-submit')).toBe('Sign In as Owner');
    expect(await page.getAttribute('[data-testid="password"]', 'placeholder')).toBe('••••••••');
    // The shipped build offers no Google sign-in.
    expect(await page.locator('[data-testid="google-button"]').count()).toBe(0);
    await saveArtifact(page, 'signed-out');

    const links = page.locator('[data-testid="sign-in"] nav a');
    expect(await links.allTextContents()).toEqual(['How to use', 'Developers', 'Privacy', 'Terms']);
    // The machine has no internet: the site's pages answer with a stub.
    await context.route(`https://${SITE_HOST}/**`, (route) => route.fulfill({ contentType: 'text/html', body: '<p>site</p>' }));
    const opened: string[] = [];
    for (const label of ['How to use', 'Developers', 'Privacy', 'Terms']) {
      const popup = context.waitForEvent('page');
      await page.click(`[data-testid="sign-in"] nav a:text-is("${label}")`);
      const tab = await popup;
      await tab.waitForLoadState();
      opened.push(tab.url());
      await tab.close();
    }
    expect(opened).toEqual([
      `https://${SITE_HOST}/help/`,
      `https://${SITE_HOST}/developers/`,
      `https://${SITE_HOST}/privacy/`,
      `https://${SITE_HOST}/terms/`,
    ]);
    // The window itself never navigated away.
    expect(new URL(page.url()).pathname).toBe('/');
    await context.close();
  });

  it('does not submit without an address of e-mail form', async () => {
    const { context, page } = await openWindow(rig);
    await page.fill('[data-testid="email"]', 'not-an-address');
    await page.fill('[data-testid="password"]', DEMO.password);
    await page.click('[data-testid="sign-in-submit"]');
    await page.fill('[data-testid="email"]', '');
    await page.click('[data-testid="sign-in-submit"]');
    expect(await received('POST', '/api/v1/auth/login')).toHaveLength(0);
    await context.close();
  });

  it.each<{ name: string; fault: FaultOptions | null; password: string; shows: RegExp }>([
    // the service's own text for a refused password
    { name: 'refused password', fault: null, password: 'wrong-password', shows: /\S/ },
    // no HTTP answer at all: the fixed text, never the engine's "Failed to fetch"
    // (Chromium retries a request whose connection closed, so every attempt is dropped)
    { name: 'dropped connection', fault: { mode: 'drop', count: 5 }, password: DEMO.password, shows: /^Unable to connect to Kestrova\.$/ },
    // an error status without a JSON body: the fixed text with the status
    { name: 'empty 502', fault: { mode: 'empty', status: 502 }, password: DEMO.password, shows: /^Login failed \(502\)$/ },
  ])('shows the failure of a $name and keeps the form', async ({ fault, password, shows }) => {
    if (fault) await rig.service.control.fail('POST /auth/login', fault);
    const { context, page } = await openWindow(rig);
    await page.fill('[data-testid="email"]', DEMO.accepted.email);
    await page.fill('[data-testid="password"]', password);
    await page.click('[data-testid="sign-in-submit"]');
    await page.waitForSelector('[data-testid="sign-in-error"]');
    const message = (await text(page, 'sign-in-error')) ?? '';
    expect(message).toMatch(shows);
    if (!fault) expect(message).not.toMatch(/^Login failed/);
    expect(await text(page, 'sign-in-submit')).toBe('Sign In as Owner');
    expect(await page.locator('[data-testid="sign-in"]').count()).toBe(1);
    expect(await readStored(page, 'auth_user')).toBeNull();
    await context.close();
  });

  it('shows "Connecting..." while the request is under way', async () => {
    await rig.service.control.fail('POST /auth/login', { mode: 'delay', delayMs: 1500 });
    const { context, page } = await openWindow(rig);
    await page.fill('[data-testid="email"]', DEMO.accepted.email);
    await page.fill('[data-testid="password"]', DEMO.password);
    await page.click('[data-testid="sign-in-submit"]');
    await waitForText(page, 'sign-in-submit', 'Connecting...');
    expect(await page.isDisabled('[data-testid="sign-in-submit"]')).toBe(true);
    await page.waitForSelector('[data-testid="sign-in"]', { state: 'detached' });
    await context.close();
  });

  it('leaves the callback screen unconfigured without a hosted-auth key', async () => {
    const { context, page } = await openWindow(rig, '/auth/callback');
    await waitForText(page, 'oauth-error', 'Google sign-in is not configured.');
    expect(await page.locator('[data-testid="header"]').count()).toBe(0);
    await context.close();
  });
});

describe('main screen', () => {
  it('shows the idle window and the picker lines, also for an empty client name', async () => {
    const { context, page } = await openSignedIn(rig);
    // The first project and its first task are selected at start.
    expect(await text(page, 'picker-line1')).toBe('Website Redesign');
    expect(await text(page, 'picker-line2')).toBe('Homepage layout');
    expect(await text(page, 'status-label')).toBe('Ready to Track');
    expect(await text(page, 'time-text')).toBe('00:00:00');
    expect(await page.locator('[data-testid="activity-badge"]').count()).toBe(0);
    expect(await text(page, 'inputs')).toBe('0 inputs logged');
    // Nothing is polled while idle, and the row says so.
    expect(await text(page, 'app-name')).toBe('Not tracking');
    expect(await page.locator('[data-testid="app-title"]').count()).toBe(0);
    expect(await text(page, 'billable')).toBe('Billable Work');
    expect(await text(page, 'header-initials')).toBe('AO');
    expect(await page.locator('[data-testid="sync-badge"]').count()).toBe(0);
    expect(await page.evaluate(() => document.documentElement.className)).toBe('dark');
    await saveArtifact(page, 'idle-dark');

    // The list: every project with its client line; "Internal Tools" has none.
    await page.click('[data-testid="picker-button"]');
    const projects = page.locator('[data-testid="picker-project"]');
    expect(await projects.count()).toBeGreaterThanOrEqual(5);
    const internal = projects.filter({ hasText: 'Internal Tools' });
    expect(await internal.locator('[data-testid="picker-project-client"]').textContent()).toBe('');
    // Choosing the project alone: code and "General" on the button.
    await internal.locator('button[role="option"]').first().click();
    expect(await page.locator('[data-testid="picker-list"]').count()).toBe(0);
    expect(await text(page, 'picker-line1')).toBe('Internal Tools');
    expect(await text(page, 'picker-line2')).toBe('INT · General');
    // Reopened, the chosen project is highlighted with a check.
    await page.click('[data-testid="picker-button"]');
    expect(await internal.locator('button[aria-selected="true"]').count()).toBe(1);
    // A click outside closes the list without a choice.
    await page.mouse.click(200, 600);
    expect(await page.locator('[data-testid="picker-list"]').count()).toBe(0);
    expect(await text(page, 'picker-line1')).toBe('Internal Tools');

    // A project with a client, no task: code · client.
    await page.click('[data-testid="picker-button"]');
    await projects.filter({ hasText: 'Contract Review' }).locator('button[role="option"]').first().click();
    expect(await text(page, 'picker-line2')).toBe('LEG · Marlow Legal');
    await context.close();
  });

  it('shows the restored running time: 3 725 s as 01:02:05 and 360 000 s as 100:00:00', async () => {
    // A running entry on the service; its reply is passed through with the
    // elapsed time a long-running session would have (the service counts
    // from its own clock, which a test cannot move).
    const session = await rig.service.login(DEMO.accepted.email);
    await apiCall(rig.service, session, 'POST', '/time/start', { projectId: DEMO.projects.contractReview });
    let elapsed = 3725;
    const { context, page } = await openWindow(rig, '/', { clock: true });
    await page.route('**/api/v1/time/active', async (route) => {
      const response = await route.fetch();
      const json = (await response.json()) as { data: { elapsedSeconds: number } | null };
      if (json.data) json.data.elapsedSeconds = elapsed;
      await route.fulfill({ response, json });
    });
    // Time stands still: the text is the restored value, not a later tick.
    await page.clock.pauseAt(Date.now() + 50);
    await signIn(page, DEMO.accepted.email);
    await waitForText(page, 'time-text', '01:02:05');
    expect(await text(page, 'status-label')).toBe('Active Work Session');
    expect(await page.getAttribute('[data-testid="picker-button"]', 'aria-disabled')).toBe('true');
    // One tick later it counts on.
    await page.clock.runFor(1000);
    await waitForText(page, 'time-text', '01:02:06');

    // Sign-out stops the session; an entry opened elsewhere meanwhile is restored at the next sign-in.
    elapsed = 360_000;
    await page.click('[data-testid="preferences-button"]');
    await page.click('[data-testid="logout"]');
    await page.waitForSelector('[data-testid="sign-in"]');
    await apiCall(rig.service, session, 'POST', '/time/start', { projectId: DEMO.projects.contractReview });
    await signIn(page, DEMO.accepted.email);
    await waitForText(page, 'time-text', '100:00:00');
    await context.close();
  });

  it('sums the day: 36 000 s show 10.0 hrs and 100% completed, four rows', async () => {
    const session = await rig.service.login(DEMO.accepted.email);
    // One day, local time, whose 08:00–18:00 is already past for the service; the page's
    // clock reads 20:00 of that day, since the day's total counts today only.
    const morning = new Date();
    if (morning.getHours() < 19) morning.setDate(morning.getDate() - 1);
    morning.setHours(8, 0, 0, 0);
    const day = morning.getTime();
    const hour = 3_600_000;
    // Five entries of two hours each, oldest first: the list shows the newest four.
    const entries = [
      { notes: 'Oldest', projectId: DEMO.projects.websiteRedesign },
      { notes: 'Sprint review', projectId: DEMO.projects.payrollMigration, isBillable: true },
      { notes: '', projectId: DEMO.projects.internalTools, isBillable: false },
      { notes: '', isBillable: false },
      { notes: 'Contract clauses', projectId: DEMO.projects.contractReview, isBillable: true },
    ];
    for (const [i, entry] of entries.entries()) {
      await apiCall(rig.service, session, 'POST', '/time/manual', {
        ...entry,
        startTime: new Date(day + i * 2 * hour).toISOString(),
        endTime: new Date(day + (i + 1) * 2 * hour).toISOString(),
      });
    }
    const { context, page } = await openSignedIn(rig, DEMO.accepted.email, { clock: true, clockAt: day + 12 * hour });
    await waitForText(page, 'day-total', '10.0 hrs / 8h goal');
    expect(await text(page, 'day-percent')).toBe('100% completed');
    expect(await page.getAttribute('[data-testid="day-bar"]', 'style')).toContain('width: 100%');
    const rows = await page.locator('[data-testid="day-entry"]').allInnerTexts();
    expect(rows.map((r) => r.replace(/\s+/g, ' ').trim())).toEqual([
      'Contract clauses Contract Review · Billable 2.00h',
      'Work Session General Project 2.00h',
      'Internal Tools Internal Tools 2.00h',
      'Sprint review Payroll Migration · Billable 2.00h',
    ]);
    await context.close();
  });

  it('tracks: status, badge, stop button, preview blurred in privacy mode', async () => {
    const { context, page } = await openSignedIn(rig);
    await page.click('[data-testid="theme-button"]');
    // Payroll Migration blurs its screenshots: choosing it turns privacy mode on.
    await page.click('[data-testid="picker-button"]');
    await page.locator('[data-testid="picker-project"]', { hasText: 'Payroll Migration' }).locator('button').first().click();
    await page.waitForSelector('[data-testid="privacy-badge"]');
    expect(await page.getAttribute('[data-testid="privacy-badge"]', 'title')).toBe('Privacy Blur Active');
    await page.fill('[data-testid="notes"]', 'Payroll export');
    await page.click('[data-testid="start-stop"]');
    await waitForText(page, 'status-label', 'Active Work Session');
    await page.waitForSelector('[data-testid="activity-badge"]');
    expect(await text(page, 'activity-badge')).toMatch(/^\d+% Active$/);
    // The forced first capture after 1.5 s fills the preview, blurred on screen.
    await page.waitForSelector('[data-testid="preview"] img');
    const filter = await page.$eval('[data-testid="preview"] img', (img) => getComputedStyle(img).filter);
    expect(filter).toContain('blur(12px)');
    expect(await text(page, 'blur-button')).toBe('Blur: On');
    expect(await page.getAttribute('[data-testid="preview"] img', 'alt')).toBe('Screen capture preview');
    await waitForText(page, 'time-text', '00:00:03');
    await saveArtifact(page, 'tracking-light');

    // The blur button turns privacy mode off, on screen and in the header.
    await page.click('[data-testid="blur-button"]');
    expect(await text(page, 'blur-button')).toBe('Blur: Off');
    expect(await page.locator('[data-testid="privacy-badge"]').count()).toBe(0);
    await page.waitForFunction(
      () => getComputedStyle(document.querySelector('[data-testid="preview"] img')!).filter === 'none',
    );

    // While tracking the picker does not open.
    await page.click('[data-testid="picker-button"]', { force: true });
    expect(await page.locator('[data-testid="picker-list"]').count()).toBe(0);

    await page.click('[data-testid="start-stop"]');
    await waitForText(page, 'status-label', 'Ready to Track');
    expect(await text(page, 'time-text')).toBe('00:00:00');
    // The stopped session is the newest row; its notes are the first line.
    await page.waitForSelector('[data-testid="day-entry"]');
    expect(await page.locator('[data-testid="day-entry"]').first().innerText()).toContain('Payroll export');
    const stops = await received('POST', '/api/v1/time/stop');
    expect(stops).toHaveLength(1);
    await context.close();
  });

  it('shows the foreground application after five ticks, its title cut at 130 px', async () => {
    const { context, page } = await openSignedIn(rig, DEMO.accepted.email, { clock: true });
    await page.clock.pauseAt(Date.now() + 100);
    await page.click('[data-testid="start-stop"]');
    await waitForText(page, 'status-label', 'Active Work Session');
    await page.clock.runFor(4000);
    expect(await text(page, 'app-name')).toBe('Detecting Active Window...');
    // Outside the shell the bridge reports its stand-in application.
    await page.clock.runFor(1000);
    await waitForText(page, 'app-name', 'Visual Studio Code');
    expect(await text(page, 'app-title')).toBe('payment.service.ts — corvane-os');
    const width = await page.$eval('[data-testid="app-title"]', (el) => el.getBoundingClientRect().width);
    expect(width).toBeLessThanOrEqual(130);
    // After the stop nothing is polled: the row says so rather than show the last application as current.
    await page.click('[data-testid="start-stop"]');
    await waitForText(page, 'status-label', 'Ready to Track');
    expect(await text(page, 'app-name')).toBe('Not tracking');
    await context.close();
  });

  it('shows a refused start under the picker until the next attempt', async () => {
    const { context, page } = await openSignedIn(rig);
    await rig.service.control.fail('POST /time/start', {
      mode: 'error',
      status: 409,
      body: { success: false, message: 'A timer is already running for this account.' },
    });
    await page.click('[data-testid="start-stop"]');
    await waitForText(page, 'start-error', 'A timer is already running for this account.');
    expect(await text(page, 'status-label')).toBe('Ready to Track');
    // The next attempt clears it (and this one succeeds).
    await page.click('[data-testid="start-stop"]');
    await waitForText(page, 'status-label', 'Active Work Session');
    expect(await page.locator('[data-testid="start-error"]').count()).toBe(0);
    await context.close();
  });

  it('takes a snapshot while idle without uploading it', async () => {
    const { context, page } = await openSignedIn(rig);
    await page.click('[data-testid="snapshot"]');
    await page.waitForSelector('[data-testid="preview"] img');
    expect(await text(page, 'blur-button')).toBe('Blur: Off');
    expect(await received('POST', '/api/v1/screenshots')).toHaveLength(0);
    await context.close();
  });
});

describe('first script', () => {
  // The first screen's script carries neither the hosted-auth client nor the
  // later screens; those chunks are fetched only when wanted (the settings
  // panel and the terms prompt right after the first frame, so that they
  // open at once).
  it('holds only the first screen; the hosted-auth client is never fetched for the sign-in form', async () => {
    const html = readFileSync(join(rig.outDir, 'index.html'), 'utf8');
    const entry = /<script type="module"[^>]*src="\/(assets\/index-[^"]+\.js)"/.exec(html)?.[1];
    expect(entry).toBeDefined();
    const script = readFileSync(join(rig.outDir, entry!), 'utf8');
    expect(script).not.toContain('supabase');
    expect(script).not.toContain('Desktop Preferences');
    expect(readdirSync(join(rig.outDir, 'assets')).filter((f) => f.endsWith('.woff'))).toEqual([]);

    const context = await rig.browser.newContext({ viewport: WINDOW });
    const page = await context.newPage();
    const fetched: string[] = [];
    page.on('request', (r) => fetched.push(new URL(r.url()).pathname));
    await page.goto(rig.site.origin + '/');
    await page.waitForSelector('[data-testid="sign-in"]');
    await page.waitForFunction(() => document.fonts.status === 'loaded');
    await page.waitForTimeout(300);
    expect(fetched.filter((p) => p.startsWith('/assets/googleSignIn-'))).toEqual([]);
    expect(fetched.some((p) => p.startsWith('/assets/SettingsPanel-'))).toBe(true);
    // The first screen's faces were ready before anything was drawn.
    expect(await page.evaluate(() => document.fonts.check('700 16px "Plus Jakarta Sans"') && document.fonts.check('400 16px "JetBrains Mono"'))).toBe(true);
    await context.close();
  });
});

describe('motion', () => {
  // Chromium's pages count as focused and visible here; the focus rule is
  // shown in the real window (e2e). The system's reduced-motion preference
  // is real media emulation.
  it('steps the pulsing dot only while the system allows motion', async () => {
    const { context, page } = await openSignedIn(rig);
    // The activity row's dot pulses while a session runs.
    await page.click('[data-testid="start-stop"]');
    await waitForText(page, 'status-label', 'Active Work Session');
    // The dot's inline opacities over a little more than a second.
    const looks = () =>
      page.evaluate(async () => {
        const seen = new Set<string>();
        for (let i = 0; i < 8; i++) {
          seen.add((document.querySelector('.motion-pulse') as HTMLElement).style.opacity);
          await new Promise((r) => setTimeout(r, 150));
        }
        return [...seen];
      });
    expect((await looks()).length).toBeGreaterThan(1);
    await page.emulateMedia({ reducedMotion: 'reduce' });
    await page.waitForFunction(() => !document.documentElement.hasAttribute('data-motion'));
    expect(await looks()).toEqual(['']);
    await page.emulateMedia({ reducedMotion: 'no-preference' });
    await page.waitForFunction(() => document.documentElement.hasAttribute('data-motion'));
    expect((await looks()).length).toBeGreaterThan(1);
    await page.click('[data-testid="start-stop"]');
    await waitForText(page, 'status-label', 'Ready to Track');
    await context.close();
  });
});

describe('terms prompt', () => {
  const openPrompt = async (page: Page) => {
    await page.waitForSelector('[data-testid="terms"]');
  };

  it('opens for a user without acceptance; "Not now" starts nothing, "Agree and continue" starts the session', async () => {
    const { context, page } = await openWindow(rig);
    await signIn(page, DEMO.noTerms.email);
    await openPrompt(page);
    const prompt = page.locator('[data-testid="terms"]');
    expect(await prompt.locator('h2').textContent()).toBe('Accept Terms & Privacy Policy');
    expect(await prompt.innerText()).toContain('Required · EU / GDPR');
    expect(await prompt.innerText()).toContain('Version 2026.8. Tracking cannot start until you agree.');
    expect(await prompt.locator('nav a').allTextContents()).toEqual(['How to use', 'Developers', 'Terms', 'Privacy']);
    expect(await page.isDisabled('[data-testid="terms-accept"]')).toBe(true);
    await saveArtifact(page, 'terms-prompt');

    // "Not now": the prompt closes; a start press opens it again and starts nothing.
    await page.click('[data-testid="terms-not-now"]');
    expect(await prompt.count()).toBe(0);
    await page.click('[data-testid="start-stop"]');
    await openPrompt(page);
    await page.click('[data-testid="terms-not-now"]');
    expect(await text(page, 'status-label')).toBe('Ready to Track');
    expect(await received('POST', '/api/v1/time/start')).toHaveLength(0);

    // Start, both boxes, "Agree and continue": the waiting start runs.
    await page.click('[data-testid="start-stop"]');
    await openPrompt(page);
    await page.check('[data-testid="terms-agree"]');
    expect(await page.isDisabled('[data-testid="terms-accept"]')).toBe(true);
    await page.check('[data-testid="terms-collection"]');
    await page.click('[data-testid="terms-accept"]');
    await waitForText(page, 'status-label', 'Active Work Session');
    expect(await prompt.count()).toBe(0);
    expect(await received('POST', '/api/v1/auth/accept-terms')).toHaveLength(1);
    expect(await received('POST', '/api/v1/time/start')).toHaveLength(1);
    const stored = JSON.parse(String(await readStored(page, 'auth_user'))) as { termsVersion?: string };
    expect(stored.termsVersion).toBe('2026.8');
    await context.close();
  });

  it.each<{ name: string; fault: FaultOptions; shows: string | RegExp }>([
    { name: 'the service refuses', fault: { mode: 'error', status: 500, body: { success: false, message: 'Acceptance store is down' } }, shows: 'Acceptance store is down' },
    { name: 'no JSON body', fault: { mode: 'empty', status: 500 }, shows: /\S/ },
  ])('shows the failure when $name and stays open', async ({ fault, shows }) => {
    const { context, page } = await openWindow(rig);
    await signIn(page, DEMO.olderTerms.email);
    await openPrompt(page);
    await rig.service.control.fail('POST /auth/accept-terms', fault);
    await page.check('[data-testid="terms-agree"]');
    await page.check('[data-testid="terms-collection"]');
    await page.click('[data-testid="terms-accept"]');
    await page.waitForSelector('[data-testid="terms-error"]');
    const message = (await text(page, 'terms-error')) ?? '';
    if (typeof shows === 'string') expect(message).toBe(shows);
    else expect(message).toMatch(shows);
    expect(await text(page, 'terms-accept')).toBe('Agree and continue');
    expect(await page.locator('[data-testid="terms"]').count()).toBe(1);
    await context.close();
  });
});

describe('settings panel', () => {
  const openPanel = async (page: Page) => {
    await page.click('[data-testid="preferences-button"]');
    await page.waitForSelector('[data-testid="settings"]');
  };

  it('shows the user, binds privacy mode, and drops an unsaved URL at closing', async () => {
    const { context, page } = await openSignedIn(rig);
    await openPanel(page);
    expect(await page.locator('[data-testid="settings"] h2').textContent()).toBe('Desktop Preferences');
    expect(await text(page, 'panel-initials')).toBe('AO');
    expect(await text(page, 'panel-name')).toBe('Amara Okafor');
    expect(await text(page, 'panel-email')).toBe(DEMO.accepted.email);
    expect(await page.inputValue('[data-testid="server-url"]')).toBe(rig.service.apiBase);
    expect(await page.isChecked('[data-testid="launch-box"]')).toBe(true);
    await saveArtifact(page, 'settings-panel');

    // The privacy box acts at once and stays after closing.
    await page.check('[data-testid="privacy-box"]');
    await page.waitForSelector('[data-testid="privacy-badge"]');
    await page.fill('[data-testid="server-url"]', 'http://127.0.0.1:9/api/v1');
    // Outside the shell the launch box is the panel's own flag: it stays as left.
    await page.uncheck('[data-testid="launch-box"]');
    await page.click('[data-testid="settings-close"]');
    expect(await page.locator('[data-testid="settings"]').count()).toBe(0);
    expect(await page.locator('[data-testid="privacy-badge"]').count()).toBe(1);

    await openPanel(page);
    expect(await page.inputValue('[data-testid="server-url"]')).toBe(rig.service.apiBase);
    expect(await page.isChecked('[data-testid="privacy-box"]')).toBe(true);
    expect(await page.isChecked('[data-testid="launch-box"]')).toBe(false);
    expect(await page.locator('[data-testid="launch-error"]').count()).toBe(0);
    expect(await readStored(page, 'api_server_url')).toBeNull();
    await context.close();
  });

  it.each([
    // blanks only: nothing changes, the panel closes
    { name: 'blanks only', typed: () => '   \t ', stored: () => null, base: () => rig.service.apiBase },
    // surrounding blanks: the trimmed text is stored and used; a new address signs out first
    {
      name: 'surrounding blanks',
      typed: () => `  ${rig.service.url}/api/v1/  `,
      stored: () => `${rig.service.url}/api/v1/`,
      base: () => `${rig.service.url}/api/v1/`,
      signsOut: true,
    },
  ])('saves with $name', async ({ typed, stored, base, signsOut }) => {
    const { context, page } = await openSignedIn(rig);
    await openPanel(page);
    await page.fill('[data-testid="server-url"]', typed());
    await page.click('[data-testid="settings-save"]');
    await page.waitForSelector('[data-testid="settings"]', { state: 'detached' });
    await expect.poll(() => readStored(page, 'api_server_url')).toBe(stored());
    if (signsOut) {
      // Signed out; the next sign-in goes to the new base (here one with a double slash before "auth").
      await page.waitForSelector('[data-testid="sign-in"]');
      expect(await readStored(page, 'auth_token')).toBeNull();
    } else {
      await openPanel(page);
      expect(await page.inputValue('[data-testid="server-url"]')).toBe(base());
    }
    await context.close();
  });

  it('signs out to the sign-in form and keeps the base URL and the theme', async () => {
    const { context, page } = await openSignedIn(rig);
    await page.click('[data-testid="theme-button"]');
    await openPanel(page);
    expect(await page.getAttribute('[data-testid="logout"]', 'title')).toBe('Log Out / Switch User');
    await page.click('[data-testid="logout"]');
    await page.waitForSelector('[data-testid="sign-in"]');
    expect(await page.locator('[data-testid="settings"]').count()).toBe(0);
    await expect.poll(() => readStored(page, 'auth_user')).toBeNull();
    expect(await readStored(page, 'desktop_theme')).toBe('light');
    await context.close();
  });
});

describe('theme', () => {
  it('renders an unknown stored theme light; one toggle makes it dark and is stored', async () => {
    const { context, page } = await openWindow(rig);
    // A previous run left a theme name this build does not know.
    await writeStored(page, 'desktop_theme', 'solarized');
    await page.reload();
    await page.waitForSelector('[data-testid="header"]');
    const root = () => page.evaluate(() => document.documentElement.className);
    expect(await root()).toBe('light');
    expect(await page.evaluate(() => getComputedStyle(document.documentElement).backgroundColor)).toBe('rgb(248, 250, 252)');
    // The overlays keep their dark rendering in the light theme.
    const card = await page.$eval('[data-testid="sign-in"] > div', (el) => {
      const style = getComputedStyle(el);
      return { color: style.color, background: rgbOf(style.backgroundColor) };
      // Resolves any CSS colour (Tailwind writes lab() and oklch()) to RGB.
      function rgbOf(color: string): number[] {
        const canvas = document.createElement('canvas');
        canvas.width = canvas.height = 1;
        const g = canvas.getContext('2d')!;
        g.fillStyle = color;
        g.fillRect(0, 0, 1, 1);
        return Array.from(g.getImageData(0, 0, 1, 1).data.slice(0, 3));
      }
    });
    expect(card.color).toBe('rgb(255, 255, 255)');
    expect(Math.max(...card.background)).toBeLessThan(24);
    await signIn(page, DEMO.accepted.email);
    expect(await page.getAttribute('[data-testid="theme-button"]', 'title')).toBe('Switch to Dark Theme');
    await page.click('[data-testid="theme-button"]');
    expect(await root()).toBe('dark');
    expect(await page.evaluate(() => getComputedStyle(document.documentElement).backgroundColor)).toBe('rgb(0, 0, 0)');
    expect(await page.getAttribute('[data-testid="theme-button"]', 'title')).toBe('Switch to Light Theme');
    await expect.poll(() => readStored(page, 'desktop_theme')).toBe('dark');
    await context.close();
  });
});
