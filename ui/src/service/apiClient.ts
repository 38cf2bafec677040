// ApiClient: the interface's one client of the Kestrova REST API.
//
// Every request is JSON over HTTP under `apiBase` (plain concatenation with
// the endpoint path). Replies are told apart as: no HTTP answer at all
// (transport failure, including our own timeout), a non-2xx status, and a body
// that is not JSON; each operation maps those onto its result as the table in
// `interpret*` below shows. Read operations never fail (they return a
// substitute), uploads fail so that their caller can queue the record.
//
// Every request has a transport timeout (30 s; 120 s for screenshot uploads,
// whose body carries a whole image); a request that times out counts as a
// transport failure. Upload replies that say the record was not stored
// (5xx, 401, 408, 429) make logScreenshot/logActivities fail, so the record is
// queued or kept instead of being dropped.
//
// Credentials: a record's requests carry the credentials of the account the
// record belongs to, never "whoever is signed in now". `bound()` gives a
// client fixed to the credentials of this moment; a flush, a stop or a
// running session sends through such a client from its start to its end.
// `clearAuth` (sign-out) revokes the credentials it forgets: the requests
// made with them that are still on their way are aborted (their outcome is
// unknown, as after a lost reply), and a bound client of those credentials
// sends nothing more (every request fails at once as a transport failure).
//
// Read replies (projects, the running entry, recent entries, sign-in results,
// acceptance data) pass through the shape checks of replyShapes.ts here, so
// nothing behind this client meets a list item that is not an object or a
// field of the wrong type.

import { DEFAULT_API_BASE } from '../config';
import { systemFetch, systemTimers, type FetchTransport, type Timers } from './environment';
import type { RequestOutcome } from './reachability';
import {
  toAcceptance,
  toActiveEntry,
  toNeedsTerms,
  toProjects,
  toRecentEntries,
  toSignInResult,
} from './replyShapes';
import type {
  ActiveTimeEntry,
  ActivitySample,
  ApiEnvelope,
  Id,
  ManualTimeEntry,
  NeedsTermsResult,
  Project,
  SignInResult,
  TimeEntry,
} from './types';

/** The part of LocalStore that the service layer uses. */
export interface KeyValueStore {
  getItem(key: string): string | null;
  /** Resolves true once stored, false when the store refused the write; never rejects. */
  setItem(key: string, value: string): Promise<boolean>;
  removeItem(key: string): Promise<boolean>;
}

export const KEY_TOKEN = 'auth_token';
export const KEY_USER = 'auth_user';
export const KEY_ORG = 'auth_org';
export const KEY_SERVER_URL = 'api_server_url';

export const REQUEST_TIMEOUT_MS = 30_000;
/** The most entries one "/time/entries" request may ask for (the service's limit). */
export const MAX_ENTRIES_LIMIT = 100;
export const UPLOAD_TIMEOUT_MS = 120_000;

/** A failure reported to the caller: the text to show and the HTTP status, if any. */
export class ApiError extends Error {
  readonly status?: number;
  /**
   * The request may have reached the service although no usable reply came
   * (no HTTP answer, a timeout, a 2xx reply that is not JSON): sending it
   * again blindly could store it twice.
   */
  readonly unknownOutcome: boolean;
  constructor(message: string, status?: number, unknownOutcome = false) {
    super(message);
    this.name = 'ApiError';
    this.status = status;
    this.unknownOutcome = unknownOutcome;
  }
}

/** The outcome of one POST "/time/stop": the HTTP status, or null when none came (outcome unknown). */
export interface StopReply {
  status: number | null;
  /** The reply's text (message, else error), or the transport's. */
  text: string;
}

/** A read whose failure must be told apart from an empty answer. */
export type CheckedRead<T> = { ok: true; value: T } | { ok: false };

/**
 * What the user sees for a request that got no HTTP answer, in every flow
 * that shows a failure (sign-in, acceptance, Google sign-in): never the web
 * engine's own wording ("Load failed", "Failed to fetch"). The transport's
 * text goes to the console instead.
 */
export const TEXT_NO_CONNECTION = 'Unable to connect to Kestrova.';

/** An ApiError for a request that got no HTTP answer: the fixed text, the transport's error as its cause. */
function noConnection(error: Error, unknownOutcome = false): ApiError {
  const err = new ApiError(TEXT_NO_CONNECTION, undefined, unknownOutcome);
  (err as { cause?: unknown }).cause = error;
  return err;
}

