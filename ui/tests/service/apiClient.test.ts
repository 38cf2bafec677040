// ApiClient against the substitute service over real HTTP.
//
// The reply-interpretation table: every operation × (2xx JSON, non-2xx JSON,
// non-2xx empty, 2xx not JSON, dropped connection), the faults set through
// the service's control API. Each cell checks the result or the thrown text
// and status, the "[Offline Mode]" warning where one belongs, and the request
// the service received: method, path, headers, and the body with its fields
// in order and absent values left out.
//
// Then the edge cases of headers and base URL, and the mended behaviour:
// transport timeouts and uploads refused by an overloaded service.
import jpeg from 'jpeg-js';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { ApiClient, ApiError, isoUtc, LocalStore, MemoryBackend, type ManualTimeEntry } from '../../src/service';
import { DEMO, startDevservice, type FaultOptions, type Service, type Session } from '../support/devservice';
import { googleAccessToken } from '../support/hostedAuth';
import { captureConsole, ManualTimers } from '../support/serviceFakes';

let svc: Service;
beforeAll(async () => {
  svc = await startDevservice({ withAuth: true });
});
afterAll(async () => {
  await svc?.stop();
});

const JPEG_URL =
  'data:image/jpeg;base64,' +
  Buffer.from(jpeg.encode({ data: Buffer.alloc(16 * 16 * 4, 128), width: 16, height: 16 }, 80).data).toString('base64');

interface Ctx {
  session: Session;
  store: LocalStore;
  api: ApiClient;
  entryId?: string;
  accessToken?: string;
}

async function signedInClient(options: { timers?: ManualTimers } = {}): Promise<Ctx> {
  await svc.control.reset();
  const session = await svc.login();
  const store = await LocalStore.load({ backend: new MemoryBackend() });
  await store.setItem('auth_token', session.token);
  await store.setItem('auth_org', JSON.stringify(session.organization));
  const api = new ApiClient({ store, defaultBase: svc.apiBase, timers: options.timers });
  return { session, store, api };
}

async function startEntry(ctx: Ctx, stop = false): Promise<void> {
  const post = async (path: string, body: unknown) => {
    const res = await fetch(svc.apiBase + path, { method: 'POST', headers: ctx.session.headers, body: JSON.stringify(body) });
    return ((await res.json()) as { data: { id: string } }).data;
  };
  ctx.entryId = (await post('/time/start', { projectId: DEMO.projects.websiteRedesign, notes: 'seed' })).id;
  if (stop) await post('/time/stop', { notes: 'seed', timeEntryId: ctx.entryId });
}

type Kind = 'json2xx' | 'json5xx' | 'empty5xx' | 'notJson2xx' | 'dropped';
const KINDS: Kind[] = ['json2xx', 'json5xx', 'empty5xx', 'notJson2xx', 'dropped'];
const E = 'Disk quota of the service exhausted';
const FAULTS: Record<Kind, FaultOptions | null> = {
  json2xx: null,
  json5xx: { mode: 'error', status: 500, body: { success: false, error: E } },
  empty5xx: { mode: 'empty', status: 500 },
  notJson2xx: { mode: 'not-json', status: 200 },
  dropped: { mode: 'drop' },
};

/** Expected outcome of one cell. */
type Outcome =
  | { value: unknown; warn?: string }
  | { throws: string | RegExp; status: number | undefined; warn?: string };

const PARSER = /JSON/; // the JSON parser's own text
const TRANSPORT = /fetch failed|socket|ECONNRESET|terminated/i; // the transport's own text
// What the flows that show a failure to the user give for no HTTP answer, instead of the engine's text.
const NO_CONNECTION = 'Unable to connect to Kestrova.';
const v = (value: unknown, warn?: string): Outcome => ({ value, warn });
const fails = (throws: string | RegExp, status: number | undefined, warn?: string): Outcome => ({ throws, status, warn });

