// Sign-in rules that need no service: the legal-acceptance rule, the stored
// user, acceptance merging and sign-out. The sign-in request and acceptance
// over the wire are in signInWire.test.ts.
import { beforeEach, describe, expect, it } from 'vitest';
import {
  acceptLegalTerms,
  ApiError,
  LocalStore,
  MemoryBackend,
  readStoredUser,
  requiresLegalAcceptance,
  signOut,
  type UserProfile,
} from '../../src/service';
import { hostedErrorText } from '../../src/service/googleSignIn';

const accepted = { termsAcceptedAt: '2026-01-02T10:00:00.000Z', privacyAcceptedAt: '2026-01-02T10:00:00.000Z', termsVersion: '2026.8' };

describe('requiresLegalAcceptance', () => {
  it.each<[string, UserProfile | null | undefined, boolean]>([
    ['no user', null, true],
    ['undefined user', undefined, true],
    ['everything current', accepted, false],
    ['an earlier version, both timestamps set', { ...accepted, termsVersion: '2026.7' }, true],
    ['the version with a trailing space', { ...accepted, termsVersion: '2026.8 ' }, true],
    ['no version', { ...accepted, termsVersion: undefined }, true],
    ['missing privacyAcceptedAt', { ...accepted, privacyAcceptedAt: undefined }, true],
    ['empty termsAcceptedAt', { ...accepted, termsAcceptedAt: '' }, true],
    ['null privacyAcceptedAt', { ...accepted, privacyAcceptedAt: null }, true],
  ])('%s → %s', (_name, user, expected) => {
    expect(requiresLegalAcceptance(user)).toBe(expected);
  });
});

let store: LocalStore;
beforeEach(async () => {
  store = await LocalStore.load({ backend: new MemoryBackend() });
});

describe('stored user', () => {
  it.each([
    ['missing', null, null],
    ['not JSON', '{"fullName": "Amara', null],
    ['a JSON array', '[1,2]', null],
    ['a user', '{"fullName":"Amara Okafor","role":"owner"}', { fullName: 'Amara Okafor', role: 'owner' }],
  ])('%s', async (_name, text, expected) => {
    if (text !== null) await store.setItem('auth_user', text);
    expect(readStoredUser(store)).toEqual(expected);
  });
});

describe('acceptance', () => {
  const now = Date.parse('2026-03-04T05:06:07.089Z');
  const user: UserProfile = { fullName: 'Amara Okafor', email: 'a@x.example', termsVersion: '2025.1', extra: 1 };

  it('without timestamps in the reply stores the present moment for both', async () => {
    const api = { acceptTerms: async (v: string) => ({ acceptedVersion: v }) };
    const out = await acceptLegalTerms(api, store, user, { now: () => now });
    const expected = {
      fullName: 'Amara Okafor', email: 'a@x.example', extra: 1, acceptedVersion: '2026.8',
      termsAcceptedAt: '2026-03-04T05:06:07.089Z', privacyAcceptedAt: '2026-03-04T05:06:07.089Z',
      termsVersion: '2026.8', needsLegalAcceptance: false,
    };
    expect(out).toEqual({ ok: true, user: expected });
    expect(JSON.parse(store.getItem('auth_user')!)).toEqual(expected);
    expect(requiresLegalAcceptance(expected)).toBe(false);
  });

  it('takes the returned timestamps and other fields over the current user', async () => {
    const api = { acceptTerms: async () => ({ termsAcceptedAt: '2026-01-01T00:00:00.000Z', privacyAcceptedAt: '2026-01-01T00:00:01.000Z', fullName: 'A. Okafor' }) };
    const out = await acceptLegalTerms(api, store, user, { now: () => now });
    expect(out.ok && out.user).toMatchObject({ fullName: 'A. Okafor', termsAcceptedAt: '2026-01-01T00:00:00.000Z', privacyAcceptedAt: '2026-01-01T00:00:01.000Z' });
  });

  it.each([
    ['the service text', new ApiError('Could not save legal acceptance', 500), 'Could not save legal acceptance'],
    ['no text', new Error(''), 'Could not save acceptance. Try again.'],
  ])('a failure gives %s and leaves the stored user', async (_n, err, message) => {
    await store.setItem('auth_user', JSON.stringify(user));
    const out = await acceptLegalTerms({ acceptTerms: async () => Promise.reject(err) }, store, user);
    expect(out).toEqual({ ok: false, message });
    expect(JSON.parse(store.getItem('auth_user')!)).toEqual(user);
  });
});

describe('sign-out', () => {
  it('removes the three sign-in keys and the hosted session, keeps the base URL, the theme and the queue', async () => {
    const keep = {
      api_server_url: 'http://127.0.0.1:1/api/v1',
      desktop_theme: 'light',
      corvane_offline_sessions: '[]',
      corvane_offline_activities: '[{"timeEntryId":"e"}]',
      corvane_offline_screenshots: '[]',
    };
    const signedIn = {
      auth_token: 't',
      auth_user: '{}',
      auth_org: '{"id":"o"}',
      hosted_auth_session: '{"refresh_token":"rt"}',
      'hosted_auth_session-code-verifier': 'v',
      'hosted_auth_session-user': '{}',
    };
    for (const [k, v] of Object.entries({ ...keep, ...signedIn })) await store.setItem(k, v);
    await signOut(store);
    expect(Object.fromEntries(store.keys().map((k) => [k, store.getItem(k)]))).toEqual(keep);
  });
});

describe("the hosted sign-in's errors on the callback screen", () => {
  it.each([
    // [the hosted client's error, the text shown]
    ['no answer (status 0)', { name: 'AuthRetryableFetchError', message: 'Load failed', status: 0 }, 'Unable to connect to Kestrova.'],
    ['no answer (no status)', { name: 'AuthRetryableFetchError', message: 'Failed to fetch' }, 'Unable to connect to Kestrova.'],
    ['a gateway that answered 503', { name: 'AuthRetryableFetchError', message: 'Service unavailable', status: 503 }, 'Service unavailable'],
    ['a refused code', { name: 'AuthApiError', message: 'invalid flow state', status: 400 }, 'invalid flow state'],
    ['an error without text', { name: 'AuthApiError', message: '', status: 400 }, 'Google sign-in failed.'],
  ])('%s', (_name, error, shown) => {
    expect(hostedErrorText(error)).toBe(shown);
  });
});
