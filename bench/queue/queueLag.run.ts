// The offline queue at its caps, measured in the running application: the
// real tracker under a 3840 × 2160 Xvfb screen filled with noise (so every
// capture is a full-size JPEG of several megabytes), signed in to a private
// substitute service, with 25 screenshots of that size and 500 activity
// batches queued under a session that has not reached the service (nothing
// sendable). An event-loop lag probe in the page (a 5 ms interval; lag = how
// late each callback ran) records the longest block of the page's thread
// while:
//
//   idle            nothing happens (the probe's own floor)
//   flush           three 15 s sync triggers pass: flushes with nothing sendable and the badge count
//                   (blocks at the triggers and between them are told apart)
//   snapshot        the "Snapshot" button at the cap: a 4K capture queued, the oldest dropped
//
// and, in the same page and the same IndexedDB, the storage work of one
// queued capture done both ways:
//
//   record          one record + its image put in their object stores (what the queue does)
//   whole list      the earlier form: parse the 25-image JSON list, append, stringify, write it whole
//
// Run by scripts/bench (or: cd e2e && npx vitest run --config vitest.queue.config.ts);
// writes bench/queue/results.json, which scripts/bench puts into bench/RESULTS.md.

import { spawn, spawnSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { DEMO, REPO, driveWindow, launchApp, makeProfile, sleep, startDisplay, startService, waitFor, type App } from '../../e2e/support';
import { track } from '../../e2e/support/display';

declare const it: (name: string, fn: () => Promise<void>, timeout?: number) => void;

interface Lag {
  max: number;
  p99: number;
  samples: number;
  perTrigger?: number[];
}

const TEMP_ID = 'offline_session_1767600000000_bench';

it('measures the queue at its caps in the running page', async () => {
  const display = await startDisplay('3840x2160');
  const noise = join(makeProfile('bench-noise').root, 'noise.png');
  spawnSync('convert', ['-size', '3840x2160', 'xc:', '+noise', 'Random', noise]);
  track(spawn('display', ['-window', 'root', noise], { env: { ...process.env, DISPLAY: display.name }, stdio: 'ignore' }));
  await sleep(2_000);

  const service = await startService();
  let app: App = await launchApp({ profile: makeProfile('bench'), display });
  const { click, exists, textOf, waitForText, useService, signIn } = driveWindow(() => app);
  const signedIn = async () => {
    await waitFor('the sign-in form or the window', async () => (await exists('sign-in')) || (await textOf('picker-line1')) === 'Website Redesign', 30_000);
    if (await exists('sign-in')) await signIn(DEMO.accepted.email);
    await waitForText('picker-line1', 'Website Redesign', 30_000);
  };
  await useService(service.apiBase);
  await signedIn();

  // 24 screenshots of 2.7 MB random bytes (3.6 MB of base64: above a real 4K
  // desktop JPEG, and incompressible) and 500 batches, written as the record
  // store keeps them; the forced first capture of the session below makes 25.
  await app.evaluate(
    (tempId: string) =>
      new Promise<void>((done, reject) => {
        const randomBase64 = (bytes: number) => {
          const buf = new Uint8Array(bytes);
          for (let i = 0; i < bytes; i += 65536) crypto.getRandomValues(buf.subarray(i, Math.min(bytes, i + 65536)));
          let bin = '';
          for (let i = 0; i < bytes; i += 8192) bin += String.fromCharCode(...buf.subarray(i, i + 8192));
          return btoa(bin);
        };
        // Records belong to the account they were made under: the signed-in one's ids.
        const values = indexedDB.open('kestrova-local-store', 1);
        values.onerror = () => reject(values.error);
        values.onsuccess = () => {
          const read = values.result.transaction('entries', 'readonly').objectStore('entries');
          const user = read.get('auth_user');
          const org = read.get('auth_org');
          read.transaction.oncomplete = () => {
            values.result.close();
            const idOf = (raw: unknown) => String((JSON.parse(String(raw)) as { id: unknown }).id);
            write({ userId: idOf(user.result), orgId: idOf(org.result) });
          };
        };
        const write = (owner: { userId: string; orgId: string }) => {
          const open = indexedDB.open('kestrova-records', 1);
          open.onerror = () => reject(open.error);
          open.onsuccess = () => {
            const tx = open.result.transaction(['screenshots', 'images', 'activities'], 'readwrite');
            for (let i = 0; i < 24; i++) {
              const recordId = 'bench-shot-' + i;
              tx.objectStore('screenshots').put({
                recordId, seq: i + 1, timeEntryId: tempId, activityScore: 80, mouseEvents: i, keyboardEvents: i, isBlurred: false, queuedAt: i,
                ...owner,
              });
              tx.objectStore('images').put('data:image/jpeg;base64,' + randomBase64(2_700_000), recordId);
            }
            for (let i = 0; i < 500; i++) {
              tx.objectStore('activities').put({
                recordId: 'bench-batch-' + i, seq: 100 + i, timeEntryId: tempId, queuedAt: i,
                activities: [{ appName: 'Code', windowTitle: 'payment.service.ts — app ' + i, durationSeconds: 5, category: 'PRODUCTIVE' }],
                ...owner,
              });
            }
            tx.oncomplete = () => {
              open.result.close();
              done();
            };
            tx.onerror = () => reject(tx.error);
          };
        };
      }),
    TEMP_ID,
  );
  // A restart of the window loads them (the index only; the images stay in their store).
  await app.close();
  app = await launchApp({ profile: app.profile, display });
  await signedIn();
  await waitForText('sync-badge', /^524 queued$/, 30_000);

  // The probe keeps every late callback with its time. A flush with nothing
  // sendable does no I/O and ends within one task, so the window never shows
  // "Syncing..."; its moments are known instead: the sync triggers run every
  // 15 s from the window's start, which follows the page's load within a
  // second. Blocks from 0.5 s before to 2.5 s after each multiple of 15 s of
  // the page's clock count as "at a trigger", the others as "between".
  const installProbe = () =>
    app.evaluate(() => {
      type Probe = { lags: Array<[number, number]>; reset(): void };
      const w = window as unknown as { __lag: Probe };
      if (w.__lag) return;
      const lags: Array<[number, number]> = [];
      let expected = performance.now() + 5;
      setInterval(() => {
        const now = performance.now();
        lags.push([now, Math.max(0, now - expected)]);
        expected = now + 5;
      }, 5);
      w.__lag = { lags, reset: () => void (lags.length = 0) };
    });
  const resetLag = () => app.evaluate(() => (window as unknown as { __lag: { reset(): void } }).__lag.reset());
  /** Max and p99 lag; `atTrigger` true/false keeps only the blocks at / between sync triggers. */
  const readLag = (atTrigger?: boolean): Promise<Lag> =>
    app.evaluate((only: boolean | null) => {
      const probe = (window as unknown as { __lag: { lags: Array<[number, number]> } }).__lag;
      const near = (t: number, lag: number) => {
        const r = (t - lag) % 15_000;
        return r <= 2_500 || r >= 14_500;
      };
      const lags = probe.lags
        .filter(([t, lag]) => (only === null ? true : only === near(t, lag)))
        .map(([, lag]) => lag)
        .sort((a, b) => a - b);
      const at = (q: number) => lags[Math.min(lags.length - 1, Math.floor(q * lags.length))] ?? 0;
      // The longest block of each trigger's window: one block in one window is the machine, the same block in every window is the flush.
      const perTrigger = new Map<number, number>();
      for (const [t, lag] of probe.lags) {
        if (!near(t, lag)) continue;
        const k = Math.round((t - lag) / 15_000);
        perTrigger.set(k, Math.max(perTrigger.get(k) ?? 0, Math.round(lag)));
      }
      return {
        max: Math.round(at(1) * 10) / 10,
        p99: Math.round(at(0.99) * 10) / 10,
        samples: lags.length,
        ...(only === true ? { perTrigger: [...perTrigger.entries()].sort((a, b) => a[0] - b[0]).map(([, v]) => v) } : {}),
      };
    }, atTrigger === undefined ? null : atTrigger);
  const storedShape = () =>
    app.evaluate(
      () =>
        new Promise<string>((done, reject) => {
          const open = indexedDB.open('kestrova-records', 1);
          open.onerror = () => reject(open.error);
          open.onsuccess = () => {
            const tx = open.result.transaction(['screenshots', 'activities', 'sessions', 'idmap'], 'readonly');
            const parts = ['screenshots', 'activities', 'sessions', 'idmap'].map((k) => tx.objectStore(k).getAll());
            tx.oncomplete = () => {
              open.result.close();
              done(JSON.stringify(parts.map((p) => p.result)));
            };
            tx.onerror = () => reject(tx.error);
          };
        }),
    );

  await installProbe();
  await resetLag();
  await sleep(3_000);
  const idle = await readLag();

  // Three sync triggers (every 15 s) with nothing sendable: no record may change.
  const before = await storedShape();
  await resetLag();
  await sleep(46_000);
  const flush = await readLag(true);
  const outsideFlush = await readLag(false);
  const unchanged = (await storedShape()) === before;

  // An offline session at the cap: the forced first capture and three presses of "Snapshot".
  await service.control.fail('POST /time/start', { mode: 'drop' });
  await click('start-stop');
  await waitForText('status-label', 'Active Work Session');
  await waitForText('sync-badge', /^525 queued$/, 30_000);
  await resetLag();
  for (let i = 0; i < 3; i++) {
    await click('snapshot');
    await sleep(2_500);
  }
  const snapshot = await readLag();
  const afterShots = await app.evaluate(
    () =>
      new Promise<number>((done, reject) => {
        const open = indexedDB.open('kestrova-records', 1);
        open.onerror = () => reject(open.error);
        open.onsuccess = () => {
          const req = open.result.transaction('images', 'readonly').objectStore('images').count();
          req.onsuccess = () => {
            open.result.close();
            done(req.result);
          };
          req.onerror = () => reject(req.error);
        };
      }),
  );

  // The storage work of one queued capture, both ways, in this page.
  const compare = await app.evaluate(
    () =>
      new Promise<Record<string, number>>((done, reject) => {
        const lags: number[] = [];
        let expected = performance.now() + 5;
        const timer = setInterval(() => {
          const now = performance.now();
          lags.push(Math.max(0, now - expected));
          expected = now + 5;
        }, 5);
        const maxLag = () => Math.round(Math.max(0, ...lags) * 10) / 10;
        const open = indexedDB.open('kestrova-records', 1);
        open.onerror = () => reject(open.error);
        open.onsuccess = () => {
          const db = open.result;
          const read = db.transaction(['screenshots', 'images'], 'readonly');
          const metas = read.objectStore('screenshots').getAll();
          const images = read.objectStore('images').getAll();
          read.oncomplete = async () => {
            const list = (metas.result as Array<Record<string, unknown>>).map((m, i) => ({ ...m, imageBase64: images.result[i] as string }));
            const image = list[0]!.imageBase64;
            const scratch = indexedDB.open('kestrova-bench-scratch', 1);
            scratch.onupgradeneeded = () => {
              scratch.result.createObjectStore('entries');
              scratch.result.createObjectStore('records', { keyPath: 'recordId' });
              scratch.result.createObjectStore('images');
            };
            scratch.onerror = () => reject(scratch.error);
            scratch.onsuccess = async () => {
              const s = scratch.result;
              const put = (stores: string[], fill: (tx: IDBTransaction) => void) =>
                new Promise<void>((ok, fail) => {
                  const tx = s.transaction(stores, 'readwrite');
                  fill(tx);
                  tx.oncomplete = () => ok();
                  tx.onerror = () => fail(tx.error);
                  tx.onabort = () => fail(tx.error);
                });
              // The earlier form keeps the list as one JSON text in the mirror and on disk.
              let text = JSON.stringify(list);
              await put(['entries'], (tx) => tx.objectStore('entries').put(text, 'corvane_offline_screenshots'));
              await new Promise((r) => setTimeout(r, 200));

              lags.length = 0;
              const t0 = performance.now();
              const parsed = JSON.parse(text) as unknown[];
              parsed.push({ ...list[0], queuedAt: Date.now() });
              parsed.shift();
              text = JSON.stringify(parsed);
              const wholeSync = performance.now() - t0;
              await put(['entries'], (tx) => tx.objectStore('entries').put(text, 'corvane_offline_screenshots'));
              const wholeTotal = performance.now() - t0;
              await new Promise((r) => setTimeout(r, 200));
              const wholeLag = maxLag();

              lags.length = 0;
              const r0 = performance.now();
              const recordId = 'bench-new';
              const p = put(['records', 'images'], (tx) => {
                tx.objectStore('records').put({ recordId, timeEntryId: 'x', queuedAt: Date.now(), activityScore: 1, mouseEvents: 0, keyboardEvents: 0, isBlurred: false });
                tx.objectStore('images').put(image, recordId);
              });
              const recordSync = performance.now() - r0;
              await p;
              const recordTotal = performance.now() - r0;
              await new Promise((r) => setTimeout(r, 200));
              const recordLag = maxLag();
              clearInterval(timer);
              s.close();
              db.close();
              indexedDB.deleteDatabase('kestrova-bench-scratch');
              done({
                listMegabytes: Math.round(text.length / 1e5) / 10,
                wholeSync: Math.round(wholeSync),
                wholeTotal: Math.round(wholeTotal),
                wholeLag,
                recordSync: Math.round(recordSync * 10) / 10,
                recordTotal: Math.round(recordTotal),
                recordLag,
              });
            };
          };
        };
      }),
  );

  const results = { when: new Date().toISOString(), idle, flush, outsideFlush, unchanged, snapshot, imagesAfterSnapshots: afterShots, compare };
  writeFileSync(join(REPO, 'bench', 'queue', 'results.json'), JSON.stringify(results, null, 2) + '\n');
  console.log('[queue bench] ' + JSON.stringify(results));
  await app.kill();
  await service.stop();
  display.stop();
}, 300_000);
