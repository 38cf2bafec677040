// The rule for the service's base URL typed in the settings panel. The
// bearer token goes with every request to it, so it must travel encrypted:
// only https, or plain http to this computer's loopback address (a local
// substitute service during development).

export const TEXT_SERVER_URL_INVALID = 'Enter a full address that starts with https://';
export const TEXT_SERVER_URL_INSECURE = 'Use an https:// address: plain http:// is allowed only for this computer (localhost or 127.0.0.1)';

function isLoopback(hostname: string): boolean {
  const host = hostname.toLowerCase();
  if (host === 'localhost' || host.endsWith('.localhost')) return true;
  if (host === '[::1]') return true;
  return /^127(\.\d{1,3}){3}$/.test(host);
}

/** Null when `text` may be used as the base URL, else the text to show under the field. */
export function serverUrlProblem(text: string): string | null {
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    return TEXT_SERVER_URL_INVALID;
  }
  if (url.username !== '' || url.password !== '') return TEXT_SERVER_URL_INVALID;
  if (url.protocol === 'https:' && url.hostname !== '') return null;
  if (url.protocol === 'http:' && isLoopback(url.hostname)) return null;
  return url.protocol === 'http:' ? TEXT_SERVER_URL_INSECURE : TEXT_SERVER_URL_INVALID;
}
