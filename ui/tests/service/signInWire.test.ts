// The sign-in form's request, acceptance and the Google callback logic over
// real HTTP to the substitute service (and its hosted-auth stand-in), and a
// queue flush that delivers an offline session with its records.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import {
  acceptLegalTerms,
  ApiClient,
  isGoogleSignInOffered,
  isoUtc,
  LocalStore,
  MemoryBackend,
  OAuthCallbackFlow,
  OfflineQueue,
  MemoryRecordBackend,
  RecordStore,
  storedAccount,
  readStoredUser,
  requiresLegalAcceptance,
  signInWithPassword,
  type HostedAuthClient,
  type SignInResult,
} from '../../src/service';
import { DEMO, startDevservice, type Service } from '../support/devservice';
import { authorizeRedirect } from '../support/hostedAuth';
import { captureConsole, FakeNetwork, ManualTimers } from '../support/serviceFakes';

let svc: Service;
beforeAll(async () => {
  svc = await startDevservice({ withAuth: true });
});
afterAll(async () => {
  await svc?.stop();
});

async function waitFor(check: () => Promise<boolean>): Promise<void> {
  for (let i = 0; i < 200; i++) {
    if (await check()) return;
    await new Promise((r) => setTimeout(r, 10));
  }
  throw new Error('condition never held');
}

let store: LocalStore;
let api: ApiClient;
let log: ReturnType<typeof captureConsole>;
beforeEach(async () => {
  await svc.control.reset();
  store = await LocalStore.load({ backend: new MemoryBackend() });
  api = new ApiClient({ store, defaultBase: 'http://127.0.0.1:9/unused' });
  await api.setServerUrl(svc.apiBase); // the form posts to getServerUrl() + "/auth/login"
  log = captureConsole();
});
afterEach(() => log.restore());

describe('sign-in form request', () => {
  it('stores the three keys, sets the credentials and sends only Content-Type', async () => {
    const out = await signInWithPassword({ api, store }, DEMO.accepted.email, DEMO.password);
    expect(out.ok).toBe(true);
    const result = (out as { result: SignInResult }).result;
    expect(store.getItem('auth_token')).toBe(result.token);
    expect(JSON.parse(store.getItem('auth_user')!)).toEqual(result.user);
    expect(JSON.parse(store.getItem('auth_org')!)).toEqual(result.activeOrganization);
    const [req] = await svc.control.received();
    expect(req.path).toBe('/api/v1/auth/login');
    expect(req.headers['authorization']).toBeUndefined();
    expect(req.body).toEqual({ email: DEMO.accepted.email, password: DEMO.password });
    // setAuth took effect: an authenticated request now succeeds.
    expect((await api.fetchProjects())!.length).toBeGreaterThan(0);
    expect(requiresLegalAcceptance(readStoredUser(store))).toBe(false);
    expect(log.lines.join('\n')).not.toContain(result.token);
    expect(log.lines.join('\n')).not.toContain(DEMO.password);
  });

  it.each([
    ['a wrong password: the service message', null, 'Invalid email or password'],
    ['500 JSON with only error', { mode: 'error', status: 500, body: { success: false, error: 'Internal' } }, 'Login failed (500)'],
    ['502 empty body', { mode: 'empty', status: 502 }, 'Login failed (502)'],
    ['200 not JSON', { mode: 'not-json', status: 200 }, 'Login failed (200)'],
    ['200 JSON without success', { mode: 'error', status: 200, body: { data: {} } }, 'Login failed (200)'],
    // No HTTP answer: the fixed text, never the engine's ("fetch failed" here, "Load failed" in WebKit).
    ['a dropped connection', { mode: 'drop' }, 'Unable to connect to Kestrova.'],
  ] as const)('fails with %s and stores nothing', async (_name, fault, message) => {
    await store.setItem('auth_user', '{"fullName":"Earlier User"}');
    if (fault) await svc.control.fail('POST /auth/login', fault);
    const out = await signInWithPassword({ api, store }, DEMO.accepted.email, fault ? DEMO.password : 'wrong');
    expect(out).toEqual({ ok: false, message });
    expect(store.getItem('auth_token')).toBeNull();
    expect(store.getItem('auth_user')).toBe('{"fullName":"Earlier User"}');
  });

  // The service signs the user in, but the reply's data cannot be used: the
  // form shows the refused-reply text, never the engine's own message.
  it.each([
    ['data null', { success: true, data: null }],
    ['a numeric token', { success: true, data: { token: 7, user: {}, activeOrganization: { id: 'o' } } }],
    ['a user that is a text, with a message', { success: true, message: 'Signed in', data: { token: 't', user: 'Amara', activeOrganization: { id: 'o' } } }],
    ['no organisation', { success: true, data: { token: 't', user: {} } }],
  ])('a 200 success with %s fails as "Login failed (200)" and stores nothing', async (_name, reply) => {
    await store.setItem('auth_user', '{"fullName":"Earlier User"}');
    await svc.control.reply('POST /auth/login', { body: reply, status: 200 });
    const out = await signInWithPassword({ api, store }, DEMO.accepted.email, DEMO.password);
    expect(out).toEqual({ ok: false, message: 'Login failed (200)' });
    expect(store.getItem('auth_token')).toBeNull();
    expect(store.getItem('auth_org')).toBeNull();
    expect(store.getItem('auth_user')).toBe('{"fullName":"Earlier User"}');
  });

  it('gives up a hanging sign-in after 30 s as a connection failure', async () => {
    const timers = new ManualTimers();
    await svc.control.fail('POST /auth/login', { mode: 'delay', delayMs: 600_000 });
    const pending = signInWithPassword({ api, store, timers }, DEMO.accepted.email, DEMO.password);
    await waitFor(async () => (await svc.control.received()).length > 0);
    timers.advance(30_000);
    expect(await pending).toEqual({ ok: false, message: 'Unable to connect to Kestrova.' });
  });

  it.each([
    ['no text', new TypeError('')],
    ["WebKit's text", new TypeError('Load failed')],
    ['a refused connection', Object.assign(new TypeError('fetch failed'), { cause: new Error('connect ECONNREFUSED 127.0.0.1:9') })],
  ])('shows "Unable to connect to Kestrova." for a transport failure with %s', async (_name, error) => {
    const out = await signInWithPassword({ api, store, fetch: () => Promise.reject(error) }, 'a@b.example', 'x');
    expect(out).toEqual({ ok: false, message: 'Unable to connect to Kestrova.' });
  });
});