/** The credentials one account's requests carry. */
export interface Credentials {
  token: string;
  orgId: string;
}

/** The request got no HTTP answer (network, refused/reset connection, DNS, timeout). */
export class TransportError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'TransportError';
  }
}

export interface ApiClientOptions {
  store: KeyValueStore;
  fetch?: FetchTransport;
  timers?: Timers;
  /** Base URL used until "api_server_url" or setServerUrl replaces it. */
  defaultBase?: string;
  timeoutMs?: number;
  uploadTimeoutMs?: number;
  /** Told the outcome of every request (whether the service answered); see reachability.ts. */
  onOutcome?: (outcome: RequestOutcome) => void;
}

/** What `bound()` passes to the client it makes. */
interface BoundOptions extends ApiClientOptions {
  bound?: { parent: ApiClient; credentials: Credentials };
}

/** One HTTP exchange as the operations see it. */
export type Reply =
  | { kind: 'transport'; error: Error }
  | { kind: 'http'; status: number; ok: boolean; body: Record<string, unknown> | undefined; parseError?: Error };

export type HeaderSet = Record<string, string>;

const PLAIN_HEADERS: HeaderSet = { 'Content-Type': 'application/json' };

/** Builds a body in the given field order, leaving out absent (undefined/null) values. */
export function body(fields: [string, unknown][]): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const [k, v] of fields) if (v !== undefined && v !== null) out[k] = v;
  return out;
}

function text(v: unknown): string | undefined {
  return typeof v === 'string' && v !== '' ? v : undefined;
}

/** First non-empty of message, error, the fixed text. */
export function failureText(reply: Record<string, unknown> | undefined, fixed: string): string {
  return text(reply?.message) ?? text(reply?.error) ?? fixed;
}

/** What one exchange yielded: the status and the body's text. */
export interface RawReply {
  status: number;
  ok: boolean;
  raw: string;
}

/**
 * Sends one request and reads its body text, under `timeoutMs`. Rejects with
 * the transport's error, or with a TransportError when the timeout passes
 * first (the request is then aborted).
 */
export async function timedExchange(
  transport: FetchTransport,
  timers: Timers,
  url: string,
  init: Omit<RequestInit, 'signal'>,
  timeoutMs: number,
  controller: AbortController = new AbortController(),
): Promise<RawReply> {
  let handle: unknown;
  const timeout = new Promise<never>((_, reject) => {
    handle = timers.setTimeout(() => {
      const err = new TransportError(`Request timed out after ${Math.round(timeoutMs / 1000)} s`);
      controller.abort(err);
      reject(err);
    }, timeoutMs);
    // An abort from outside (a sign-out) ends the wait even when the
    // transport does not honour the signal.
    controller.signal.addEventListener('abort', () => {
      const reason: unknown = controller.signal.reason;
      reject(reason instanceof Error ? reason : new TransportError('Request aborted'));
    });
  });
  const exchange = (async () => {
    const res = await transport(url, { ...init, signal: controller.signal });
    return { status: res.status, ok: res.ok, raw: await res.text() };
  })();
  exchange.catch(() => {});
  try {
    return await Promise.race([exchange, timeout]);
  } finally {
    timers.clearTimeout(handle);
  }
}

/** Statuses on which an upload was certainly not stored and must be tried again. */
export function isRetryableUploadStatus(status: number): boolean {
  return status >= 500 || status === 401 || status === 408 || status === 429;
}

/** The text of the transport failure of a request whose credentials were signed out. */
export const TEXT_SIGNED_OUT = 'Signed out before the request was answered';

/** Requests on their way, by the token they carry, and the tokens signed out in this run. */
class RequestRegistry {
  private readonly inflight = new Map<string, Set<AbortController>>();
  private readonly revoked = new Set<string>();

  add(token: string, controller: AbortController): () => void {
    let set = this.inflight.get(token);
    if (!set) this.inflight.set(token, (set = new Set()));
    set.add(controller);
    return () => {
      set!.delete(controller);
      if (set!.size === 0 && this.inflight.get(token) === set) this.inflight.delete(token);
    };
  }

  revoke(token: string): void {
    this.revoked.add(token);
    const set = this.inflight.get(token);
    this.inflight.delete(token);
    for (const c of set ?? []) c.abort(new TransportError(TEXT_SIGNED_OUT));
  }

