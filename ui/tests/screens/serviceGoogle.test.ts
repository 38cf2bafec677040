// Google sign-in in Chromium with the real hosted-auth client (supabase-js)
// against the substitute service's hosted-auth stand-in: the start asks for
// provider "google" with the redirect URL and prompt=select_account; the
// page comes back with the session in the URL, and the callback logic hands
// its access token to "/auth/oauth" and stores the sign-in.
import { afterAll, beforeAll, expect, it } from 'vitest';
import type { BrowserContext } from 'playwright-core';
import { launchBrowser, openServicePage, startUiServer, tempProfile, type UiServer } from '../support/browser';
import { startDevservice, type Service } from '../support/devservice';

type AnyWindow = Window & { __service: any };

let ui: UiServer;
let svc: Service;
let context: BrowserContext;
const profile = tempProfile();

beforeAll(async () => {
  ui = await startUiServer();
  svc = await startDevservice({ withAuth: true });
  context = await launchBrowser(profile.dir, { ignoreHTTPSErrors: true });
});
afterAll(async () => {
  await context?.close();
  profile.remove();
  await svc?.stop();
  await ui?.close();
});

it('starts the OAuth sign-in and finishes it on the callback page', async () => {
  const page = await openServicePage(context, ui.origin);
  const config = { url: svc.authUrl!, publicKey: 'pk_test_' + 'x'.repeat(32), redirectUrl: '' };
  const callbackPage = ui.origin + '/tests/support/service-page.html';
  const authorize = page.waitForRequest((r) => r.url().includes('/auth/v1/authorize'));
  const back = page.waitForURL((u) => u.toString().startsWith(callbackPage) && u.hash.includes('access_token'));
  const started = await page.evaluate(
    async ({ config, callbackPage }) => {
      const s = (window as unknown as AnyWindow).__service;
      if (!s.isGoogleSignInOffered(config)) return 'not offered';
      // The redirect normally is origin + "/auth/callback"; here it is the test page.
      return s.startGoogleSignIn(s.getHostedAuthClient({ ...config, redirectUrl: callbackPage }), { ...config, redirectUrl: callbackPage }, location.origin);
    },
    { config, callbackPage },
  ).catch(() => null); // the page may already be leaving
  expect(started).toBeNull();
  const request = new URL((await authorize).url());
  expect(request.searchParams.get('provider')).toBe('google');
  expect(request.searchParams.get('redirect_to')).toBe(callbackPage);
  expect(request.searchParams.get('prompt')).toBe('select_account');
  await back;
  await page.waitForFunction(() => (window as unknown as { __serviceReady?: boolean }).__serviceReady === true);

  const outcome = await page.evaluate(
    async ({ config, apiBase }) => {
      const s = (window as unknown as AnyWindow).__service;
      const store = await s.LocalStore.load({ backend: new s.MemoryBackend() });
      const api = new s.ApiClient({ store, defaultBase: apiBase });
      const completed: unknown[] = [];
      const flow = new s.OAuthCallbackFlow({
        api,
        store,
        client: s.getHostedAuthClient(config),
        currentUrl: location.href,
        navigateHome: () => history.replaceState(null, '', '/'),
        complete: (r: unknown) => completed.push(r),
      });
      await flow.run();
      return { state: flow.getState(), completed: completed.length, path: location.pathname, user: JSON.parse(store.getItem('auth_user')) };
    },
    { config, apiBase: svc.apiBase },
  );
  expect(outcome.state).toMatchObject({ error: '', finished: true });
  expect(outcome.completed).toBe(1);
  expect(outcome.path).toBe('/');
  expect(outcome.user).toMatchObject({ email: 'amara.okafor@northwind.example' });
  const oauth = (await svc.control.received()).filter((r) => r.path === '/api/v1/auth/oauth');
  expect(oauth).toHaveLength(1);
  expect(Object.keys(oauth[0].body as object)).toEqual(['accessToken']);
});
