// The tracker's window driven the way a user drives it: controls found by
// their data-testid and clicked or typed into through WebDriver, texts read
// in the page, and LocalStore's IndexedDB ("kestrova-local-store", object
// store "entries", key → value) read and written as a previous run of the
// window would have left it.
//
// The helpers are bound to a getter rather than to one App, because a test
// file relaunches the application and keeps the current one in a variable:
//
//   let app: App | undefined;
//   const { click, signIn, useService } = driveWindow(() => app!);

import { DEMO } from '../../devservice/testing.mjs';
import type { App } from './app';
import { waitFor } from './display';

/** CSS selector of the element with this data-testid. */
export const sel = (testId: string) => `[data-testid="${testId}"]`;

export interface WindowDriver {
  click(testId: string): Promise<void>;
  type(testId: string, value: string): Promise<void>;
  /** The element's textContent, or null while it is not in the page. */
  textOf(testId: string): Promise<string | null>;
  exists(testId: string): Promise<boolean>;
  /** Waits until the element's text equals `expected` (or matches it); returns the text. */
  waitForText(testId: string, expected: string | RegExp, timeoutMs?: number): Promise<string>;
  /** Waits until the element has left the page. */
  waitGone(testId: string, timeoutMs?: number): Promise<void>;
  /** LocalStore's stored value for `key`, or null when there is none. */
  readEntry(key: string): Promise<unknown>;
  /** Stores `value` under `key` beside LocalStore's own keys. */
  writeEntry(key: string, value: string): Promise<void>;
  /** Points the window at `apiBase` ("api_server_url"), reloads it and waits for the header. */
  useService(apiBase: string): Promise<void>;
  /** Signs in through the form with the demo password and waits until the form has gone. */
  signIn(email: string): Promise<void>;
}

export function driveWindow(current: () => App): WindowDriver {
  const click = async (testId: string) => {
    const { driver } = current();
    await driver.click(await driver.findElement(sel(testId)));
  };
  const type = async (testId: string, value: string) => {
    const { driver } = current();
    await driver.sendKeys(await driver.findElement(sel(testId)), value);
  };
  const textOf = (testId: string) =>
    current().evaluate((s: string) => document.querySelector(s)?.textContent ?? null, sel(testId));
  const exists = (testId: string) => current().evaluate((s: string) => document.querySelector(s) !== null, sel(testId));

  const waitForText = (testId: string, expected: string | RegExp, timeoutMs = 20_000) =>
    waitFor(
      `${testId} to read ${String(expected)}`,
      async () => {
        const t = await textOf(testId);
        if (t === null) return false;
        return (typeof expected === 'string' ? t === expected : expected.test(t)) ? t : false;
      },
      timeoutMs,
    );

  const waitGone = async (testId: string, timeoutMs = 20_000) => {
    await waitFor(`${testId} to go`, async () => !(await exists(testId)), timeoutMs);
  };

  const readEntry = (key: string) =>
    current().evaluate(
      (k: string) =>
        new Promise<unknown>((done, reject) => {
          const open = indexedDB.open('kestrova-local-store', 1);
          open.onerror = () => reject(open.error);
          open.onsuccess = () => {
            const req = open.result.transaction('entries', 'readonly').objectStore('entries').get(k);
            req.onsuccess = () => {
              open.result.close();
              done(req.result === undefined ? null : req.result);
            };
            req.onerror = () => reject(req.error);
          };
        }),
      key,
    );

  const writeEntry = (key: string, value: string) =>
    current().evaluate(
      (k: string, v: string) =>
        new Promise<void>((done, reject) => {
          const open = indexedDB.open('kestrova-local-store', 1);
          // A window that has not stored anything yet has no database.
          open.onupgradeneeded = () => open.result.createObjectStore('entries');
          open.onerror = () => reject(open.error);
          open.onsuccess = () => {
            const tx = open.result.transaction('entries', 'readwrite');
            tx.objectStore('entries').put(v, k);
            tx.oncomplete = () => {
              open.result.close();
              done();
            };
            tx.onerror = () => reject(tx.error);
          };
        }),
      key,
      value,
    );

  const useService = async (apiBase: string) => {
    await writeEntry('api_server_url', apiBase);
    // The driver's own reload returns once the new document has loaded. A
    // reload started by a script in the page leaves the next script racing
    // it: answered by the old page before the reload began, or cut off by
    // the unload and left waiting until the script timeout.
    await current().driver.refresh();
    await waitFor('the window after the reload', () => exists('header'), 20_000);
  };

  const signIn = async (email: string) => {
    await waitFor('the sign-in form', () => exists('sign-in'));
    await type('email', email);
    await type('password', DEMO.password);
    await click('sign-in-submit');
    await waitGone('sign-in');
  };

  return { click, type, textOf, exists, waitForText, waitGone, readEntry, writeEntry, useService, signIn };
}
