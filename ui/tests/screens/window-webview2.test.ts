// The window in Chromium (WebView2's engine family) through the page's
// WebView2 port, as the Windows shell hosts it: the built interface answered
// at the shell's fixed origin http://kestrova.localhost from the built files
// (as WebResourceRequested does), the document marked as the shell's own,
// and a stand-in of window.chrome.webview playing the native side. The
// stand-in records every posted message and answers with values that the
// page's fallbacks never produce (a 42 % score, "Notepad"), so what the
// window shows can only have come through the port.
import { readFileSync, existsSync, statSync } from 'node:fs';
import { extname, join, normalize, sep } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { BrowserContext, Page } from 'playwright-core';
import { requestsTo } from '../support/devservice';
import { saveArtifact, signIn, startRig, waitForText, WINDOW, type Rig } from './harness';

const SHELL_ORIGIN = 'http://kestrova.localhost';
const LOOPBACK = ['local-network-access'];

let rig: Rig;

beforeAll(async () => {
  rig = await startRig();
});

afterAll(async () => {
  await rig?.stop();
});

const MEDIA: Record<string, string> = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.png': 'image/png', '.woff2': 'font/woff2' };

/** Answers every request to the shell's origin from the built files; paths without a file get index.html. */
async function serveAtShellOrigin(context: BrowserContext, root: string) {
  await context.route(SHELL_ORIGIN + '/**', (route) => {
    const path = decodeURIComponent(new URL(route.request().url()).pathname);
    let file = normalize(join(root, path));
    if (!file.startsWith(root + sep) || !existsSync(file) || statSync(file).isDirectory()) file = join(root, 'index.html');
    return route.fulfill({ status: 200, contentType: MEDIA[extname(file)] ?? 'application/octet-stream', body: readFileSync(file) });
  });
}

/**
 * Runs in the page before its scripts: the shell's mark and a chrome.webview
 * that answers as the native core would. Messages arrive through
 * postMessage; answers and events go out as `message` events after a turn
 * of the event loop, like PostWebMessageAsJson.
 */
function standInWebView() {
  const w = window as unknown as Record<string, unknown>;
  const posted: unknown[] = [];
  const listeners: ((event: { data: unknown }) => void)[] = [];
  const send = (data: unknown) => setTimeout(() => listeners.forEach((l) => l({ data })), 0);
  let tracking = false;
  let started = 0;
  const drawShot = () => {
    const canvas = document.createElement('canvas');
    canvas.width = 320;
    canvas.height = 180;
    const ctx = canvas.getContext('2d')!;
    ctx.fillStyle = 'rgb(30, 160, 90)';
    ctx.fillRect(0, 0, 320, 180);
    return canvas.toDataURL('image/jpeg', 0.9);
  };
  const answers: Record<string, (args: Record<string, unknown>) => unknown> = {
    start_timer: () => {
      tracking = true;
      started = Date.now();
      // The scheduler's tick, well before the page's own random timer.
      setTimeout(() => send({ event: 'screenshot_tick', payload: null }), 2500);
      return null;
    },
    stop_timer: () => {
      tracking = false;
      return Math.floor((Date.now() - started) / 1000);
    },
    get_tracker_metrics: () => ({
      is_tracking: tracking,
      elapsed_seconds: tracking ? Math.floor((Date.now() - started) / 1000) : 0,
      idle_seconds: 0,
      mouse_events_count: 5,
      keyboard_events_count: 6,
      activity_score: tracking ? 42 : 0,
    }),
    snapshot_interval: () => [5, 6],
    get_active_app: () => ({ app_name: 'Notepad', title: 'notes.txt - Notepad', process_id: 4242 }),
    take_screenshot: (args) => ({ base64_image: drawShot(), is_blurred: args.shouldBlur === true, width: 320, height: 180 }),
  };
  w.__posted = posted;
  Object.defineProperty(window, '__KESTROVA_WEBVIEW2__', { value: Object.freeze({ protocol: 1 }) });
  w.chrome = {
    webview: {
      postMessage(message: { id: number; cmd: string; args?: string }) {
        posted.push(JSON.parse(JSON.stringify(message)));
        const body = answers[message.cmd];
        if (!body) {
          send({ id: message.id, ok: false, error: `command ${message.cmd} not found` });
          return;
        }
        send({ id: message.id, ok: true, value: body(JSON.parse(message.args ?? '{}')) });
      },
      addEventListener(type: string, listener: (event: { data: unknown }) => void) {
        if (type === 'message') listeners.push(listener);
      },
    },
  };
}

