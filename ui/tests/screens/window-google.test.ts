// Google sign-in in Chromium against the substitute service and its
// hosted-auth stand-in (HTTPS with a self-signed certificate, which the
// browser context accepts). The interface is built with the stand-in as the
// hosted-auth project: once with a public key of 21 characters (offered)
// and once with 20 (not offered). New accounts also give the initials cases:
// the stand-in signs in whatever name the test sets.
import { rmSync } from 'node:fs';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import {
  DEMO,
  accessibilityFindings,
  buildInterface,
  newWindowContext,
  openWindow,
  serveStatic,
  startRig,
  text,
  waitForText,
  writeStored,
  type Rig,
} from './harness';

const KEY_21 = 'pk_test_0123456789abc';
const KEY_20 = 'pk_test_0123456789ab';

let rig: Rig;

beforeAll(async () => {
  rig = await startRig({
    withAuth: true,
    env: (service) => ({ KESTROVA_HOSTED_AUTH_URL: service.authUrl!, KESTROVA_HOSTED_AUTH_KEY: KEY_21 }),
  });
});

afterAll(async () => {
  await rig?.stop();
});

beforeEach(async () => {
  await rig.service.control.reset();
});

const oauthRequests = async () =>
  (await rig.service.control.received()).filter((r) => r.method === 'POST' && r.path.endsWith('/auth/oauth'));

/**
 * From the sign-in form through the stand-in: resolves once the page has
 * been loaded on "/auth/callback". The waiter is set before the click: for an
 * existing account the callback screen lasts only until the service answers
 * its one request, then the location is "/" again and the main window has
 * replaced it, so a look at the URL or the screen after the click can come
 * after both are gone (a busy machine) and wait for a navigation that never
 * comes. What follows waits for the state that stays: the acceptance box, or
 * the main window.
 */
async function startGoogle(page: Page): Promise<void> {
  const loadedOnCallback = page.waitForEvent('framenavigated', {
    predicate: (frame) => frame === page.mainFrame() && new URL(frame.url()).pathname === '/auth/callback',
  });
  await page.click('[data-testid="google-button"]');
  await loadedOnCallback;
}

/** The acceptance box of a new account, then "Create workspace", to the main window. */
async function createWorkspace(page: Page): Promise<void> {
  await waitForText(page, 'oauth-status', 'Accept the Terms to finish creating your workspace.');
  expect(await page.isDisabled('[data-testid="oauth-create"]')).toBe(true);
  await page.check('[data-testid="oauth-agree"]');
  await page.click('[data-testid="oauth-create"]');
  await page.waitForSelector('[data-testid="header"]');
}