  /** A new sign-in may hand out the same token again. */
  restore(token: string): void {
    this.revoked.delete(token);
  }

  isRevoked(token: string): boolean {
    return this.revoked.has(token);
  }
}

function tokenOf(headers: HeaderSet): string | null {
  const auth = headers['Authorization'];
  return auth && auth.startsWith('Bearer ') ? auth.slice('Bearer '.length) : null;
}

export class ApiClient {
  private token: string | null = null;
  private orgId = '';
  private apiBase: string;
  private readonly store: KeyValueStore;
  private readonly transport: FetchTransport;
  private readonly timers: Timers;
  private readonly timeoutMs: number;
  private readonly uploadTimeoutMs: number;
  private readonly onOutcome: (outcome: RequestOutcome) => void;
  private readonly options: ApiClientOptions;
  /** Set on a bound client: every request carries these, whatever is signed in now. */
  private readonly fixed: Credentials | null;
  /** The client a bound client was made from (base URL, registry); null for the shared one. */
  private readonly parent: ApiClient | null;
  private readonly registry: RequestRegistry;

  constructor(options: ApiClientOptions) {
    this.options = options;
    this.store = options.store;
    this.transport = options.fetch ?? systemFetch;
    this.timers = options.timers ?? systemTimers;
    this.apiBase = options.defaultBase ?? DEFAULT_API_BASE;
    this.timeoutMs = options.timeoutMs ?? REQUEST_TIMEOUT_MS;
    this.uploadTimeoutMs = options.uploadTimeoutMs ?? UPLOAD_TIMEOUT_MS;
    this.onOutcome = options.onOutcome ?? (() => {});
    const bound = (options as BoundOptions).bound;
    this.fixed = bound ? { ...bound.credentials } : null;
    this.parent = bound ? bound.parent : null;
    this.registry = bound ? bound.parent.registry : new RequestRegistry();
    if (!bound) this.syncAuth();
  }

  /** The credentials requests carry now (after re-reading the stored ones); null when there is no token. */
  credentials(): Credentials | null {
    if (this.fixed) return { ...this.fixed };
    this.syncAuth();
    return this.token ? { token: this.token, orgId: this.orgId } : null;
  }

  /**
   * A client whose every request carries `credentials` (by default the
   * current ones) until they are signed out; null when there are none.
   */
  bound(credentials: Credentials | null = this.credentials()): ApiClient | null {
    if (!credentials) return null;
    const root = this.parent ?? this;
    const options: BoundOptions = { ...root.options, bound: { parent: root, credentials } };
    return new ApiClient(options);
  }

  /** True for a bound client whose credentials were signed out. */
  isRevoked(): boolean {
    return this.fixed !== null && this.registry.isRevoked(this.fixed.token);
  }

  // ---- local operations ----

  /** Re-reads token, organisation and base URL; a missing or empty key never clears a field. */
  syncAuth(): void {
    const token = this.store.getItem(KEY_TOKEN);
    if (token) this.token = token;
    const base = this.store.getItem(KEY_SERVER_URL);
    if (base) this.apiBase = base;
    const org = this.store.getItem(KEY_ORG);
    if (org !== null) {
      try {
        const parsed = JSON.parse(org) as { id?: unknown } | null;
        const id = parsed && typeof parsed === 'object' ? parsed.id : undefined;
        if (id !== undefined && id !== null && String(id) !== '') this.orgId = String(id);
      } catch {
        // A damaged organisation record leaves orgId as it was.
      }
    }
  }

  getHeaders(): HeaderSet {
    const headers: HeaderSet = { ...PLAIN_HEADERS };
    if (this.parent) this.parent.syncAuth();
    else this.syncAuth();
    const orgId = this.fixed ? this.fixed.orgId : this.orgId;
    const token = this.fixed ? this.fixed.token : this.token;
    if (orgId) headers['x-organization-id'] = orgId;
    if (token) headers['Authorization'] = 'Bearer ' + token;
    return headers;
  }

  /** Takes the text unchanged; applies from the next request on. */
  setServerUrl(url: string): Promise<boolean> {
    if (this.parent) return this.parent.setServerUrl(url);
    this.apiBase = url;
    return this.store.setItem(KEY_SERVER_URL, url);
  }

  getServerUrl(): string {
    return this.parent ? this.parent.getServerUrl() : this.apiBase;
  }

