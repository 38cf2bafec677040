// Sign-in, the stored session and legal acceptance: the logic behind the
// sign-in form, the terms prompt and sign-out. The window's controller holds
// the state (currentUser, isLoginOpen, ...) and calls these functions.

import { SITE_HOST } from '../config';
import {
  ApiError,
  KEY_ORG,
  KEY_TOKEN,
  KEY_USER,
  TEXT_NO_CONNECTION,
  timedExchange,
  type ApiClient,
  type KeyValueStore,
} from './apiClient';
import { systemClock, systemFetch, systemTimers, type Clock, type FetchTransport, type Timers } from './environment';
import { HOSTED_SESSION_KEYS } from './localStore';
import { toSignInResult, toUserProfile } from './replyShapes';
import type { SignInResult, UserProfile } from './types';
import { isoUtc } from './types';

export const TERMS_VERSION = '2026.8';

/** Pages of the service's site, independent of the API base URL. */
export const SITE_PAGES = {
  help: 'https://' + SITE_HOST + '/help/',
  developers: 'https://' + SITE_HOST + '/developers/',
  terms: 'https://' + SITE_HOST + '/terms/',
  privacy: 'https://' + SITE_HOST + '/privacy/',
} as const;

export const SIGN_IN_FALLBACK_TEXT = TEXT_NO_CONNECTION;
export const ACCEPTANCE_FALLBACK_TEXT = 'Could not save acceptance. Try again.';

/** True when there is no user, or the current terms are not fully accepted. */
export function requiresLegalAcceptance(user: UserProfile | null | undefined): boolean {
  if (!user) return true;
  const accepted = (v: unknown) => typeof v === 'string' && v !== '';
  return !(accepted(user.termsAcceptedAt) && accepted(user.privacyAcceptedAt) && user.termsVersion === TERMS_VERSION);
}

/** The stored user; null when "auth_user" is missing or not JSON. */
export function readStoredUser(store: KeyValueStore): UserProfile | null {
  const raw = store.getItem(KEY_USER);
  if (raw === null) return null;
  try {
    // Users stored by earlier builds were kept unchecked: check them as a reply.
    return toUserProfile(JSON.parse(raw)) ?? null;
  } catch {
    return null;
  }
}

export function hasStoredToken(store: KeyValueStore): boolean {
  return !!store.getItem(KEY_TOKEN);
}

/** Stores "auth_token", "auth_user", "auth_org" from a sign-in and hands the credentials to the client. */
/** Resolves true when all three keys were stored. */
export async function storeSignIn(store: KeyValueStore, api: Pick<ApiClient, 'setAuth'>, result: SignInResult): Promise<boolean> {
  const org = result.activeOrganization;
  api.setAuth(result.token, org ? org.id : undefined);
  const stored = await Promise.all([
    store.setItem(KEY_TOKEN, result.token),
    store.setItem(KEY_USER, JSON.stringify(result.user)),
    store.setItem(KEY_ORG, JSON.stringify(org)),
  ]);
  return stored.every(Boolean);
}

/** Step 1 of sign-in completion: remember the user; a refusal only costs a sign-in after a restart. */
export async function storeUser(store: KeyValueStore, user: UserProfile): Promise<boolean> {
  // The user stays signed in for this run either way.
  return store.setItem(KEY_USER, JSON.stringify(user));
}

export type SignInOutcome = { ok: true; result: SignInResult } | { ok: false; message: string };

export interface PasswordSignInDeps {
  api: Pick<ApiClient, 'getServerUrl' | 'setAuth'>;
  store: KeyValueStore;
  fetch?: FetchTransport;
  timers?: Timers;
  timeoutMs?: number;
}

/**
 * The sign-in form's own request: POST getServerUrl() + "/auth/login" with
 * plain headers. On success the three keys are stored and setAuth called;
 * the caller then runs sign-in completion with `result`. On failure
 * `message` is the text for the error box and nothing is stored.
 */
export async function signInWithPassword(deps: PasswordSignInDeps, email: string, password: string): Promise<SignInOutcome> {
  const transport = deps.fetch ?? systemFetch;
  const timers = deps.timers ?? systemTimers;
  const timeoutMs = deps.timeoutMs ?? 30_000;
  let reply: Record<string, unknown> = {};
  try {
    const { status, ok, raw } = await timedExchange(
      transport,
      timers,
      deps.api.getServerUrl() + '/auth/login',
      {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ email, password }),
      },
      timeoutMs,
    );
    try {
      const parsed = JSON.parse(raw) as unknown;
      if (parsed && typeof parsed === 'object' && !Array.isArray(parsed)) reply = parsed as Record<string, unknown>;
    } catch {
      // Not JSON: an empty object.
    }
    if (!ok || reply.success !== true) {
      const message = typeof reply.message === 'string' && reply.message ? reply.message : '';
      return { ok: false, message: message || 'Login failed (' + status + ')' };
    }
    // A success whose data cannot be used (no token, user or organisation)
    // is a failure of the same form as a refused one.
    const data = toSignInResult(reply.data);
    if (!data) return { ok: false, message: 'Login failed (' + status + ')' };
    await storeSignIn(deps.store, deps.api, data);
    return { ok: true, result: data };
  } catch (err) {
    // No HTTP answer (no network, refused, timed out): the fixed text, never the engine's.
    console.warn('[Sign-in] No answer from the service:', err);
    return { ok: false, message: SIGN_IN_FALLBACK_TEXT };
  }
}

export type AcceptanceOutcome = { ok: true; user: UserProfile } | { ok: false; message: string };

/**
 * Accepts terms version "2026.8": the new user is the current one overwritten
 * by the reply's data, with both timestamps (the reply's, else now), the
 * version and needsLegalAcceptance false; it is stored under "auth_user".
 * On failure the stored user is left as it was.
 */
export async function acceptLegalTerms(
  api: Pick<ApiClient, 'acceptTerms'>,
  store: KeyValueStore,
  currentUser: UserProfile | null,
  clock: Clock = systemClock,
): Promise<AcceptanceOutcome> {
  let data: Record<string, unknown>;
  try {
    data = await api.acceptTerms(TERMS_VERSION);
  } catch (err) {
    const text = err instanceof Error ? err.message : '';
    return { ok: false, message: text || ACCEPTANCE_FALLBACK_TEXT };
  }
  const now = isoUtc(clock.now());
  const pick = (v: unknown) => (typeof v === 'string' && v !== '' ? v : now);
  const user: UserProfile = {
    ...(currentUser ?? {}),
    ...data,
    termsAcceptedAt: pick(data.termsAcceptedAt),
    privacyAcceptedAt: pick(data.privacyAcceptedAt),
    termsVersion: TERMS_VERSION,
    needsLegalAcceptance: false,
  };
  // The service has recorded the acceptance; a local storage error only costs
  // the prompt again after a restart.
  await storeUser(store, user);
  return { ok: true, user };
}

/**
 * Removes the three sign-in keys and the hosted sign-in's session (it holds a
 * refresh token), nothing else (queue, base URL, theme stay). Resolves true
 * when every removal was stored.
 */
export async function signOut(store: KeyValueStore): Promise<boolean> {
  const removed = await Promise.all([KEY_TOKEN, KEY_USER, KEY_ORG, ...HOSTED_SESSION_KEYS].map((key) => store.removeItem(key)));
  return removed.every(Boolean);
}

export { ApiError };