interface Row {
  op: string;
  method: 'GET' | 'POST';
  path: string;
  full: boolean;
  setup?: (ctx: Ctx) => Promise<void>;
  call: (ctx: Ctx) => Promise<unknown>;
  /** Expected body fields in order (undefined: no body). */
  body?: (ctx: Ctx) => Record<string, unknown>;
  cells: (ctx: Ctx) => Record<Kind, Outcome>;
}

const STOP_WARN = '[Offline Mode] Timer stopped locally:';
const SHOT_WARN = '[Offline Mode] Screenshot saved locally:';
const ACT_WARN = '[Offline Mode] Activities logged locally:';
const sample = { appName: 'Code', windowTitle: 'payment.service.ts', durationSeconds: 5, category: 'PRODUCTIVE' as const };
const manualEntry = (): ManualTimeEntry => ({
  projectId: DEMO.projects.websiteRedesign,
  taskId: undefined,
  startTime: isoUtc(Date.now() - 3_600_000),
  endTime: isoUtc(Date.now() - 1_800_000),
  notes: 'Offline Work Session (Auto-Synced)',
  isBillable: false,
});
let manual: ManualTimeEntry;

const ROWS: Row[] = [
  {
    op: 'getActiveTimer', method: 'GET', path: '/time/active', full: true,
    setup: (c) => startEntry(c),
    call: (c) => c.api.getActiveTimer(),
    cells: (c) => ({
      json2xx: v(expect.objectContaining({ id: c.entryId, elapsedSeconds: expect.any(Number) })),
      json5xx: v(null), empty5xx: v(null), notJson2xx: v(null), dropped: v(null),
    }),
  },
  {
    op: 'fetchProjects', method: 'GET', path: '/projects', full: true,
    call: (c) => c.api.fetchProjects(),
    cells: () => ({
      json2xx: v(expect.arrayContaining([expect.objectContaining({ id: DEMO.projects.websiteRedesign })])),
      json5xx: v([]), empty5xx: v([]), notJson2xx: v([]), dropped: v([]),
    }),
  },
  {
    op: 'fetchRecentEntries', method: 'GET', path: '/time/entries?limit=10', full: true,
    setup: (c) => startEntry(c, true),
    call: (c) => c.api.fetchRecentEntries(),
    cells: (c) => ({
      json2xx: v([expect.objectContaining({ id: c.entryId, durationSeconds: expect.any(Number) })]),
      json5xx: v([]), empty5xx: v([]), notJson2xx: v([]), dropped: v([]),
    }),
  },
  {
    op: 'startTimer', method: 'POST', path: '/time/start', full: true,
    // A non-billable start: the service defaults an absent flag to billable.
    call: (c) => c.api.startTimer(DEMO.projects.websiteRedesign, undefined, 'Active Session Deliverable', false),
    body: () => ({ projectId: DEMO.projects.websiteRedesign, notes: 'Active Session Deliverable', isBillable: false }),
    cells: () => ({
      json2xx: v(expect.objectContaining({ success: true, data: expect.objectContaining({ id: expect.any(String), isBillable: false }) })),
      json5xx: fails(E, 500),
      empty5xx: fails('Failed to start timer (500)', 500),
      notJson2xx: v({}),
      dropped: v({ success: false, offline: true }),
    }),
  },
  {
    op: 'stopTimer', method: 'POST', path: '/time/stop', full: true,
    setup: (c) => startEntry(c),
    call: (c) => c.api.stopTimer('Wrapped up', c.entryId),
    body: (c) => ({ notes: 'Wrapped up', timeEntryId: c.entryId }),
    cells: () => ({
      json2xx: v(expect.objectContaining({ success: true, data: expect.objectContaining({ notes: 'Wrapped up' }) })),
      json5xx: v({ success: false, error: E }),
      empty5xx: v({ success: true, offline: true }, STOP_WARN),
      notJson2xx: v({ success: true, offline: true }, STOP_WARN),
      dropped: v({ success: true, offline: true }, STOP_WARN),
    }),
  },
  {
    op: 'logManualTime', method: 'POST', path: '/time/manual', full: true,
    setup: async () => {
      manual = manualEntry();
    },
    call: (c) => c.api.logManualTime(manual),
    body: () => ({ projectId: manual.projectId, startTime: manual.startTime, endTime: manual.endTime, notes: manual.notes, isBillable: false }),
    cells: () => ({
      json2xx: v(expect.objectContaining({ success: true, data: expect.objectContaining({ id: expect.any(String) }) })),
      json5xx: fails(E, 500),
      empty5xx: fails(PARSER, 500),
      notJson2xx: fails(PARSER, 200),
      dropped: fails(TRANSPORT, undefined),
    }),
  },
  {
    op: 'sendHeartbeat', method: 'POST', path: '/time/heartbeat', full: true,
    setup: (c) => startEntry(c),
    call: (c) => c.api.sendHeartbeat(c.entryId!),
    body: (c) => ({ timeEntryId: c.entryId }),
    cells: (c) => ({
      json2xx: v(expect.objectContaining({ success: true, data: expect.objectContaining({ timeEntryId: c.entryId }) })),
      json5xx: v({ success: false, error: E }),
      empty5xx: v({ success: false }), notJson2xx: v({ success: false }), dropped: v({ success: false }),
    }),
  },
  {
    op: 'logScreenshot', method: 'POST', path: '/screenshots', full: true,
    setup: (c) => startEntry(c),
    call: (c) => c.api.logScreenshot(c.entryId!, JPEG_URL, 80, 3, 4, false),
    body: (c) => ({ timeEntryId: c.entryId, storagePath: JPEG_URL, activityScore: 80, mouseEvents: 3, keyboardEvents: 4, isBlurred: false }),
    cells: () => ({
      json2xx: v(expect.objectContaining({ success: true, data: expect.objectContaining({ width: 16, height: 16 }) })),
      json5xx: fails(E, 500, SHOT_WARN), // not stored by an overloaded service: fails so that it is queued
      empty5xx: fails(PARSER, 500, SHOT_WARN),
      notJson2xx: fails(PARSER, 200, SHOT_WARN),
      dropped: fails(TRANSPORT, undefined, SHOT_WARN),
    }),
  },
  {
    op: 'logActivities', method: 'POST', path: '/activities', full: true,
    setup: (c) => startEntry(c),
    call: (c) => c.api.logActivities(c.entryId!, [sample]),
    body: (c) => ({ timeEntryId: c.entryId, activities: [sample] }),
    cells: () => ({
      json2xx: v(expect.objectContaining({ success: true, data: expect.objectContaining({ count: 1 }) })),
      json5xx: fails(E, 500, ACT_WARN),
      empty5xx: fails(PARSER, 500, ACT_WARN),
      notJson2xx: fails(PARSER, 200, ACT_WARN),
      dropped: fails(TRANSPORT, undefined, ACT_WARN),
    }),
  },
  {
    op: 'login', method: 'POST', path: '/auth/login', full: false,
    call: (c) => c.api.login(DEMO.accepted.email, DEMO.password),
    body: () => ({ email: DEMO.accepted.email, password: DEMO.password }),
    cells: () => ({
      json2xx: v(expect.objectContaining({ token: expect.any(String), user: expect.objectContaining({ email: DEMO.accepted.email }), activeOrganization: expect.objectContaining({ id: DEMO.orgId }) })),
      json5xx: fails(E, 500),
      empty5xx: fails(PARSER, 500),
      notJson2xx: fails(PARSER, 200),
      dropped: fails(NO_CONNECTION, undefined),
    }),
  },
  {
    op: 'completeOAuth', method: 'POST', path: '/auth/oauth', full: false,
    setup: async (c) => {
      c.accessToken = await googleAccessToken(svc);
    },
    call: (c) => c.api.completeOAuth(c.accessToken!),
    body: (c) => ({ accessToken: c.accessToken }),
    cells: () => ({
      json2xx: v(expect.objectContaining({ token: expect.any(String), user: expect.objectContaining({ email: DEMO.accepted.email }) })),
      json5xx: fails(E, 500),
      empty5xx: fails(PARSER, 500),
      notJson2xx: fails(PARSER, 200),
      dropped: fails(NO_CONNECTION, undefined),
    }),
  },
  {
    op: 'acceptTerms', method: 'POST', path: '/auth/accept-terms', full: true,
    call: (c) => c.api.acceptTerms('2026.8'),
    body: () => ({ termsVersion: '2026.8' }),
    cells: () => ({
      json2xx: v(expect.objectContaining({ termsVersion: '2026.8', termsAcceptedAt: expect.any(String), privacyAcceptedAt: expect.any(String) })),
      json5xx: fails(E, 500),
      empty5xx: fails('Could not save legal acceptance', 500),
      notJson2xx: fails('Could not save legal acceptance', 200),
      dropped: fails(NO_CONNECTION, undefined),
    }),
  },
];

