// LocalStore over IndexedDB (fake-indexeddb in Node): synchronous mirror,
// ordered durable writes, refused writes, and the credential kept protected
// at rest. The protector here is a reversible stand-in for the native
// protect_secret / unprotect_secret commands.
import { IDBFactory } from 'fake-indexeddb';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { IndexedDbBackend, LocalStore, type SecretProtector, type StoredValue } from '../../src/service';
import { captureConsole, RefusingBackend } from '../support/serviceFakes';

const TOKEN = 'tok_7f3a9c1e5b2d4f60a8e1';

/** Reversible stand-in: "sealed:" + reversed base64; refuses anything else. */
const protector: SecretProtector = {
  available: () => true,
  protect: async (plain) => 'sealed:' + [...Buffer.from(plain).toString('base64')].reverse().join(''),
  unprotect: async (text) => {
    if (!text.startsWith('sealed:')) throw new Error('cannot open this value');
    return Buffer.from([...text.slice(7)].reverse().join(''), 'base64').toString();
  },
};

let factory: IDBFactory;
const raw = async (): Promise<Map<string, StoredValue>> => new IndexedDbBackend(factory).loadAll();
const open = (p: SecretProtector = protector) => LocalStore.load({ backend: new IndexedDbBackend(factory), protector: p });
let log: ReturnType<typeof captureConsole>;

beforeEach(() => {
  factory = new IDBFactory();
  log = captureConsole();
});
afterEach(() => log.restore());

describe('mirror and persistence', () => {
  it('reads a write at once and keeps the last of several unawaited writes after a reload', async () => {
    const store = await open();
    void store.setItem('desktop_theme', 'dark');
    expect(store.getItem('desktop_theme')).toBe('dark');
    void store.setItem('desktop_theme', 'light');
    void store.setItem('api_server_url', 'http://127.0.0.1:9/api/v1');
    void store.removeItem('api_server_url');
    await store.whenIdle();
    const again = await open();
    expect(again.getItem('desktop_theme')).toBe('light');
    expect(again.getItem('api_server_url')).toBeNull();
    expect(again.getItem('never_written')).toBeNull();
  });

  it('holds a large value (a 4K screenshot list) intact', async () => {
    const store = await open();
    const big = JSON.stringify([{ imageBase64: 'data:image/jpeg;base64,' + 'A'.repeat(4_000_000) }]);
    await store.setItem('corvane_offline_screenshots', big);
    expect((await open()).getItem('corvane_offline_screenshots')).toBe(big);
  });

  it('resolves false for a refused write (never rejects) and goes back to the stored value', async () => {
    const backend = new RefusingBackend();
    const store = await LocalStore.load({ backend });
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    await expect(store.setItem('k', 'one')).resolves.toBe(true);
    backend.refuse.add('k');
    await expect(store.setItem('k', 'two')).resolves.toBe(false);
    expect(store.getItem('k')).toBe('one');
    await expect(store.setItem('fresh', 'x')).resolves.toBe(true);
    backend.refuse.add('new');
    await expect(store.setItem('new', 'x')).resolves.toBe(false);
    expect(store.getItem('new')).toBeNull();
    await expect(store.removeItem('fresh')).resolves.toBe(true);
    expect(errors.mock.calls.map((c) => String(c[0]))).toEqual([
      '[LocalStore] The store refused the write of k:',
      '[LocalStore] The store refused the write of new:',
    ]);
    errors.mockRestore();
  });
});

