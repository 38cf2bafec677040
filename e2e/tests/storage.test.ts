// LocalStore in the real application. The offline queue's capacity: 25
// screenshots of a 4K screen and 500 activity batches, stored in the web
// view's IndexedDB, are there again after a restart and counted by the window.
// The sign-in credential at rest: after an e-mail
// sign-in the bearer token is found nowhere in readable form (UTF-8 or
// UTF-16) in the profile or the instance directory, and a second run reads
// it back and uses it. Protection needs a Secret Service: the test runs its
// own session bus with an unlocked gnome-keyring. Without one the token is
// kept in memory only: nothing is written, and the next run asks for sign-in.

import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { DEMO, driveWindow, launchApp, sleep, startSecretService, startService, waitFor, type App, type RunningService } from '../support';

let service: RunningService;
let app: App | undefined;

beforeAll(async () => {
  service = await startService();
});
afterAll(async () => {
  await app?.close().catch(() => app?.kill());
  await service?.stop();
});

// ---- the window ----

const { click, exists, readEntry, writeEntry, useService, signIn } = driveWindow(() => app!);

/** The bearer token of the newest authenticated request from `sinceSeq` on. */
async function tokenInUse(sinceSeq = 0): Promise<string> {
  return waitFor('an authenticated request', async () => {
    const r = (await service.control.received(sinceSeq)).filter((q) => /^Bearer \S+$/.test(q.headers.authorization ?? ''));
    return r.length > 0 && r.at(-1)!.headers.authorization!.slice('Bearer '.length);
  });
}

/** Files below `root` that contain `secret` as UTF-8 or UTF-16LE text. */
function filesContaining(root: string, secret: string): string[] {
  const needles = [Buffer.from(secret, 'utf8'), Buffer.from(secret, 'utf16le')];
  const hits: string[] = [];
  const walk = (dir: string) => {
    for (const name of readdirSync(dir)) {
      const path = join(dir, name);
      const st = statSync(path, { throwIfNoEntry: false });
      if (!st) continue;
      if (st.isDirectory()) walk(path);
      else if (st.isFile() && needles.some((n) => readFileSync(path).includes(n))) hits.push(path);
    }
  };
  walk(root);
  return hits;
}

const lastSeq = async () => (await service.control.received()).at(-1)?.seq ?? 0;