const CELLS = ROWS.flatMap((row) => KINDS.map((kind) => [row.op, kind, row] as const));

let log: ReturnType<typeof captureConsole>;
beforeEach(() => {
  log = captureConsole();
});
afterEach(() => log.restore());

describe('reply interpretation', () => {
  it.each(CELLS)('%s × %s', async (_op, kind, row) => {
    const ctx = await signedInClient();
    await row.setup?.(ctx);
    await svc.control.clear();
    const fault = FAULTS[kind];
    const route = row.method + ' ' + row.path.split('?')[0];
    if (fault) await svc.control.fail(route, fault);
    const expected = row.cells(ctx)[kind];

    let value: unknown;
    let error: unknown;
    try {
      value = await row.call(ctx);
    } catch (err) {
      error = err;
    }
    if ('throws' in expected) {
      expect(error, 'expected the operation to fail').toBeInstanceOf(ApiError);
      const e = error as ApiError;
      if (typeof expected.throws === 'string') expect(e.message).toBe(expected.throws);
      else expect(e.message).toMatch(expected.throws);
      expect(e.status).toBe(expected.status);
    } else {
      expect(error).toBeUndefined();
      expect(value).toEqual(expected.value);
    }
    const warnings = log.lines.filter((l) => l.startsWith('warn:') && !l.includes('[LocalStore]'));
    expect(warnings).toEqual(expected.warn ? [expect.stringMatching('^warn: ' + expected.warn.replace(/[[\]]/g, '\\$&') + ' ')] : []);

    const received = (await svc.control.received()).filter((r) => r.server === 'api');
    expect(received).toHaveLength(1);
    const req = received[0];
    expect(req.method).toBe(row.method);
    expect(req.path).toBe('/api/v1' + row.path);
    expect(req.headers['content-type']).toBe('application/json');
    if (row.full) {
      expect(req.headers['authorization']).toBe('Bearer ' + ctx.session.token);
      expect(req.headers['x-organization-id']).toBe(ctx.session.orgId);
    } else {
      expect(req.headers['authorization']).toBeUndefined();
      expect(req.headers['x-organization-id']).toBeUndefined();
    }
    if (row.body) {
      const want = row.body(ctx);
      expect(req.body).toEqual(want);
      expect(Object.keys(req.body as object)).toEqual(Object.keys(want));
    } else {
      expect(req.body).toBeNull();
    }
  });
});