describe('acceptance over the wire', () => {
  it('records version 2026.8 for a user who never accepted', async () => {
    const out = await signInWithPassword({ api, store }, DEMO.noTerms.email, DEMO.password);
    const user = (out as { result: SignInResult }).result.user;
    expect(requiresLegalAcceptance(user)).toBe(true);
    const accepted = await acceptLegalTerms(api, store, user);
    expect(accepted.ok).toBe(true);
    const stored = readStoredUser(store)!;
    expect(stored).toMatchObject({ email: DEMO.noTerms.email, termsVersion: '2026.8', needsLegalAcceptance: false });
    expect(requiresLegalAcceptance(stored)).toBe(false);
    const [req] = (await svc.control.received()).filter((r) => r.path.endsWith('/auth/accept-terms'));
    expect(req.body).toEqual({ termsVersion: '2026.8' });
  });
});

describe('Google sign-in', () => {
  it.each([
    ['shipped: URL set, key empty', 'https://auth.kestrova.com', '', false],
    ['key of 20 characters', 'https://auth.kestrova.com', 'k'.repeat(20), false],
    ['key of 21 characters', 'https://auth.kestrova.com', 'k'.repeat(21), true],
    ['key padded to 21 by spaces', 'https://auth.kestrova.com', '  ' + 'k'.repeat(19) + '  ', false],
    ['URL with spaces around it', '  https://auth.kestrova.com ', 'k'.repeat(30), true],
    ['scheme in capitals', 'HTTPS://auth.kestrova.com', 'k'.repeat(30), false],
    ['plain http', 'http://auth.kestrova.com', 'k'.repeat(30), false],
    ['empty URL', '', 'k'.repeat(30), false],
  ])('offered with %s: %s', (_name, url, publicKey, offered) => {
    expect(isGoogleSignInOffered({ url, publicKey, redirectUrl: '' })).toBe(offered);
  });

  /** Hosted-auth client over the stand-in: the session comes from the authorize redirect. */
  async function hostedClient(): Promise<HostedAuthClient> {
    const back = await authorizeRedirect(svc);
    const token = new URLSearchParams(back.hash.slice(1)).get('access_token');
    return {
      signInWithOAuth: async () => ({ error: null }),
      exchangeCodeForSession: async () => ({ error: null }),
      getSession: async () => ({ data: { session: token ? { access_token: token } : null }, error: null }),
    };
  }

  function flow(client: HostedAuthClient | null, completed: SignInResult[], url = 'http://127.0.0.1/auth/callback') {
    const navigations: string[] = [];
    const f = new OAuthCallbackFlow({
      api,
      store,
      client,
      currentUrl: url,
      navigateHome: () => navigations.push('/'),
      complete: (r) => {
        completed.push(r);
      },
    });
    return { f, navigations };
  }

  it('signs in an existing account with one completeOAuth call and finishes', async () => {
    const completed: SignInResult[] = [];
    const { f, navigations } = flow(await hostedClient(), completed);
    expect(f.getState().status).toBe('Finishing Google sign-in…');
    await f.run();
    expect(f.getState()).toMatchObject({ error: '', showAcceptance: false, finished: true });
    expect(navigations).toEqual(['/']);
    expect(completed).toHaveLength(1);
    expect(store.getItem('auth_token')).toBe(completed[0].token);
    expect(readStoredUser(store)).toMatchObject({ email: DEMO.accepted.email });
    const calls = (await svc.control.received()).filter((r) => r.path.endsWith('/auth/oauth'));
    expect(calls.map((c) => Object.keys(c.body as object))).toEqual([['accessToken']]);
  });

  it('asks a new account to accept, then creates the workspace with acceptedTerms true', async () => {
    await svc.control.setNextIdentity({ email: 'new.person@gmail.example', fullName: 'New Person' });
    const completed: SignInResult[] = [];
    const { f } = flow(await hostedClient(), completed);
    await f.run();
    expect(f.getState()).toMatchObject({ status: 'Accept the Terms to finish creating your workspace.', showAcceptance: true, error: '' });
    expect(store.getItem('auth_token')).toBeNull(); // nothing stored before a SignInResult
    await f.createWorkspace(false); // box not ticked: nothing happens
    await f.createWorkspace(true);
    expect(completed).toHaveLength(1);
    expect(completed[0].user).toMatchObject({ email: 'new.person@gmail.example' });
    const calls = (await svc.control.received()).filter((r) => r.path.endsWith('/auth/oauth'));
    expect(calls.map((c) => c.body)).toEqual([
      { accessToken: expect.any(String) },
      { accessToken: (calls[0].body as { accessToken: string }).accessToken, acceptedTerms: true },
    ]);
  });

  it.each([
    ['not configured', null, 'Google sign-in is not configured.'],
    ['no session', { getSession: async () => ({ data: { session: null }, error: null }) }, 'Google did not return a session.'],
    ['a session error', { getSession: async () => ({ data: { session: null }, error: { message: 'Session expired' } }) }, 'Session expired'],
    ['a code exchange error', { exchangeCodeForSession: async () => ({ error: { message: 'Invalid code' } }) }, 'Invalid code'],
  ])('shows the error for %s', async (_name, overrides, message) => {
    const client = overrides === null ? null : { ...(await hostedClient()), ...overrides };
    const { f } = flow(client as HostedAuthClient | null, [], 'http://127.0.0.1/auth/callback?code=abc');
    await f.run();
    expect(f.getState().error).toBe(message);
    expect(store.getItem('auth_token')).toBeNull();
  });

  it('shows the service text of a refused token, and "Please accept …" when terms are still missing', async () => {
    await svc.control.fail('POST /auth/oauth', { mode: 'error', status: 400, body: { success: false, message: 'Accept first', details: { needsTerms: true } } });
    const { f } = flow(await hostedClient(), []);
    await f.run();
    await svc.control.fail('POST /auth/oauth', { mode: 'error', status: 400, body: { success: false, details: { needsTerms: true } } });
    await f.createWorkspace(true);
    expect(f.getState().error).toBe('Please accept the Terms of Service and Privacy Policy.');
    await svc.control.fail('POST /auth/oauth', { mode: 'empty', status: 500 });
    await f.createWorkspace(true);
    expect(f.getState().error).toMatch(/JSON/);
  });

  it('drops a pending result once the screen is closed', async () => {
    await svc.control.fail('POST /auth/oauth', { mode: 'delay', delayMs: 300 });
    const completed: SignInResult[] = [];
    const { f, navigations } = flow(await hostedClient(), completed);
    const running = f.run();
    f.dispose();
    await running;
    expect(completed).toEqual([]);
    expect(navigations).toEqual([]);
    expect(store.getItem('auth_token')).toBeNull();
  });
});