  /** Sets the credentials in memory only. */
  setAuth(token: string, orgId?: Id | null): void {
    this.registry.restore(token);
    this.token = token;
    this.orgId = orgId === undefined || orgId === null ? '' : String(orgId);
  }

  /**
   * Forgets the credentials in memory (sign-out): no later request carries
   * the old token, the requests on their way with it are aborted, and bound
   * clients of it send nothing more.
   */
  clearAuth(): void {
    const old = this.parent ? this.fixed?.token : this.token;
    if (old) this.registry.revoke(old);
    if (this.parent) return;
    this.token = null;
    this.orgId = '';
  }

  // ---- transport ----

  /**
   * Sends one request and reads its body, under the timeout. Never throws:
   * the outcome is a Reply.
   */
  async send(
    method: 'GET' | 'POST',
    path: string,
    headers: HeaderSet,
    payload?: Record<string, unknown>,
    timeoutMs: number = this.timeoutMs,
  ): Promise<Reply> {
    let res: RawReply;
    const token = tokenOf(headers);
    if (token !== null && this.registry.isRevoked(token)) {
      return { kind: 'transport', error: new TransportError(TEXT_SIGNED_OUT) };
    }
    const controller = new AbortController();
    const unregister = token !== null ? this.registry.add(token, controller) : () => {};
    try {
      res = await timedExchange(
        this.transport,
        this.timers,
        this.getServerUrl() + path,
        { method, headers, body: payload === undefined ? undefined : JSON.stringify(payload) },
        timeoutMs,
        controller,
      );
    } catch (err) {
      // A request that a sign-out cut off says nothing about the service.
      if (token === null || !this.registry.isRevoked(token)) this.onOutcome('no-answer');
      return { kind: 'transport', error: err instanceof Error ? err : new TransportError(String(err)) };
    } finally {
      unregister();
    }
    if (res.status >= 500) this.onOutcome('server-error');
    try {
      const parsed = JSON.parse(res.raw) as unknown;
      const asObject =
        parsed !== null && typeof parsed === 'object' && !Array.isArray(parsed)
          ? (parsed as Record<string, unknown>)
          : {};
      if (res.status < 500) this.onOutcome('answered');
      return { kind: 'http', status: res.status, ok: res.ok, body: asObject };
    } catch (err) {
      return {
        kind: 'http',
        status: res.status,
        ok: res.ok,
        body: undefined,
        parseError: err instanceof Error ? err : new Error(String(err)),
      };
    }
  }

  // ---- service operations ----

  /** The running entry, or null (also for every failure). */
  async getActiveTimer(): Promise<ActiveTimeEntry | null> {
    const r = await this.send('GET', '/time/active', this.getHeaders());
    if (r.kind === 'http' && r.ok && r.body) return toActiveEntry(r.body.data);
    return null;
  }

  /** The projects; [] on any failure; undefined when a 2xx reply has no list in `data`. */
  async fetchProjects(): Promise<Project[] | undefined> {
    const r = await this.send('GET', '/projects', this.getHeaders());
    if (r.kind === 'http' && r.ok && r.body) return toProjects(r.body.data);
    return [];
  }

  /** The newest `limit` entries (10 by default, at most 100); [] on any failure. */
  async fetchRecentEntries(limit = 10): Promise<TimeEntry[]> {
    const n = Math.min(MAX_ENTRIES_LIMIT, Math.max(1, Math.floor(limit)));
    const r = await this.send('GET', '/time/entries?limit=' + n, this.getHeaders());
    if (r.kind === 'http' && r.ok && r.body) return toRecentEntries(r.body.data);
    return [];
  }

  /**
   * Opens a time entry. Returns the envelope ({} for a 2xx body that is not
   * JSON), or { success: false, offline: true } without an HTTP answer.
   * Fails with ApiError (text and status) on non-2xx or `success` false.
   * `isBillable` travels with the start (the service records an entry as
   * billable when the field is absent), like a manual entry's.
   */
  async startTimer(
    projectId: Id | undefined | null,
    taskId: Id | undefined | null,
    notes: string,
    isBillable?: boolean,
  ): Promise<ApiEnvelope> {
    const r = await this.send(
      'POST',
      '/time/start',
      this.getHeaders(),
      body([
        ['projectId', projectId],
        ['taskId', taskId],
        ['notes', notes],
        ['isBillable', isBillable],
      ]),
    );
    if (r.kind === 'transport') return { success: false, offline: true };
    const envelope = (r.body ?? {}) as ApiEnvelope;
    const fixed = 'Failed to start timer (' + r.status + ')';
    if (!r.ok || envelope.success === false) throw new ApiError(failureText(envelope, fixed), r.status);
    return envelope;
  }