// Read replies of the wrong shape, served by the real routes (the request is
// handled, its reply body replaced): the client hands on only what the window
// can render. The shape rules themselves are tabled in replyShapes.test.ts.
describe('malformed read replies', () => {
  let ctx: Ctx;
  beforeEach(async () => {
    ctx = await signedInClient();
  });
  const project = { id: 'p1', name: 'Website Redesign', code: 'WEB', clientName: 'Halvorsen & Co.', tasks: [] };
  it.each<[string, string, unknown, (c: Ctx) => Promise<unknown>, Outcome]>([
    ['projects with items that are not objects', 'GET /projects', { success: true, data: [null, 7, 'text', project] }, (c) => c.api.fetchProjects(), v([project])],
    ['a project with a numeric name, an object client and text tasks', 'GET /projects', { success: true, data: [{ id: 'p2', name: 5, clientName: { n: 1 }, tasks: 'text' }] }, (c) => c.api.fetchProjects(), v([{ id: 'p2', name: '' }])],
    ['projects data that is a text', 'GET /projects', { success: true, data: 'none' }, (c) => c.api.fetchProjects(), v(undefined)],
    ['recent entries that are not objects', 'GET /time/entries', { success: true, data: { entries: [null, 7, 'text'] } }, (c) => c.api.fetchRecentEntries(), v([])],
    ['an entry whose notes is an object', 'GET /time/entries', { success: true, data: { entries: [{ id: 'r1', notes: { a: 1 }, durationSeconds: 60 }] } }, (c) => c.api.fetchRecentEntries(), v([{ id: 'r1', durationSeconds: 60 }])],
    ['an active entry with wrong types', 'GET /time/active', { success: true, data: { id: 'e1', elapsedSeconds: '12', notes: 3, project: 'x', task: [] } }, (c) => c.api.getActiveTimer(), v({ id: 'e1', elapsedSeconds: 0 })],
    ['an active entry that is a list', 'GET /time/active', { success: true, data: [{ id: 'e1' }] }, (c) => c.api.getActiveTimer(), v(null)],
    ['login with data null', 'POST /auth/login', { success: true, data: null }, (c) => c.api.login(DEMO.accepted.email, DEMO.password), fails('Authentication failed', 200)],
    ['completeOAuth with data null', 'POST /auth/oauth', { success: true, data: null }, (c) => c.api.completeOAuth('tok'), fails('Google sign-in failed', 200)],
    ['acceptance data that is a text', 'POST /auth/accept-terms', { success: true, data: 'ok' }, (c) => c.api.acceptTerms('2026.8'), v({})],
  ])('%s', async (_name, route, reply, call, expected) => {
    await svc.control.reply(route, { body: reply, status: 200 });
    let value: unknown;
    let error: unknown;
    try {
      value = await call(ctx);
    } catch (err) {
      error = err;
    }
    if ('throws' in expected) {
      expect((error as ApiError)?.message).toBe(expected.throws);
      expect((error as ApiError).status).toBe(expected.status);
    } else {
      expect(error).toBeUndefined();
      expect(value).toEqual(expected.value);
    }
  });
});