describe('credential at rest', () => {
  const tokenNowhere = async () => {
    for (const [, v] of await raw()) expect(JSON.stringify(v)).not.toContain(TOKEN);
  };

  it('stores the token only in protected form and reads it back after a restart', async () => {
    const store = await open();
    await store.setItem('auth_token', TOKEN);
    expect(store.getItem('auth_token')).toBe(TOKEN);
    const stored = (await raw()).get('auth_token');
    expect(stored).toEqual({ protected: expect.stringMatching(/^sealed:/) });
    await tokenNowhere();
    expect((await open()).getItem('auth_token')).toBe(TOKEN);
  });

  it('accepts a token found readable and stores it again protected', async () => {
    await new IndexedDbBackend(factory).put('auth_token', TOKEN);
    const store = await open();
    expect(store.getItem('auth_token')).toBe(TOKEN);
    await store.whenIdle();
    await tokenNowhere();
    expect((await open()).getItem('auth_token')).toBe(TOKEN);
  });

  it('reads a protected value that cannot be opened as missing', async () => {
    await new IndexedDbBackend(factory).put('auth_token', { protected: 'from-another-user' });
    expect((await open()).getItem('auth_token')).toBeNull();
  });

  it.each([
    ['outside the shell', { ...protector, available: () => false }],
    [
      'the protect command fails',
      { ...protector, protect: async (p: string) => Promise.reject(new Error('No Secret Service for ' + p)) },
    ],
  ])('keeps the token in memory only when protection is unavailable (%s)', async (_name, p) => {
    // A protected token of an earlier sign-in must not come back either.
    await (await open()).setItem('auth_token', 'tok_old_one_0000000000');
    const store = await open(p);
    await store.setItem('auth_token', TOKEN);
    expect(store.getItem('auth_token')).toBe(TOKEN);
    expect((await raw()).has('auth_token')).toBe(false);
    const warnings = log.lines.filter((l) => l.startsWith('warn:'));
    expect(warnings).toHaveLength(1);
    expect(warnings[0]).toContain('kept in memory only');
    expect(log.lines.join('\n')).not.toContain(TOKEN);
    expect((await open(p)).getItem('auth_token')).toBeNull();
  });

  it('moves a readable token out of the profile even when it cannot be protected', async () => {
    await new IndexedDbBackend(factory).put('auth_token', TOKEN);
    const store = await open({ ...protector, available: () => false });
    expect(store.getItem('auth_token')).toBe(TOKEN);
    await store.whenIdle();
    expect((await raw()).has('auth_token')).toBe(false);
  });
});

// The hosted sign-in's session holds a refresh token: its keys are credentials
// exactly like "auth_token". A session text as supabase-js writes it.
describe('hosted sign-in session at rest', () => {
  const REFRESH = 'rt_5d1c9e7a3b2f4c6d8e0a';
  const SESSION = JSON.stringify({ access_token: 'eyJ.x.y', refresh_token: REFRESH, expires_at: 1_900_000_000 });
  const refreshNowhere = async () => {
    for (const [, v] of await raw()) expect(JSON.stringify(v)).not.toContain(REFRESH);
  };
  const KEYS = ['hosted_auth_session', 'hosted_auth_session-code-verifier', 'hosted_auth_session-user'];

  it.each(KEYS)('%s: stored only protected, read back after a restart', async (key) => {
    const store = await open();
    await store.setItem(key, SESSION);
    expect((await raw()).get(key)).toEqual({ protected: expect.stringMatching(/^sealed:/) });
    await refreshNowhere();
    expect((await open()).getItem(key)).toBe(SESSION);
  });

  it.each(KEYS)('%s: a readable copy is stored again protected', async (key) => {
    await new IndexedDbBackend(factory).put(key, SESSION);
    const store = await open();
    expect(store.getItem(key)).toBe(SESSION);
    await store.whenIdle();
    await refreshNowhere();
  });

  it('without protection the session lives in memory only', async () => {
    const store = await open({ ...protector, available: () => false });
    await store.setItem('hosted_auth_session', SESSION);
    expect(store.getItem('hosted_auth_session')).toBe(SESSION);
    expect((await raw()).has('hosted_auth_session')).toBe(false);
    expect(log.lines.join('\n')).not.toContain(REFRESH);
  });

  it.each(['hosted_auth_sessions', 'hosted_auth', 'auth_token_backup'])('a key that only resembles one (%s) is plain text', async (key) => {
    const store = await open();
    await store.setItem(key, 'plain');
    expect((await raw()).get(key)).toBe('plain');
  });
});