describe('the credential at rest in the real application', () => {
  it('is stored only protected and read back by the next run', async () => {
    const secrets = await startSecretService();
    try {
      const env = { DBUS_SESSION_BUS_ADDRESS: secrets.address };
      app = await launchApp({ env });
      const profile = app.profile;
      await useService(service.apiBase);
      await signIn(DEMO.accepted.email);
      const token = await tokenInUse();
      await waitFor('the protected token in storage', async () => {
        const v = (await readEntry('auth_token')) as { protected?: unknown } | null;
        return !!v && typeof v.protected === 'string';
      });
      // Control: a text of the same shape stored readable in the same place
      // must be found by the search, or the search proves nothing.
      const canary = 'canary_' + token.split('').reverse().join('');
      await writeEntry('e2e_canary', canary);
      await app.close();
      app = undefined;

      expect(token.length).toBeGreaterThan(16);
      expect(filesContaining(profile.root, canary).length).toBeGreaterThan(0);
      expect(filesContaining(profile.root, token)).toEqual([]);

      const before = await lastSeq();
      app = await launchApp({ env, profile });
      expect(await tokenInUse(before)).toBe(token);
      await sleep(500);
      expect(await exists('sign-in')).toBe(false);
    } finally {
      await app?.close().catch(() => app?.kill());
      app = undefined;
      await secrets.stop();
    }
  });

  it('without a Secret Service stays in memory only: nothing on disk, the next run asks for sign-in', async () => {
    const env = { DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/kestrova-no-bus' };
    app = await launchApp({ env });
    const profile = app.profile;
    await useService(service.apiBase);
    await signIn(DEMO.accepted.email);
    const token = await tokenInUse();
    // Signed in for this run; nothing stored for the credential.
    expect(await readEntry('auth_token')).toBeNull();
    await app.close();
    app = undefined;
    expect(filesContaining(profile.root, token)).toEqual([]);

    app = await launchApp({ env, profile });
    await waitFor('the sign-in form', () => exists('sign-in'), 20_000);
  });

  // The hosted sign-in's session holds a refresh token. An earlier build let
  // the hosted-auth client keep it readable in localStorage under its own key;
  // the next start moves it into LocalStore, protected, and sign-out removes it.
  it('moves a hosted session left readable in localStorage into protected storage; sign-out removes it', async () => {
    const hostedUrl = process.env.KESTROVA_HOSTED_AUTH_URL || 'https://auth.' + (process.env.KESTROVA_SITE_HOST || 'kestrova.com');
    const readableKey = 'sb-' + new URL(hostedUrl).hostname.split('.')[0] + '-auth-token';
    const refresh = 'rt_canary_' + Date.now().toString(36) + '_left_readable';
    const session = JSON.stringify({ access_token: 'a.b.c', refresh_token: refresh, expires_at: 4_000_000_000 });
    const readable = () => app!.evaluate((k: string) => localStorage.getItem(k), readableKey);
    const secrets = await startSecretService();
    try {
      const env = { DBUS_SESSION_BUS_ADDRESS: secrets.address };
      app = await launchApp({ env });
      const profile = app.profile;
      await app.evaluate((k: string, v: string) => localStorage.setItem(k, v), readableKey, session);
      await useService(service.apiBase); // reloads the page: the boot of the next start
      const stored = await waitFor('the protected hosted session', async () => {
        const v = (await readEntry('hosted_auth_session')) as { protected?: unknown } | null;
        return !!v && typeof v.protected === 'string' && v.protected;
      });
      expect(stored).not.toContain(refresh);
      expect(await readable()).toBeNull();

      await signIn(DEMO.accepted.email);
      await click('preferences-button');
      await waitFor('the settings panel', () => exists('logout'));
      await click('logout');
      await waitFor('the sign-in form', () => exists('sign-in'));
      await waitFor('the hosted session removed', async () => (await readEntry('hosted_auth_session')) === null);
      await app.close();

      app = await launchApp({ env, profile });
      await waitFor('the sign-in form', () => exists('sign-in'), 20_000);
      expect(await readEntry('hosted_auth_session')).toBeNull();
      expect(await readable()).toBeNull();
    } finally {
      await app?.close().catch(() => app?.kill());
      app = undefined;
      await secrets.stop();
    }
  });
});

describe('the offline queue in the real application', () => {
  it('moves 25 screenshots of 4K size and 500 batches of an earlier build into the record store at the next start', async () => {
    app = await launchApp();
    const profile = app.profile;
    await useService(service.apiBase);
    // Records of a session that never reached the service: no flush sends them.
    const tail = await app.evaluate(
      () =>
        new Promise<string>((done, reject) => {
          const tempId = 'offline_session_1767600000000_e2e4k';
          const randomBase64 = (bytes: number) => {
            const buf = new Uint8Array(bytes);
            for (let i = 0; i < bytes; i += 65536) crypto.getRandomValues(buf.subarray(i, Math.min(bytes, i + 65536)));
            let bin = '';
            for (let i = 0; i < bytes; i += 8192) bin += String.fromCharCode(...buf.subarray(i, i + 8192));
            return btoa(bin);
          };
          // One random block of a 4K JPEG's size, each picture made its own
          // by a random tail: the store holds the same 90 MB as 25 wholly
          // random pictures, for a twenty-fifth of the page's work, which on
          // two busy cores otherwise outlasts the script timeout.
          const block = randomBase64(2_700_000);
          const shots = Array.from({ length: 25 }, (_, i) => ({
            timeEntryId: tempId,
            imageBase64: 'data:image/jpeg;base64,' + block + randomBase64(48),
            activityScore: 80, mouseEvents: i, keyboardEvents: i, isBlurred: false, queuedAt: 1767600000000 + i,
          }));
          const batches = Array.from({ length: 500 }, (_, i) => ({
            timeEntryId: tempId,
            activities: [{ appName: 'Code', windowTitle: 'file ' + i, durationSeconds: 5, category: 'PRODUCTIVE' }],
            queuedAt: i,
          }));
          const open = indexedDB.open('kestrova-local-store', 1);
          open.onerror = () => reject(open.error);
          open.onsuccess = () => {
            const tx = open.result.transaction('entries', 'readwrite');
            tx.objectStore('entries').put(JSON.stringify(shots), 'corvane_offline_screenshots');
            tx.objectStore('entries').put(JSON.stringify(batches), 'corvane_offline_activities');
            tx.oncomplete = () => {
              open.result.close();
              done(shots[24]!.imageBase64.slice(-64));
            };
            tx.onerror = () => reject(tx.error);
            tx.onabort = () => reject(tx.error);
          };
        }),
    );
    await app.close();
    const launched = Date.now();
    app = await launchApp({ profile });
    await waitFor('the window to count the queue', async () => {
      const text = await app!.evaluate(() => document.querySelector('[data-testid="sync-badge"]')?.textContent ?? null);
      return text === '525 queued' || text === 'Offline (525)';
    }, 30_000);
    console.log(`[storage test] the window counted the moved queue ${Date.now() - launched} ms after the launch`);
    // The lists written by the earlier build were moved into the record store
    // (one record per entry, images in their own object store) and their keys removed.
    const stored = await app.evaluate(
      () =>
        new Promise<string>((done, reject) => {
          const open = indexedDB.open('kestrova-records', 1);
          open.onerror = () => reject(open.error);
          open.onsuccess = () => {
            const tx = open.result.transaction(['screenshots', 'images', 'activities'], 'readonly');
            const shots = tx.objectStore('screenshots').getAll();
            const batches = tx.objectStore('activities').count();
            tx.oncomplete = () => {
              const list = (shots.result as { recordId: string; queuedAt: number }[]).sort((a, b) => a.queuedAt - b.queuedAt);
              const img = open.result.transaction('images', 'readonly').objectStore('images').get(list[24]!.recordId);
              img.onsuccess = () => {
                open.result.close();
                done(list.length + ':' + batches.result + ':' + String(img.result).slice(-64));
              };
              img.onerror = () => reject(img.error);
            };
            tx.onerror = () => reject(tx.error);
          };
        }),
    );
    expect(stored).toBe('25:500:' + tail);
    const legacyKeys = await app.evaluate(
      () =>
        new Promise<number>((done, reject) => {
          const open = indexedDB.open('kestrova-local-store', 1);
          open.onerror = () => reject(open.error);
          open.onsuccess = () => {
            const req = open.result.transaction('entries', 'readonly').objectStore('entries').getAllKeys();
            req.onsuccess = () => {
              open.result.close();
              done((req.result as string[]).filter((k) => k.startsWith('corvane_offline_')).length);
            };
            req.onerror = () => reject(req.error);
          };
        }),
    );
    expect(legacyKeys).toBe(0);
  });
});