describe('Google sign-in', () => {
  it('is offered with a key of 21 characters, not with 20', async () => {
    const { context, page } = await openWindow(rig);
    expect(await text(page, 'google-button')).toBe('Continue with Google');
    await context.close();

    const outDir = await buildInterface({
      KESTROVA_API_BASE: rig.service.apiBase,
      KESTROVA_HOSTED_AUTH_URL: rig.service.authUrl!,
      KESTROVA_HOSTED_AUTH_KEY: KEY_20,
    });
    const site = await serveStatic(outDir);
    try {
      const short = await newWindowContext(rig.browser);
      const shortPage = await short.newPage();
      await shortPage.goto(site.origin + '/');
      await shortPage.waitForSelector('[data-testid="sign-in"]');
      expect(await shortPage.locator('[data-testid="google-button"]').count()).toBe(0);
      await shortPage.goto(site.origin + '/auth/callback');
      await waitForText(shortPage, 'oauth-error', 'Google sign-in is not configured.');
      await short.close();
    } finally {
      await site.close();
      rmSync(outDir, { recursive: true, force: true });
    }
  });

  it('takes a new account through "Create workspace"; only the second request accepts the terms', async () => {
    await rig.service.control.setNextIdentity({ email: 'alpha.beta@gmail.example', fullName: 'alpha beta' });
    const { context, page } = await openWindow(rig);
    await startGoogle(page);
    await createWorkspace(page);
    expect(new URL(page.url()).pathname).toBe('/');
    await page.waitForSelector('[data-testid="sign-in"]', { state: 'detached' });

    const requests = await oauthRequests();
    expect(requests).toHaveLength(2);
    expect(requests[0]!.body).not.toHaveProperty('acceptedTerms');
    expect(requests[1]!.body).toMatchObject({ acceptedTerms: true });
    // The new account accepted the current terms: no prompt.
    expect(await page.locator('[data-testid="terms"]').count()).toBe(0);
    await context.close();
  });

  it('signs an existing account in without the acceptance box', async () => {
    await rig.service.control.setNextIdentity({ email: DEMO.accepted.email, fullName: DEMO.accepted.fullName });
    const { context, page } = await openWindow(rig);
    await startGoogle(page);
    await page.waitForSelector('[data-testid="header"]');
    await waitForText(page, 'header-initials', 'AO');
    expect(new URL(page.url()).pathname).toBe('/');
    expect(await oauthRequests()).toHaveLength(1);
    await context.close();
  });

  it('leaves no hosted session (refresh token) in localStorage or IndexedDB, signed in or out', async () => {
    await rig.service.control.setNextIdentity({ email: DEMO.accepted.email, fullName: DEMO.accepted.fullName });
    const { context, page } = await openWindow(rig);
    await startGoogle(page);
    await page.waitForSelector('[data-testid="header"]');
    await waitForText(page, 'header-initials', 'AO');
    // Everything the page keeps: localStorage, and LocalStore's IndexedDB.
    const pageStorage = () =>
      page.evaluate(async () => {
        const local = Object.keys(localStorage).map((k) => [k, localStorage.getItem(k)]);
        const stored = await new Promise<unknown[]>((resolve, reject) => {
          const open = indexedDB.open('kestrova-local-store', 1);
          open.onerror = () => reject(open.error);
          open.onsuccess = () => {
            const os = open.result.transaction('entries', 'readonly').objectStore('entries');
            const keys = os.getAllKeys();
            const values = os.getAll();
            values.onsuccess = () => {
              open.result.close();
              resolve([keys.result, values.result]);
            };
          };
        });
        return JSON.stringify({ local, stored });
      });
    const signedIn = await pageStorage();
    expect(signedIn).toContain('auth_user'); // the sign-in was stored
    expect(signedIn).not.toContain('refresh_token');
    expect(signedIn).not.toContain('hosted_auth_session');
    await page.click('[data-testid="preferences-button"]');
    await page.click('[data-testid="logout"]');
    await page.waitForSelector('[data-testid="sign-in"]');
    expect(await pageStorage()).not.toContain('refresh_token');
    await context.close();
  });

  it('shows "Please accept…" when the terms are still missing after "Create workspace"', async () => {
    await rig.service.control.setNextIdentity({ email: 'still.new@gmail.example', fullName: 'Still New' });
    const { context, page } = await openWindow(rig);
    await startGoogle(page);
    await waitForText(page, 'oauth-status', 'Accept the Terms to finish creating your workspace.');
    await rig.service.control.fail('POST /auth/oauth', {
      mode: 'error',
      status: 400,
      body: { success: false, message: 'Accept the terms first.', details: { needsTerms: true } },
    });
    await page.check('[data-testid="oauth-agree"]');
    await page.click('[data-testid="oauth-create"]');
    await waitForText(page, 'oauth-error', 'Please accept the Terms of Service and Privacy Policy.');
    await context.close();
  });
});

describe('accessibility of the Google path', () => {
  it.each(['dark', 'light'])('finds nothing serious in the sign-in form with Google and on the callback screen, %s theme', async (theme) => {
    await rig.service.control.setNextIdentity({ email: `audit.${theme}@gmail.example`, fullName: 'Audit User' });
    const { context, page } = await openWindow(rig);
    await writeStored(page, 'desktop_theme', theme);
    await page.reload();
    await page.waitForSelector('[data-testid="google-button"]');
    const findings = await accessibilityFindings(page, `${theme} sign-in form with Google`);
    await startGoogle(page);
    await waitForText(page, 'oauth-status', 'Accept the Terms to finish creating your workspace.');
    findings.push(...(await accessibilityFindings(page, `${theme} callback acceptance box`)));
    await rig.service.control.fail('POST /auth/oauth', { mode: 'error', status: 500, body: { success: false, message: 'Workspace store is down' } });
    await page.check('[data-testid="oauth-agree"]');
    await page.click('[data-testid="oauth-create"]');
    await waitForText(page, 'oauth-error', 'Workspace store is down');
    findings.push(...(await accessibilityFindings(page, `${theme} callback error`)));
    expect(findings).toEqual([]);
    await context.close();
  });
});

describe('initials of the header and of the settings panel', () => {
  it.each([
    // two words: first letters, upper case in the header, as written in the panel
    { fullName: 'alpha beta', header: 'AB', panel: 'ab', name: 'alpha beta' },
    // one word: its first two letters in the header, its first letter in the panel
    { fullName: 'madonna', header: 'MA', panel: 'm', name: 'madonna' },
    // no name: "U" in the header, the placeholder name and initials in the panel
    { fullName: '', header: 'U', panel: 'KU', name: 'Kestrova User' },
  ])('$fullName → $header / $panel', async ({ fullName, header, panel, name }) => {
    const email = `initials.${header.toLowerCase()}@gmail.example`;
    await rig.service.control.setNextIdentity({ email, fullName });
    const { context, page } = await openWindow(rig);
    await startGoogle(page);
    await createWorkspace(page);
    await waitForText(page, 'header-initials', header);
    await page.click('[data-testid="preferences-button"]');
    expect(await text(page, 'panel-initials')).toBe(panel);
    expect(await text(page, 'panel-name')).toBe(name);
    expect(await text(page, 'panel-email')).toBe(email);
    await context.close();
  });
});
