// Sign-in with Google through the hosted authentication service (Supabase
// Auth). Offered only when the build configures a usable project: the URL,
// trimmed, begins with "https://" (exact case) and the public key, trimmed,
// is longer than 20 characters. The shipped build leaves the key empty, so
// the path is hidden.
//
// The hosted service is reached through `HostedAuthClient`, a three-call
// subset of supabase-js, so the callback logic can run against any stand-in.
//
// The hosted session holds a refresh token, a credential: it is kept in
// LocalStore under HOSTED_SESSION_KEY, which LocalStore protects at rest like
// "auth_token" (in memory only where no protection is available), never in
// the web view's localStorage, and it is removed at sign-out. Without a store
// the client keeps the session in memory only.

import { createClient } from '@supabase/supabase-js';
import { TEXT_NO_CONNECTION, type ApiClient, type KeyValueStore } from './apiClient';
import {
  CALLBACK_PATH,
  hostedAuthConfig,
  isGoogleSignInOffered,
  redirectUrlFor,
  type HostedAuthConfig,
} from './hostedAuthConfig';
import { HOSTED_SESSION_KEY } from './localStore';
import { adoptReadableHostedSession, readableSessionKey } from './hostedSession';
import { storeSignIn } from './signIn';
import type { NeedsTermsResult, SignInResult } from './types';

export { CALLBACK_PATH, hostedAuthConfig, isGoogleSignInOffered, redirectUrlFor, type HostedAuthConfig };
export { adoptReadableHostedSession, readableSessionKey };

type HostedError = { message: string; name?: string; status?: number } | null;

/** The hosted-auth calls the tracker makes. */
export interface HostedAuthClient {
  signInWithOAuth(args: {
    provider: 'google';
    options: { redirectTo: string; queryParams: Record<string, string> };
  }): Promise<{ error: HostedError }>;
  exchangeCodeForSession(code: string): Promise<{ error: HostedError }>;
  getSession(): Promise<{ data: { session: { access_token?: string } | null }; error: HostedError }>;
}

/**
 * The hosted-auth client's session options: the session persisted through
 * `store` (protected there) under HOSTED_SESSION_KEY, or in memory only
 * without a store.
 */
export function hostedAuthOptions(store?: KeyValueStore) {
  const flow = { autoRefreshToken: true, detectSessionInUrl: true, flowType: 'implicit' as const };
  if (!store) return { ...flow, persistSession: false };
  return {
    ...flow,
    persistSession: true,
    storageKey: HOSTED_SESSION_KEY,
    storage: {
      getItem: (key: string) => store.getItem(key),
      setItem: async (key: string, value: string) => {
        await store.setItem(key, value);
      },
      removeItem: async (key: string) => {
        await store.removeItem(key);
      },
    },
  };
}

let sharedClient: HostedAuthClient | null = null;

/** The hosted-auth client, created on first use (with `store` as its session's home) and reused. */
export function getHostedAuthClient(config: HostedAuthConfig = hostedAuthConfig, store?: KeyValueStore): HostedAuthClient {
  if (!sharedClient) {
    const client = createClient(config.url.trim(), config.publicKey.trim(), { auth: hostedAuthOptions(store) });
    sharedClient = {
      signInWithOAuth: (args) => client.auth.signInWithOAuth(args),
      exchangeCodeForSession: (code) => client.auth.exchangeCodeForSession(code),
      getSession: () => client.auth.getSession(),
    };
  }
  return sharedClient;
}

/**
 * Starts the Google sign-in: provider "google", the redirect URL and
 * prompt=select_account. Resolves with the error text to show in the
 * sign-in form, or null when the page is leaving for the provider.
 */
export async function startGoogleSignIn(
  client: HostedAuthClient,
  config: HostedAuthConfig,
  origin: string,
): Promise<string | null> {
  try {
    const { error } = await client.signInWithOAuth({
      provider: 'google',
      options: { redirectTo: redirectUrlFor(config, origin), queryParams: { prompt: 'select_account' } },
    });
    return error ? error.message || 'Google sign-in failed.' : null;
  } catch (err) {
    return (err instanceof Error && err.message) || 'Google sign-in failed.';
  }
}

/**
 * The hosted service's error as the callback screen shows it. A request that
 * got no answer (the hosted client names it a retryable fetch error with
 * status 0) shows the fixed text, not the web engine's wording.
 */
