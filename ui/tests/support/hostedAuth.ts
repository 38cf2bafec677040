// Obtains a Google-style access token from the substitute service's
// hosted-auth stand-in the way the browser would: the authorize endpoint
// redirects back with the session in the URL fragment (implicit flow).
import { request } from 'node:https';
import type { Service } from './devservice';

export function authorizeRedirect(svc: Service, redirectTo = 'http://127.0.0.1/auth/callback'): Promise<URL> {
  if (!svc.authUrl || !svc.authCertificatePem) throw new Error('service was started without hosted auth');
  const url = new URL(svc.authUrl + '/auth/v1/authorize');
  url.searchParams.set('provider', 'google');
  url.searchParams.set('redirect_to', redirectTo);
  return new Promise((resolve, reject) => {
    const req = request(url, { method: 'GET', ca: svc.authCertificatePem }, (res) => {
      res.resume();
      const location = res.headers.location;
      if (!location) return reject(new Error('authorize did not redirect (status ' + res.statusCode + ')'));
      resolve(new URL(location));
    });
    req.on('error', reject);
    req.end();
  });
}

export async function googleAccessToken(svc: Service): Promise<string> {
  const back = await authorizeRedirect(svc);
  const token = new URLSearchParams(back.hash.slice(1)).get('access_token');
  if (!token) throw new Error('no access_token in ' + back.toString());
  return token;
}