  /** Closes the entry; never fails. */
  async stopTimer(notes: string, timeEntryId?: Id | null): Promise<ApiEnvelope> {
    const r = await this.send(
      'POST',
      '/time/stop',
      this.getHeaders(),
      body([
        ['notes', notes],
        ['timeEntryId', timeEntryId],
      ]),
    );
    if (r.kind === 'http' && r.body) return r.body as ApiEnvelope;
    console.warn('[Offline Mode] Timer stopped locally:', r.kind === 'transport' ? r.error : r.parseError);
    return { success: true, offline: true };
  }

  /**
   * One POST "/time/stop" whose status decides what the caller does with the
   * stop (stopTimer hides it). Never fails.
   */
  async sendStop(notes: string, timeEntryId: Id): Promise<StopReply> {
    const r = await this.send(
      'POST',
      '/time/stop',
      this.getHeaders(),
      body([
        ['notes', notes],
        ['timeEntryId', timeEntryId],
      ]),
    );
    if (r.kind === 'transport') return { status: null, text: r.error.message };
    return { status: r.status, text: failureText(r.body, 'Service answered ' + r.status) };
  }

  /** GET "/time/active", telling a failed read apart from "no running entry". */
  async checkActiveTimer(): Promise<CheckedRead<ActiveTimeEntry | null>> {
    const r = await this.send('GET', '/time/active', this.getHeaders());
    if (r.kind !== 'http' || !r.ok || !r.body) return { ok: false };
    const data = r.body.data;
    if (data === null || data === undefined) return { ok: true, value: null };
    if (typeof data !== 'object' || Array.isArray(data)) return { ok: false };
    return { ok: true, value: data as ActiveTimeEntry };
  }

  /** GET "/time/entries?limit=N" (10 by default, at most 100), telling a failed read apart from an empty list. */
  async checkRecentEntries(limit = 10): Promise<CheckedRead<TimeEntry[]>> {
    const n = Math.min(MAX_ENTRIES_LIMIT, Math.max(1, Math.floor(limit)));
    const r = await this.send('GET', '/time/entries?limit=' + n, this.getHeaders());
    if (r.kind !== 'http' || !r.ok || !r.body) return { ok: false };
    const data = r.body.data as { entries?: unknown } | undefined;
    const entries = data && typeof data === 'object' ? data.entries : undefined;
    if (!Array.isArray(entries)) return { ok: false };
    return { ok: true, value: entries.filter((e): e is TimeEntry => !!e && typeof e === 'object' && !Array.isArray(e)) };
  }

  /** Creates a manual entry; fails unless the reply says `success` true. */
  async logManualTime(entry: ManualTimeEntry): Promise<ApiEnvelope> {
    const r = await this.send(
      'POST',
      '/time/manual',
      this.getHeaders(),
      body([
        ['projectId', entry.projectId],
        ['taskId', entry.taskId],
        ['startTime', entry.startTime],
        ['endTime', entry.endTime],
        ['notes', entry.notes],
        ['isBillable', entry.isBillable],
      ]),
    );
    if (r.kind === 'transport') throw new ApiError(r.error.message, undefined, true);
    if (r.ok && !r.body) throw new ApiError(r.parseError?.message ?? 'Reply was not JSON', r.status, true);
    return this.requireSuccess(r, 'Failed to submit manual/offline time entry');
  }

  /** Never fails: the parsed reply, or { success: false }. */
  async sendHeartbeat(timeEntryId: Id): Promise<ApiEnvelope> {
    const r = await this.send('POST', '/time/heartbeat', this.getHeaders(), body([['timeEntryId', timeEntryId]]));
    if (r.kind === 'http' && r.body) return r.body as ApiEnvelope;
    return { success: false };
  }