describe('special replies', () => {
  let ctx: Ctx;
  beforeEach(async () => {
    ctx = await signedInClient();
  });
  it.each<[string, string, FaultOptions, (c: Ctx) => Promise<unknown>, Outcome]>([
    ['startTimer 200 with success false fails with status 200', 'POST /time/start', { mode: 'error', status: 200, body: { success: false, message: 'Project archived' } }, (c) => c.api.startTimer('p', 't', 'n'), fails('Project archived', 200)],
    ['startTimer 200 without success field is accepted', 'POST /time/start', { mode: 'error', status: 200, body: { data: { timeEntryId: 'te-9' } } }, (c) => c.api.startTimer('p', 't', 'n'), v({ data: { timeEntryId: 'te-9' } })],
    ['message wins over error', 'POST /time/start', { mode: 'error', status: 409, body: { success: false, message: 'Already running', error: 'Conflict' } }, (c) => c.api.startTimer('p', 't', 'n'), fails('Already running', 409)],
    ['a JSON failure without texts takes the fixed text', 'POST /time/manual', { mode: 'error', status: 422, body: { success: false } }, (c) => c.api.logManualTime(manualEntry()), fails('Failed to submit manual/offline time entry', 422)],
    ['logManualTime 200 without success true fails', 'POST /time/manual', { mode: 'error', status: 200, body: { data: { id: 'x' } } }, (c) => c.api.logManualTime(manualEntry()), fails('Failed to submit manual/offline time entry', 200)],
    ['fetchProjects 2xx without data yields no list at all', 'GET /projects', { mode: 'error', status: 200, body: { success: true } }, (c) => c.api.fetchProjects(), v(undefined)],
    ['fetchRecentEntries without entries yields an empty list', 'GET /time/entries', { mode: 'error', status: 200, body: { success: true, data: {} } }, (c) => c.api.fetchRecentEntries(), v([])],
    ['login 200 without success true fails with the fixed text', 'POST /auth/login', { mode: 'error', status: 200, body: { data: {} } }, (c) => c.api.login('a@b.example', 'x'), fails('Authentication failed', 200)],
    ['completeOAuth 400 with needsTerms gives the NeedsTermsResult', 'POST /auth/oauth', { mode: 'error', status: 400, body: { success: false, message: 'Accept', details: { needsTerms: true, email: 'n@p.example', fullName: 'New Person' } } }, (c) => c.api.completeOAuth('tok'), v({ needsTerms: true, email: 'n@p.example', fullName: 'New Person' })],
    ['completeOAuth 400 without needsTerms fails with its text', 'POST /auth/oauth', { mode: 'error', status: 400, body: { success: false, error: 'Bad token' } }, (c) => c.api.completeOAuth('tok'), fails('Bad token', 400)],
    ['completeOAuth 400 without any text fails with the fixed text', 'POST /auth/oauth', { mode: 'error', status: 400, body: {} }, (c) => c.api.completeOAuth('tok'), fails('Google sign-in failed', 400)],
    ['acceptTerms 200 with success false fails', 'POST /auth/accept-terms', { mode: 'error', status: 200, body: { success: false } }, (c) => c.api.acceptTerms('2026.8'), fails('Could not save legal acceptance', 200)],
  ])('%s', async (_name, route, fault, call, expected) => {
    await svc.control.fail(route, fault);
    let value: unknown;
    let error: unknown;
    try {
      value = await call(ctx);
    } catch (err) {
      error = err;
    }
    if ('throws' in expected) {
      expect((error as ApiError)?.message).toBe(expected.throws);
      expect((error as ApiError).status).toBe(expected.status);
    } else {
      expect(error).toBeUndefined();
      expect(value).toEqual(expected.value);
    }
  });

  it('the second completeOAuth call carries acceptedTerms true', async () => {
    const token = await googleAccessToken(svc);
    await svc.control.clear();
    await ctx.api.completeOAuth(token, true);
    const [req] = await svc.control.received();
    expect(req.body).toEqual({ accessToken: token, acceptedTerms: true });
  });
});

