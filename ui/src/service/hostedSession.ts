// A hosted-auth session that an earlier build left readable in the web
// view's localStorage, moved into LocalStore at start. Kept apart from the
// sign-in flow (googleSignIn.ts) so that the window's first script runs it
// without carrying the hosted-auth client.
import type { KeyValueStore } from './apiClient';
import { hostedAuthConfig, type HostedAuthConfig } from './hostedAuthConfig';
import { HOSTED_SESSION_KEYS } from './localStore';

/** Where supabase-js keeps a project's session by default (in localStorage, as earlier builds did). */
export function readableSessionKey(projectUrl: string): string | null {
  try {
    return `sb-${new URL(projectUrl.trim()).hostname.split('.')[0]}-auth-token`;
  } catch {
    return null;
  }
}

/** The page's localStorage; undefined where there is none or reading it is refused. */
function pageLocalStorage(): Storage | undefined {
  try {
    return globalThis.localStorage ?? undefined;
  } catch {
    return undefined;
  }
}

/**
 * Moves a hosted session that an earlier build left readable in the web
 * view's localStorage into `store` (which protects it), and removes the
 * readable copy whatever the store answers: a refresh token must not stay
 * readable, and losing it only costs a new Google sign-in.
 */
export async function adoptReadableHostedSession(
  store: KeyValueStore,
  config: HostedAuthConfig = hostedAuthConfig,
  web: Pick<Storage, 'getItem' | 'removeItem'> | undefined = pageLocalStorage(),
): Promise<void> {
  const base = readableSessionKey(config.url);
  if (!base || !web) return;
  for (const [i, suffix] of ['', '-code-verifier', '-user'].entries()) {
    let value: string | null;
    try {
      value = web.getItem(base + suffix);
    } catch {
      continue; // storage not accessible in this context
    }
    if (value === null) continue;
    const key = HOSTED_SESSION_KEYS[i]!;
    if (store.getItem(key) === null) await store.setItem(key, value).catch(() => {});
    try {
      web.removeItem(base + suffix);
    } catch {
      // Refused like the read above: nothing more can be done from here.
    }
  }
}
