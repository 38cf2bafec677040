// The web view's storage is a persistent per-user profile: what the page
// stores survives closing the window and starting the tracker again, and it
// lives under XDG_DATA_HOME, not in the working or instance directory.
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { DEMO_APP_ID, launchApp, makeProfile } from '../support';

describe('persistent profile', () => {
  it('keeps localStorage and IndexedDB across a close and a relaunch', async () => {
    const profile = makeProfile('persist');
    const first = await launchApp({ profile });
    await first.evaluate(async () => {
      localStorage.setItem('e2e_probe', 'kept');
      await new Promise<void>((resolve, reject) => {
        const open = indexedDB.open('e2e-probe', 1);
        open.onupgradeneeded = () => open.result.createObjectStore('kv');
        open.onerror = () => reject(open.error);
        open.onsuccess = () => {
          const tx = open.result.transaction('kv', 'readwrite');
          tx.objectStore('kv').put({ at: 42, text: 'still here' }, 'record');
          tx.oncomplete = () => {
            open.result.close();
            resolve();
          };
          tx.onerror = () => reject(tx.error);
        };
      });
    });
    await first.close();

    const second = await launchApp({ profile });
    try {
      const stored = await second.evaluate(async () => {
        const record = await new Promise<unknown>((resolve, reject) => {
          const open = indexedDB.open('e2e-probe', 1);
          open.onerror = () => reject(open.error);
          open.onsuccess = () => {
            const get = open.result.transaction('kv').objectStore('kv').get('record');
            get.onsuccess = () => resolve(get.result);
            get.onerror = () => reject(get.error);
          };
        });
        return { local: localStorage.getItem('e2e_probe'), record };
      });
      expect(stored).toEqual({ local: 'kept', record: { at: 42, text: 'still here' } });
    } finally {
      await second.close();
    }
    expect(existsSync(join(profile.dataHome, DEMO_APP_ID, 'webview'))).toBe(true);
    expect(existsSync(join(profile.appData, DEMO_APP_ID, 'webview'))).toBe(false);
  });

  it('starts empty for another user', async () => {
    const app = await launchApp();
    try {
      expect(await app.evaluate(() => localStorage.getItem('e2e_probe'))).toBeNull();
    } finally {
      await app.close();
    }
  });
});