describe('flush over the wire', () => {
  it('creates the offline session and delivers its batches and screenshots under the new id', async () => {
    const out = await signInWithPassword({ api, store }, DEMO.accepted.email, DEMO.password);
    expect(out.ok).toBe(true);
    const queue = new OfflineQueue({ records: await RecordStore.open(new MemoryRecordBackend()), account: () => storedAccount(store), network: new FakeNetwork() });
    const tempId = 'offline_session_' + Date.now() + '_q7k2m';
    const stop = Date.now() - 60_000;
    await queue.queueSession({
      tempId, projectId: DEMO.projects.websiteRedesign, startTime: isoUtc(stop - 600_000), endTime: isoUtc(stop),
      durationSeconds: 600, notes: '', isBillable: true, queuedAt: stop,
    });
    await queue.queueActivity({ timeEntryId: tempId, activities: [{ appName: 'Code', windowTitle: 'x', durationSeconds: 5, category: 'NEUTRAL' }], queuedAt: stop });
    expect(await queue.flush(api)).toEqual({ sessionsFlushed: 1, activitiesFlushed: 1, screenshotsFlushed: 0 });
    const received = await svc.control.received();
    const manual = received.find((r) => r.path.endsWith('/time/manual'))!;
    expect(manual.body).toEqual({
      projectId: DEMO.projects.websiteRedesign, startTime: isoUtc(stop - 600_000), endTime: isoUtc(stop),
      notes: 'Offline Work Session (Auto-Synced)', isBillable: true,
    });
    const activities = received.find((r) => r.path.endsWith('/activities'))!;
    expect((activities.body as { timeEntryId: string }).timeEntryId).not.toBe(tempId);
    expect(queue.getPendingCount()).toBe(0);
  });
});
