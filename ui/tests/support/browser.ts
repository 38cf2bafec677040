// Browser-test helpers: a Vite dev server over ui/ (TypeScript served as is,
// build-time settings from vite.config.ts) on a free port, and Debian's
// Chromium through playwright-core, optionally with a persistent profile so a
// test can close and start the browser again ("restart").
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium, type BrowserContext, type Page } from 'playwright-core';
import { createServer, type ViteDevServer } from 'vite';

export const UI_ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
export const CHROMIUM = process.env.KESTROVA_CHROMIUM ?? '/usr/bin/chromium';

export interface UiServer {
  origin: string;
  close(): Promise<void>;
}

/** Serves ui/ through Vite's dev server on 127.0.0.1 and a free port. */
export async function startUiServer(): Promise<UiServer> {
  const server: ViteDevServer = await createServer({
    root: UI_ROOT,
    configFile: join(UI_ROOT, 'vite.config.ts'),
    logLevel: 'error',
    server: { port: 0, strictPort: false, host: '127.0.0.1', hmr: false },
  });
  await server.listen();
  const address = server.httpServer?.address();
  if (!address || typeof address === 'string') throw new Error('UI server has no port');
  return { origin: `http://127.0.0.1:${address.port}`, close: () => server.close() };
}

/** A Chromium profile directory that outlives one browser run; remove() deletes it. */
export function tempProfile(): { dir: string; remove(): void } {
  const dir = mkdtempSync(join(tmpdir(), 'kestrova-profile-'));
  return { dir, remove: () => rmSync(dir, { recursive: true, force: true }) };
}

/** `ignoreHTTPSErrors` accepts the self-signed certificate of the hosted-auth stand-in. */
export async function launchBrowser(profileDir: string, options: { ignoreHTTPSErrors?: boolean } = {}): Promise<BrowserContext> {
  return chromium.launchPersistentContext(profileDir, {
    executablePath: CHROMIUM,
    headless: true,
    ignoreHTTPSErrors: options.ignoreHTTPSErrors ?? false,
    args: ['--disable-gpu'],
  });
}

/** Opens the service test page and waits until the service module is loaded (window.__service). */
export async function openServicePage(context: BrowserContext, origin: string): Promise<Page> {
  const page = context.pages()[0] ?? (await context.newPage());
  await page.goto(origin + '/tests/support/service-page.html');
  await page.waitForFunction(() => (window as unknown as { __serviceReady?: boolean }).__serviceReady === true, null, {
    timeout: 60_000,
  });
  return page;
}