  async logScreenshot(
    timeEntryId: Id,
    storagePath: string,
    activityScore: number,
    mouseEvents: number,
    keyboardEvents: number,
    isBlurred: boolean,
  ): Promise<ApiEnvelope> {
    const r = await this.send(
      'POST',
      '/screenshots',
      this.getHeaders(),
      body([
        ['timeEntryId', timeEntryId],
        ['storagePath', storagePath],
        ['activityScore', activityScore],
        ['mouseEvents', mouseEvents],
        ['keyboardEvents', keyboardEvents],
        ['isBlurred', isBlurred],
      ]),
      this.uploadTimeoutMs,
    );
    return this.uploadResult(r, '[Offline Mode] Screenshot saved locally:');
  }

  async logActivities(timeEntryId: Id, activities: ActivitySample[]): Promise<ApiEnvelope> {
    const r = await this.send(
      'POST',
      '/activities',
      this.getHeaders(),
      body([
        ['timeEntryId', timeEntryId],
        ['activities', activities],
      ]),
    );
    return this.uploadResult(r, '[Offline Mode] Activities logged locally:');
  }

  async login(email: string, password: string): Promise<SignInResult> {
    const r = await this.send(
      'POST',
      '/auth/login',
      PLAIN_HEADERS,
      body([
        ['email', email],
        ['password', password],
      ]),
    );
    return this.signInData(r, 'Authentication failed');
  }

  /**
   * Hands the hosted sign-in's access token to the service. `acceptedTerms`
   * is left out when not given. A 400 reply with `details.needsTerms` true
   * yields a NeedsTermsResult instead of failing.
   */
  async completeOAuth(accessToken: string, acceptedTerms?: boolean): Promise<SignInResult | NeedsTermsResult> {
    const r = await this.send(
      'POST',
      '/auth/oauth',
      PLAIN_HEADERS,
      body([
        ['accessToken', accessToken],
        ['acceptedTerms', acceptedTerms],
      ]),
    );
    if (r.kind === 'http' && r.status === 400 && r.body) {
      const needsTerms = toNeedsTerms(r.body.details);
      if (needsTerms) return needsTerms;
    }
    return this.signInData(r, 'Google sign-in failed');
  }

  /** Records acceptance of `termsVersion`; resolves with the returned timestamps. */
  async acceptTerms(termsVersion: string): Promise<Record<string, unknown>> {
    const r = await this.send('POST', '/auth/accept-terms', this.getHeaders(), body([['termsVersion', termsVersion]]));
    if (r.kind === 'transport') throw noConnection(r.error);
    const reply = r.body ?? {};
    const fixed = 'Could not save legal acceptance';
    if (!r.ok || reply.success !== true) throw new ApiError(failureText(reply, fixed), r.status);
    return toAcceptance(reply.data);
  }

  // ---- shared reply handling ----

  /** For operations whose success needs `success` true; body not JSON fails with the parser's text. */
  private requireSuccess(r: Reply, fixed: string): ApiEnvelope {
    if (r.kind === 'transport') throw noConnection(r.error);
    if (!r.body) throw new ApiError(r.parseError?.message ?? fixed, r.status);
    if (!r.ok || r.body.success !== true) throw new ApiError(failureText(r.body, fixed), r.status);
    return r.body as ApiEnvelope;
  }

  /** A successful sign-in's `data`; one the tracker cannot use fails with the fixed text. */
  private signInData(r: Reply, fixed: string): SignInResult {
    const result = toSignInResult(this.requireSuccess(r, fixed).data);
    if (!result) throw new ApiError(fixed, r.kind === 'http' ? r.status : undefined);
    return result;
  }

  /**
   * Upload replies: a JSON reply is final, except statuses that mean "not
   * stored"; any other 4xx is final whatever its body (a proxy's HTML page
   * for 413 says no less than a JSON one).
   */
  private uploadResult(r: Reply, warning: string): ApiEnvelope {
    if (r.kind === 'http' && r.body && !(!r.ok && isRetryableUploadStatus(r.status))) return r.body as ApiEnvelope;
    if (r.kind === 'http' && !r.body && r.status >= 400 && r.status < 500 && !isRetryableUploadStatus(r.status)) {
      return { success: false, message: 'Upload refused (' + r.status + ')' };
    }
    let err: Error;
    if (r.kind === 'transport') err = new ApiError(r.error.message, undefined, true);
    else if (!r.body) err = new ApiError(r.parseError?.message ?? 'Reply was not JSON', r.status, r.ok);
    else err = new ApiError(failureText(r.body, 'Upload refused (' + r.status + ')'), r.status);
    console.warn(warning, err);
    throw err;
  }
}