describe('headers and base URL', () => {
  const lastHeaders = async () => (await svc.control.received()).filter((r) => r.server === 'api').at(-1)!.headers;

  it('sends only Content-Type while no token and no organisation were ever stored', async () => {
    await svc.control.clear();
    const store = await LocalStore.load({ backend: new MemoryBackend() });
    const api = new ApiClient({ store, defaultBase: svc.apiBase });
    expect(api.getHeaders()).toEqual({ 'Content-Type': 'application/json' });
    expect(await api.fetchProjects()).toEqual([]); // 401 from the service: the substitute list
    const h = await lastHeaders();
    expect(h['authorization']).toBeUndefined();
    expect(h['x-organization-id']).toBeUndefined();
  });

  it('ignores a damaged or id-less organisation, and never clears a field from an empty key', async () => {
    const store = await LocalStore.load({ backend: new MemoryBackend() });
    await store.setItem('auth_org', '{broken');
    const api = new ApiClient({ store, defaultBase: svc.apiBase });
    expect(api.getHeaders()).toEqual({ 'Content-Type': 'application/json' });
    await store.setItem('auth_org', JSON.stringify({ id: 'org-1' }));
    await store.setItem('auth_token', 'tok-1');
    expect(api.getHeaders()).toEqual({ 'Content-Type': 'application/json', 'x-organization-id': 'org-1', Authorization: 'Bearer tok-1' });
    await store.setItem('auth_org', JSON.stringify({ name: 'no id' }));
    await store.setItem('auth_token', '');
    expect(api.getHeaders()).toEqual({ 'Content-Type': 'application/json', 'x-organization-id': 'org-1', Authorization: 'Bearer tok-1' });
    // Signing out removes the keys but not the client's credentials.
    await store.removeItem('auth_token');
    await store.removeItem('auth_org');
    expect(api.getHeaders()['Authorization']).toBe('Bearer tok-1');
    api.setAuth('tok-2', null);
    expect(api.getHeaders()).toEqual({ 'Content-Type': 'application/json', Authorization: 'Bearer tok-2' });
  });

  it('uses a stored api_server_url for every request and keeps it unnormalised', async () => {
    const ctx = await signedInClient();
    const other = new ApiClient({ store: ctx.store, defaultBase: 'http://127.0.0.1:9/nowhere' });
    expect(other.getServerUrl()).toBe('http://127.0.0.1:9/nowhere');
    await ctx.store.setItem('api_server_url', svc.apiBase);
    expect((await other.fetchProjects())!.length).toBeGreaterThan(0);
    expect(other.getServerUrl()).toBe(svc.apiBase);
    await other.setServerUrl(svc.apiBase + '/');
    expect(ctx.store.getItem('api_server_url')).toBe(svc.apiBase + '/');
    await svc.control.clear();
    await other.fetchProjects();
    expect((await svc.control.received()).at(-1)!.path).toBe('/api/v1//projects');
  });
});

