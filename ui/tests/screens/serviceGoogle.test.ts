// Google sign-in in Chromium with the real hosted-auth client (supabase-js)
// against the substitute service's hosted-auth stand-in: the start asks for
// provider "google" with the redirect URL and prompt=select_account; the
// page comes back with the session in the URL, and the callback logic hands
// its access token to "/auth/oauth" and stores the sign-in.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import type { BrowserContext, Page } from 'playwright-core';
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

// Where the hosted session (it holds a refresh token) ends up: the real
// supabase-js client, the stand-in's session and the real IndexedDB and
// localStorage of the page are read back after the sign-in. The protector is
// a stand-in for the native protect/unprotect commands (AES-GCM under a fixed
// key, so a reloaded page can open what an earlier one sealed).
describe('the hosted session at rest', () => {
  const config = () => ({ url: svc.authUrl!, publicKey: 'pk_test_' + 'x'.repeat(32), redirectUrl: '' });
  const callbackPage = () => ui.origin + '/tests/support/service-page.html';

  /** Through the stand-in's authorize redirect back to the test page; the refresh token it carries. */
  async function signInAtStandIn(page: Page): Promise<string> {
    const back = page.waitForURL((u) => u.toString().startsWith(callbackPage()) && u.hash.includes('refresh_token'));
    await page
      .evaluate(({ config, redirectUrl }) => {
        const s = (window as unknown as AnyWindow).__service;
        const c = { ...config, redirectUrl };
        return s.startGoogleSignIn(s.getHostedAuthClient(c), c, location.origin);
      }, { config: config(), redirectUrl: callbackPage() })
      .catch(() => null); // the page is leaving
    await back;
    const refresh = new URLSearchParams(new URL(page.url()).hash.slice(1)).get('refresh_token');
    await page.waitForFunction(() => (window as unknown as { __serviceReady?: boolean }).__serviceReady === true);
    expect(refresh).toBeTruthy();
    return refresh!;
  }

  /**
   * In the page: LocalStore over IndexedDB (with the stand-in protector, or
   * none), the hosted client with it as the session's home, the callback flow;
   * then `then` (e.g. sign-out), then everything that is stored.
   */
  function inPage(page: Page, options: { protect: boolean; run: boolean; signOut: boolean }) {
    return page.evaluate(
      async ({ config, apiBase, options }) => {
        const s = (window as unknown as AnyWindow).__service;
        const key = await crypto.subtle.importKey('raw', new Uint8Array(32).fill(7), 'AES-GCM', false, ['encrypt', 'decrypt']);
        const b64 = (b: ArrayBuffer) => btoa(String.fromCharCode(...new Uint8Array(b)));
        const protector = {
          available: () => true,
          protect: async (plain: string) => {
            const iv = crypto.getRandomValues(new Uint8Array(12));
            const sealed = await crypto.subtle.encrypt({ name: 'AES-GCM', iv }, key, new TextEncoder().encode(plain));
            return b64(iv.buffer) + '.' + b64(sealed);
          },
          unprotect: async (text: string) => {
            const [iv, sealed] = text.split('.').map((p) => Uint8Array.from(atob(p), (c) => c.charCodeAt(0)));
            return new TextDecoder().decode(await crypto.subtle.decrypt({ name: 'AES-GCM', iv }, key, sealed));
          },
        };
        const store = await s.LocalStore.load(options.protect ? { protector } : {});
        await s.adoptReadableHostedSession(store, config);
        const client = s.getHostedAuthClient(config, store);
        let state = null;
        if (options.run) {
          const flow = new s.OAuthCallbackFlow({
            api: new s.ApiClient({ store, defaultBase: apiBase }),
            store,
            client,
            currentUrl: location.href,
            navigateHome: () => history.replaceState(null, '', location.pathname),
            complete: () => {},
          });
          await flow.run();
          state = flow.getState();
        }
        if (options.signOut) await s.signOut(store);
        await store.whenIdle();
        const session = (await client.getSession()).data.session;
        const idb = Object.fromEntries(await new s.IndexedDbBackend().loadAll());
        const local = Object.fromEntries(Object.keys(localStorage).map((k) => [k, localStorage.getItem(k)]));
        return { state, session: session ? JSON.stringify(session) : null, mirror: store.getItem(s.HOSTED_SESSION_KEY), idb, local };
      },
      { config: config(), apiBase: svc.apiBase, options },
    );
  }

  beforeEach(async () => {
    await svc.control.reset();
  });

  it('is kept protected in LocalStore, never in localStorage, read back after a reload, removed at sign-out', async () => {
    const page = await openServicePage(context, ui.origin);
    await page.evaluate(() => indexedDB.deleteDatabase('kestrova-local-store'));
    const refresh = await signInAtStandIn(page);

    const first = await inPage(page, { protect: true, run: true, signOut: false });
    expect(first.state).toMatchObject({ error: '', finished: true });
    expect(first.session).toContain(refresh);
    expect(JSON.parse(first.mirror!).refresh_token).toBe(refresh);
    expect(first.idb.hosted_auth_session).toEqual({ protected: expect.any(String) });
    expect(JSON.stringify(first.idb)).not.toContain(refresh);
    expect(JSON.stringify(first.local)).not.toContain(refresh);

    // A new page run opens the protected copy: the session is still there.
    await openServicePage(context, ui.origin);
    const reloaded = await inPage(page, { protect: true, run: false, signOut: false });
    expect(reloaded.session).toContain(refresh);

    await openServicePage(context, ui.origin);
    const signedOut = await inPage(page, { protect: true, run: false, signOut: true });
    expect(signedOut.session).toBeNull();
    expect(signedOut.mirror).toBeNull();
    expect(Object.keys(signedOut.idb).filter((k) => k.startsWith('hosted_auth_session'))).toEqual([]);
    expect(JSON.stringify(signedOut.local)).not.toContain(refresh);
  });

  it('without protection lives in memory only: nothing of it in IndexedDB or localStorage', async () => {
    const page = await openServicePage(context, ui.origin);
    await page.evaluate(() => indexedDB.deleteDatabase('kestrova-local-store'));
    const refresh = await signInAtStandIn(page);
    const out = await inPage(page, { protect: false, run: true, signOut: false });
    expect(out.state).toMatchObject({ error: '', finished: true });
    expect(out.session).toContain(refresh);
    expect(Object.keys(out.idb).filter((k) => k.startsWith('hosted_auth_session'))).toEqual([]);
    expect(JSON.stringify(out.idb)).not.toContain(refresh);
    expect(JSON.stringify(out.local)).not.toContain(refresh);
  });

  it('a readable session that an earlier build left in localStorage is moved into protected LocalStore', async () => {
    const page = await openServicePage(context, ui.origin);
    await page.evaluate(() => indexedDB.deleteDatabase('kestrova-local-store'));
    const legacyKey = 'sb-' + new URL(svc.authUrl!).hostname.split('.')[0] + '-auth-token';
    const legacy = JSON.stringify({ access_token: 'a.b.c', refresh_token: 'rt_left_readable_0001', expires_at: 4_000_000_000 });
    await page.evaluate(([k, v]) => localStorage.setItem(k, v), [legacyKey, legacy] as const);
    await openServicePage(context, ui.origin);
    const out = await inPage(page, { protect: true, run: false, signOut: false });
    expect(out.local[legacyKey]).toBeUndefined();
    expect(JSON.stringify(out.local)).not.toContain('rt_left_readable_0001');
    expect(out.mirror).toBe(legacy);
    expect(out.idb.hosted_auth_session).toEqual({ protected: expect.any(String) });
    expect(JSON.stringify(out.idb)).not.toContain('rt_left_readable_0001');
  });
});