export function hostedErrorText(error: { message?: string; name?: string; status?: number }): string {
  if (error.name === 'AuthRetryableFetchError' && !error.status) {
    console.warn('[Google sign-in] No answer from the hosted sign-in:', error.message);
    return TEXT_NO_CONNECTION;
  }
  return error.message || 'Google sign-in failed.';
}

export interface OAuthCallbackState {
  status: string;
  /** Shown in red in place of the status line when not empty. */
  error: string;
  showAcceptance: boolean;
  busy: boolean;
  finished: boolean;
}

export interface OAuthCallbackDeps {
  api: Pick<ApiClient, 'completeOAuth' | 'setAuth'>;
  store: KeyValueStore;
  /** null when Google sign-in is not offered. */
  client: HostedAuthClient | null;
  /** The current page URL (for the `code` parameter). */
  currentUrl: string;
  /** Sets the location back to "/" without reloading. */
  navigateHome: () => void;
  /** Sign-in completion (the window's controller). */
  complete: (result: SignInResult) => void | Promise<void>;
}

function isNeedsTerms(r: SignInResult | NeedsTermsResult): r is NeedsTermsResult {
  return (r as NeedsTermsResult).needsTerms === true;
}

/**
 * The logic of the callback screen, as a plain object with subscribe/getState.
 * `run()` finishes the sign-in; `createWorkspace(ticked)` is the acceptance
 * box's button. After `dispose()` (screen closed) pending results are dropped.
 */
export class OAuthCallbackFlow {
  private state: OAuthCallbackState = {
    status: 'Finishing Google sign-in…',
    error: '',
    showAcceptance: false,
    busy: false,
    finished: false,
  };
  private readonly listeners = new Set<() => void>();
  private accessToken: string | null = null;
  private disposed = false;

  constructor(private readonly deps: OAuthCallbackDeps) {
    this.subscribe = this.subscribe.bind(this);
    this.getState = this.getState.bind(this);
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  }

  getState(): OAuthCallbackState {
    return this.state;
  }

  dispose(): void {
    this.disposed = true;
    this.listeners.clear();
  }

  private set(patch: Partial<OAuthCallbackState>): void {
    if (this.disposed) return;
    this.state = { ...this.state, ...patch };
    for (const l of [...this.listeners]) l();
  }

  async run(): Promise<void> {
    const { client } = this.deps;
    if (!client) {
      this.set({ error: 'Google sign-in is not configured.' });
      return;
    }
    this.set({ busy: true });
    try {
      const code = new URL(this.deps.currentUrl).searchParams.get('code');
      if (code) {
        const { error } = await client.exchangeCodeForSession(code);
        if (this.disposed) return;
        if (error) throw new Error(hostedErrorText(error));
      }
      const { data, error } = await client.getSession();
      if (this.disposed) return;
      if (error) throw new Error(hostedErrorText(error));
      const token = data.session?.access_token;
      if (!token) throw new Error('Google did not return a session.');
      this.accessToken = token;
      const result = await this.deps.api.completeOAuth(token);
      if (this.disposed) return;
      if (isNeedsTerms(result)) {
        this.set({ status: 'Accept the Terms to finish creating your workspace.', showAcceptance: true, busy: false });
        return;
      }
      await this.finish(result);
    } catch (err) {
      this.set({ error: (err instanceof Error && err.message) || 'Google sign-in failed.', busy: false });
    }
  }

  async createWorkspace(ticked: boolean): Promise<void> {
    if (!ticked || !this.accessToken || this.state.busy) return;
    this.set({ busy: true, error: '' });
    try {
      const result = await this.deps.api.completeOAuth(this.accessToken, true);
      if (this.disposed) return;
      if (isNeedsTerms(result)) {
        this.set({ error: 'Please accept the Terms of Service and Privacy Policy.', busy: false });
        return;
      }
      await this.finish(result);
    } catch (err) {
      this.set({ error: (err instanceof Error && err.message) || 'Could not finish Google sign-in.', busy: false });
    }
  }

  private async finish(result: SignInResult): Promise<void> {
    await storeSignIn(this.deps.store, this.deps.api, result);
    if (this.disposed) return;
    this.deps.navigateHome();
    this.set({ busy: false, finished: true });
    await this.deps.complete(result);
  }
}