interface Posted {
  id: number;
  cmd: string;
  args?: string;
  raw?: boolean;
}

const postedOf = (page: Page) => page.evaluate(() => (window as unknown as { __posted: Posted[] }).__posted);

async function openInShell(): Promise<{ context: BrowserContext; page: Page }> {
  // A page answered by the test (as by WebResourceRequested) has no address
  // of its own; Chromium then asks before it calls the service on loopback.
  const context = await rig.browser.newContext({ viewport: WINDOW, deviceScaleFactor: 1, permissions: LOOPBACK });
  await serveAtShellOrigin(context, rig.outDir);
  await context.addInitScript(standInWebView);
  const page = await context.newPage();
  page.on('pageerror', (err) => console.error('[page error]', err.message));
  await page.goto(SHELL_ORIGIN + '/');
  await page.waitForSelector('[data-testid="header"]');
  return { context, page };
}

describe('the window through the WebView2 port', () => {
  it('runs a session on the native answers: metrics, active application, screenshot_tick and captures', async () => {
    const { context, page } = await openInShell();
    // The fixed origin is a secure context (IndexedDB, crypto) in this engine.
    expect(await page.evaluate(() => [location.origin, window.isSecureContext])).toEqual([SHELL_ORIGIN, true]);

    await signIn(page, 'amara.okafor@northwind.example');
    await page.waitForFunction(() => document.querySelector('[data-testid="picker-line1"]')?.textContent !== 'Select a Project...');
    await page.click('[data-testid="start-stop"]');
    await waitForText(page, 'status-label', 'Active Work Session');
    await waitForText(page, 'activity-badge', '42% Active');
    await waitForText(page, 'inputs', '11 inputs logged');
    await waitForText(page, 'app-name', 'Notepad', 15_000);
    await page.waitForSelector('[data-testid="preview"] img');
    // The forced first capture (1.5 s) and the one the native tick asked for (2.5 s).
    await page.waitForFunction(
      () => (window as unknown as { __posted: Posted[] }).__posted.filter((m) => m.cmd === 'take_screenshot').length >= 2,
      null,
      { timeout: 10_000 },
    );
    await saveArtifact(page, 'webview2-tracking');

    await page.click('[data-testid="start-stop"]');
    await waitForText(page, 'status-label', 'Ready to Track');

    const posted = await postedOf(page);
    // Every call is one message: a fresh id, the exact command name and the arguments as a JSON text.
    expect(new Set(posted.map((m) => m.id)).size).toBe(posted.length);
    for (const m of posted) expect(m).toEqual({ id: expect.any(Number), cmd: expect.any(String), args: expect.any(String) });
    const start = posted.find((m) => m.cmd === 'start_timer')!;
    expect(JSON.parse(start.args!)).toEqual({ intervalSeconds: expect.any(Number) });
    expect(JSON.parse(posted.find((m) => m.cmd === 'take_screenshot')!.args!)).toEqual({ shouldBlur: expect.any(Boolean) });
    expect(posted.map((m) => m.cmd)).toEqual(expect.arrayContaining(['get_tracker_metrics', 'get_active_app', 'snapshot_interval', 'stop_timer']));

    // The upload carries the native capture, so the service holds the stand-in's picture.
    const uploads = requestsTo(await rig.service.control.received(), 'POST', '/screenshots');
    expect(uploads.length).toBeGreaterThanOrEqual(2);
    await context.close();
  });

  it('is not used in a document that lacks the shell mark: the fallbacks run and nothing is posted', async () => {
    const context = await rig.browser.newContext({ viewport: WINDOW, permissions: LOOPBACK });
    await serveAtShellOrigin(context, rig.outDir);
    await context.addInitScript(() => {
      const posted: unknown[] = [];
      (window as unknown as Record<string, unknown>).__posted = posted;
      (window as unknown as Record<string, unknown>).chrome = {
        webview: { postMessage: (m: unknown) => posted.push(m), addEventListener: () => undefined },
      };
    });
    const page = await context.newPage();
    await page.goto(SHELL_ORIGIN + '/');
    await page.waitForSelector('[data-testid="header"]');
    await signIn(page, 'amara.okafor@northwind.example');
    await page.click('[data-testid="start-stop"]');
    await waitForText(page, 'status-label', 'Active Work Session');
    // The simulated timer's placeholder application, not a native answer.
    await waitForText(page, 'app-name', 'Visual Studio Code', 15_000);
    expect(await postedOf(page)).toEqual([]);
    await context.close();
  });
});