// Mend: every request has a transport timeout; a request that hangs would
// otherwise hold a start or a flush for ever.
describe('transport timeouts', () => {
  const waitForRequest = async (path: string) => {
    for (let i = 0; i < 200; i++) {
      if ((await svc.control.received()).some((r) => r.path === '/api/v1' + path)) return;
      await new Promise((r) => setTimeout(r, 10));
    }
    throw new Error('request never arrived');
  };

  it('ends a hanging start after 30 s as a transport failure: the offline marker', async () => {
    const timers = new ManualTimers();
    const ctx = await signedInClient({ timers });
    await svc.control.fail('POST /time/start', { mode: 'delay', delayMs: 600_000 });
    const pending = ctx.api.startTimer(DEMO.projects.websiteRedesign, undefined, 'n');
    await waitForRequest('/time/start');
    timers.advance(29_999);
    timers.advance(1);
    await expect(pending).resolves.toEqual({ success: false, offline: true });
  });

  it('gives a hanging upload 120 s, then fails it with the timeout text so that it is queued', async () => {
    const timers = new ManualTimers();
    const ctx = await signedInClient({ timers });
    await startEntry(ctx);
    await svc.control.fail('POST /screenshots', { mode: 'delay', delayMs: 600_000 });
    let settled = false;
    const pending = ctx.api.logScreenshot(ctx.entryId!, JPEG_URL, 1, 0, 0, false).finally(() => (settled = true));
    pending.catch(() => {});
    await waitForRequest('/screenshots');
    timers.advance(30_000);
    await new Promise((r) => setTimeout(r, 50));
    expect(settled).toBe(false);
    timers.advance(90_000);
    await expect(pending).rejects.toThrow('Request timed out after 120 s');
    expect(log.lines.some((l) => l.startsWith('warn: ' + SHOT_WARN + ' Request timed out'))).toBe(true);
  });

  it('fails a hanging manual entry after 30 s with the timeout text', async () => {
    const timers = new ManualTimers();
    const ctx = await signedInClient({ timers });
    await svc.control.fail('POST /time/manual', { mode: 'delay', delayMs: 600_000 });
    const pending = ctx.api.logManualTime(manualEntry());
    pending.catch(() => {});
    await waitForRequest('/time/manual');
    timers.advance(30_000);
    await expect(pending).rejects.toMatchObject({ message: 'Request timed out after 30 s', status: undefined });
  });

  it('clears its timer when the reply comes in time', async () => {
    const timers = new ManualTimers();
    const ctx = await signedInClient({ timers });
    await ctx.api.fetchProjects();
    expect(timers.count).toBe(0);
  });
});

