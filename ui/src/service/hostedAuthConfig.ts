// The build's hosted-authentication settings and the test that decides
// whether Google sign-in is offered. Kept apart from the sign-in flow so
// that the window's first script can ask the question without carrying the
// hosted-auth client, which is loaded only when the flow runs.
import { HOSTED_AUTH_KEY, HOSTED_AUTH_URL } from '../config';

export interface HostedAuthConfig {
  url: string;
  publicKey: string;
  /** Empty: the interface's own origin + "/auth/callback". */
  redirectUrl: string;
}

export const hostedAuthConfig: HostedAuthConfig = {
  url: HOSTED_AUTH_URL,
  publicKey: HOSTED_AUTH_KEY,
  redirectUrl: '',
};

export const CALLBACK_PATH = '/auth/callback';

export function isGoogleSignInOffered(config: HostedAuthConfig = hostedAuthConfig): boolean {
  return config.url.trim().startsWith('https://') && config.publicKey.trim().length > 20;
}

export function redirectUrlFor(config: HostedAuthConfig, origin: string): string {
  return config.redirectUrl || origin + CALLBACK_PATH;
}