// Mend: an upload refused by an overloaded service (5xx, 401, 408, 429) was
// not stored and must be queued; other refusals stay final.
describe('upload refusals', () => {
  it.each([
    [500, true], [502, true], [503, true], [401, true], [408, true], [429, true],
    [400, false], [403, false], [404, false], [409, false], [413, false],
  ])('status %i: logScreenshot and logActivities fail = %s', async (status, failsExpected) => {
    const ctx = await signedInClient();
    await startEntry(ctx);
    const body = { success: false, message: 'Refused with ' + status };
    for (const [route, call] of [
      ['POST /screenshots', () => ctx.api.logScreenshot(ctx.entryId!, JPEG_URL, 5, 1, 1, true)],
      ['POST /activities', () => ctx.api.logActivities(ctx.entryId!, [sample])],
    ] as const) {
      await svc.control.fail(route, { mode: 'error', status, body });
      if (failsExpected) await expect(call()).rejects.toMatchObject({ message: 'Refused with ' + status, status });
      else await expect(call()).resolves.toEqual(body);
    }
  });
});

describe('upload refusals without a JSON body', () => {
  // A proxy's HTML page: final for a 4xx other than 401, 408, 429 (sent again for ever otherwise); kept for those and 5xx.
  it.each([
    [413, false], [400, false], [404, false],
    [401, true], [429, true], [502, true],
  ])('status %i with an HTML body: the upload fails (is kept) = %s', async (status, failsExpected) => {
    const ctx = await signedInClient();
    await startEntry(ctx);
    await svc.control.fail('POST /screenshots', { mode: 'not-json', status });
    const call = ctx.api.logScreenshot(ctx.entryId!, JPEG_URL, 5, 1, 1, true);
    if (failsExpected) await expect(call).rejects.toBeInstanceOf(ApiError);
    else await expect(call).resolves.toMatchObject({ success: false });
  });
});

describe("a record's own credentials", () => {
  it('a bound client keeps its account through a sign-in of another; sign-out aborts its request on the way and refuses the next', async () => {
    const ctx = await signedInClient();
    await startEntry(ctx);
    const bound = ctx.api.bound()!;
    expect(bound).not.toBeNull();
    // Another account signs in on the shared client: the bound one still speaks as the first.
    const other = await svc.login(DEMO.otherOrg.email);
    await ctx.store.setItem('auth_token', other.token);
    await ctx.store.setItem('auth_org', JSON.stringify(other.organization));
    ctx.api.setAuth(other.token, other.orgId);
    const read = await bound.checkActiveTimer();
    expect(read).toMatchObject({ ok: true, value: { id: ctx.entryId } });
    const seen = (await svc.control.received()).at(-1)!;
    expect(seen.headers.authorization).toBe('Bearer ' + ctx.session.token);

    // The first account signs in again, and signs out while its upload is on its way (held by the service).
    await ctx.store.setItem('auth_token', ctx.session.token);
    await ctx.store.setItem('auth_org', JSON.stringify(ctx.session.organization));
    ctx.api.setAuth(ctx.session.token, ctx.session.orgId);
    await svc.control.fail('POST /activities', { mode: 'delay', delayMs: 2_000 });
    const log = captureConsole();
    try {
      const began = Date.now();
      const upload = bound.logActivities(ctx.entryId!, [sample]);
      await new Promise((r) => setTimeout(r, 100));
      ctx.api.clearAuth();
      await expect(upload).rejects.toMatchObject({ unknownOutcome: true });
      expect(Date.now() - began).toBeLessThan(1_500);
      expect(bound.isRevoked()).toBe(true);
      // Nothing more goes out with the signed-out token.
      const before = (await svc.control.received()).length;
      await expect(bound.checkActiveTimer()).resolves.toEqual({ ok: false });
      expect((await svc.control.received()).length).toBe(before);
    } finally {
      log.restore();
    }
  });
});
