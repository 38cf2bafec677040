// Shared set-up of the screen tests: a private substitute service, the
// interface built against it, a small static server for the built files,
// and Debian's Chromium driven through playwright-core.
//
// Outside the tracker's shell the interface runs on NativeBridge's
// fallbacks (simulated timer and metrics, a drawn placeholder screenshot)
// and keeps the credential in memory only, so every page signs in through
// the form.
import { execFile } from 'node:child_process';
import { createReadStream, existsSync, mkdirSync, mkdtempSync, rmSync, statSync } from 'node:fs';
import { createServer, type Server } from 'node:http';
import { tmpdir } from 'node:os';
import { dirname, extname, join, normalize, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import AxeBuilder from '@axe-core/playwright';
import { chromium, type Browser, type BrowserContext, type Page } from 'playwright-core';
import { DEMO, startDevservice, type FaultOptions, type Service } from '../support/devservice';

const HERE = dirname(fileURLToPath(import.meta.url));
export const UI_DIR = resolve(HERE, '../..');
export const REPO_DIR = resolve(UI_DIR, '..');
export const ARTIFACTS_DIR = join(REPO_DIR, 'build', 'test-artifacts');

export { DEMO };

/** The service's site host the interface is built with. */
export const SITE_HOST = (process.env.KESTROVA_SITE_HOST ?? 'kestrova.com').toLowerCase();

/** The window size the tracker opens with. */
export const WINDOW = { width: 380, height: 620 };

export type { FaultOptions, Service };

const run = promisify(execFile);

/**
 * Builds the interface into a fresh temporary folder with the given
 * build-time settings (the service's API base at least) and returns it.
 */
export async function buildInterface(env: Record<string, string>): Promise<string> {
  const outDir = mkdtempSync(join(tmpdir(), 'kestrova-ui-'));
  await run(join(UI_DIR, 'node_modules', '.bin', 'vite'), ['build', '--outDir', outDir, '--emptyOutDir', '--logLevel', 'error'], {
    cwd: UI_DIR,
    env: { ...process.env, ...env },
  });
  return outDir;
}

const MEDIA_TYPES: Record<string, string> = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
  '.woff': 'font/woff',
  '.woff2': 'font/woff2',
  '.json': 'application/json',
};

export interface StaticServer {
  /** "http://127.0.0.1:PORT" */
  origin: string;
  close(): Promise<void>;
}

/**
 * Serves `root` on a free loopback port. Paths without a file (such as
 * "/auth/callback") get index.html, as the shell's embedded files do.
 */
export function serveStatic(root: string): Promise<StaticServer> {
  const server: Server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url ?? '/', 'http://x').pathname);
    let file = normalize(join(root, path));
    if (!file.startsWith(root + sep) || !existsSync(file) || statSync(file).isDirectory()) file = join(root, 'index.html');
    res.setHeader('Content-Type', MEDIA_TYPES[extname(file)] ?? 'application/octet-stream');
    res.setHeader('Cache-Control', 'no-store');
    createReadStream(file).pipe(res);
  });
  return new Promise((resolveServer) => {
    server.listen(0, '127.0.0.1', () => {
      const address = server.address() as { port: number };
      resolveServer({
        origin: `http://127.0.0.1:${address.port}`,
        close: () => new Promise((done) => server.close(() => done())),
      });
    });
  });
}

export function launchBrowser(): Promise<Browser> {
  return chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--no-sandbox'] });
}

/** A fresh profile (empty IndexedDB) at the window's size. */
export function newWindowContext(browser: Browser): Promise<BrowserContext> {
  return browser.newContext({ viewport: WINDOW, deviceScaleFactor: 1, ignoreHTTPSErrors: true });
}

/** Everything one test file needs, started in beforeAll and stopped in afterAll. */
export interface Rig {
  service: Service;
  site: StaticServer;
  browser: Browser;
  outDir: string;
  stop(): Promise<void>;
}

export async function startRig(options: { withAuth?: boolean; env?: (service: Service) => Record<string, string> } = {}): Promise<Rig> {
  const service = await startDevservice({ withAuth: options.withAuth });
  // The shipped hosted-auth setting (no key: no Google sign-in) unless the test sets one.
  const outDir = await buildInterface({
    KESTROVA_API_BASE: service.apiBase,
    KESTROVA_HOSTED_AUTH_KEY: '',
    ...(options.env?.(service) ?? {}),
  });
  const site = await serveStatic(outDir);
  const browser = await launchBrowser();
  return {
    service,
    site,
    browser,
    outDir,
    async stop() {
      await browser.close();
      await site.close();
      await service.stop();
      rmSync(outDir, { recursive: true, force: true });
    },
  };
}

/**
 * Opens the window in a fresh profile and waits for the first render. With
 * `clock` the page's timers run on Playwright's clock, which a test can
 * pause and move (page.clock.pauseAt / runFor).
 */
export async function openWindow(
  rig: Rig,
  path = '/',
  options: { clock?: boolean; clockAt?: number } = {},
): Promise<{ context: BrowserContext; page: Page }> {
  const context = await newWindowContext(rig.browser);
  const page = await context.newPage();
  if (options.clock) await page.clock.install(options.clockAt === undefined ? {} : { time: options.clockAt });
  page.on('pageerror', (err) => console.error('[page error]', err.message));
  await page.goto(rig.site.origin + path);
  await page.waitForSelector('[data-testid="header"], [data-testid="oauth-callback"]');
  return { context, page };
}

/** Signs in through the form and waits until it has gone. */
export async function signIn(page: Page, email: string, password: string = DEMO.password): Promise<void> {
  await page.fill('[data-testid="email"]', email);
  await page.fill('[data-testid="password"]', password);
  await page.click('[data-testid="sign-in-submit"]');
  await page.waitForSelector('[data-testid="sign-in"]', { state: 'detached' });
}

/**
 * Opens the window and signs in (by default as the user who accepted the
 * current terms); waits until the bootstrap has selected the first project.
 */
export async function openSignedIn(
  rig: Rig,
  email: string = DEMO.accepted.email,
  options: { clock?: boolean; clockAt?: number } = {},
) {
  const opened = await openWindow(rig, '/', options);
  await signIn(opened.page, email);
  await opened.page.waitForFunction(
    () => document.querySelector('[data-testid="picker-line1"]')?.textContent !== 'Select a Project...',
  );
  return opened;
}

/** Saves a PNG of the page under build/test-artifacts. */
export async function saveArtifact(page: Page, name: string): Promise<string> {
  mkdirSync(ARTIFACTS_DIR, { recursive: true });
  const file = join(ARTIFACTS_DIR, `${name}.png`);
  await page.screenshot({ path: file, animations: 'disabled' });
  return file;
}

export const text = (page: Page, testId: string) => page.textContent(`[data-testid="${testId}"]`);

/** Waits until the element's text is exactly `expected`; fails with the last text seen. */
export async function waitForText(page: Page, testId: string, expected: string, timeout = 10_000): Promise<void> {
  try {
    await page.waitForFunction(
      ([id, want]) => document.querySelector(`[data-testid="${id}"]`)?.textContent === want,
      [testId, expected] as const,
      { timeout },
    );
  } catch {
    const seen = await page.locator(`[data-testid="${testId}"]`).allTextContents();
    throw new Error(`[data-testid="${testId}"] never read ${JSON.stringify(expected)}; it reads ${JSON.stringify(seen)}`);
  }
}

// LocalStore's IndexedDB layout (database "kestrova-local-store", object
// store "entries", key → text), read and written the way a previous run of
// the window would have left it.
export function readStored(page: Page, key: string): Promise<unknown> {
  return page.evaluate(
    (k) =>
      new Promise((resolveValue, reject) => {
        const open = indexedDB.open('kestrova-local-store', 1);
        open.onerror = () => reject(open.error);
        open.onsuccess = () => {
          const get = open.result.transaction('entries', 'readonly').objectStore('entries').get(k);
          get.onsuccess = () => {
            open.result.close();
            resolveValue(get.result ?? null);
          };
          get.onerror = () => reject(get.error);
        };
      }),
    key,
  );
}

export function writeStored(page: Page, key: string, value: string): Promise<void> {
  return page.evaluate(
    ([k, v]) =>
      new Promise<void>((done, reject) => {
        const open = indexedDB.open('kestrova-local-store', 1);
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
    [key, value] as const,
  );
}

/** Calls the service API directly as `session` (test set-up, not the window). */
export async function apiCall(
  service: Service,
  session: { headers: Record<string, string> },
  method: string,
  path: string,
  body?: unknown,
): Promise<Record<string, unknown>> {
  const res = await fetch(service.apiBase + path, {
    method,
    headers: session.headers,
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const json = (await res.json()) as { success?: boolean; data?: Record<string, unknown>; message?: string };
  if (!json.success) throw new Error(`${method} ${path} failed: ${json.message ?? res.status}`);
  return json.data ?? {};
}

/**
 * Resolves once the page's animations that end (CSS transitions such as a
 * button's colours after a press, a row fading in) have ended, also those
 * that start meanwhile. Colours read during one are in-between values, and a
 * busy machine draws the frames late, so they last long enough to be read.
 * Endless animations (the turning ring, a pulse) are left out.
 */
export async function settleAnimations(page: Page): Promise<void> {
  await page.evaluate(async () => {
    const ending = () =>
      document.getAnimations().filter((a) => a.playState !== 'finished' && a.effect?.getComputedTiming().endTime !== Infinity);
    for (let running = ending(); running.length > 0; running = ending()) {
      await Promise.all(running.map((a) => a.finished.catch(() => undefined)));
    }
  });
}

/**
 * An axe-core audit of the page as it is now (the WCAG 2.0 and 2.1 A and AA
 * rules and axe's best practices): every finding of any impact, one text
 * each naming `state`, the rule and every element it found. The page
 * is audited at rest: under reduced motion the pulsing marks stand still,
 * fully visible, instead of being caught at whatever step they are in, and
 * transitions have ended.
 *
 * Colour contrast that axe leaves "incomplete" (text over an overlapping
 * element, a gradient, pseudo-element content, an empty field) is worked out
 * here instead (judgeContrast); a node that fails there is a finding too.
 */
export async function accessibilityFindings(page: Page, state: string): Promise<string[]> {
  await page.emulateMedia({ reducedMotion: 'reduce' });
  await page.waitForFunction(() => !document.documentElement.hasAttribute('data-motion'));
  await settleAnimations(page);
  const result = await new AxeBuilder({ page }).withTags(['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'best-practice']).analyze();
  const findings = result.violations.map(
    (v) =>
      `${state}: ${v.id} (${v.impact}) ${v.help}\n` +
      v.nodes.map((n) => `    ${n.target.join(' ')}: ${n.failureSummary?.replace(/\s+/g, ' ')}`).join('\n'),
  );
  for (const rule of result.incomplete.filter((r) => r.id === 'color-contrast')) {
    for (const node of rule.nodes) {
      const selector = node.target.join(' ');
      const data = (node.any[0]?.data ?? {}) as { expectedContrastRatio?: string };
      const needed = Number.parseFloat(data.expectedContrastRatio ?? '4.5');
      const judged = await judgeContrast(page, selector);
      if (judged.hiddenUnder === null && !(judged.ratio >= needed)) {
        findings.push(`${state}: color-contrast (worked out) ${selector}: ${judged.ratio.toFixed(2)}:1 where ${needed}:1 is needed`);
      }
    }
  }
  await page.emulateMedia({ reducedMotion: 'no-preference' });
  return findings;
}

/**
 * Works out the contrast of an element's text the slow, obvious way: its
 * text colour over the background made by compositing every ancestor's
 * background colour from the page down; a gradient counts with each of its
 * colours and the worst one is taken. Colours are resolved by drawing them
 * on a canvas, so any CSS colour form works. An element that is not
 * seen at any of nine points across its box is reported as hidden under
 * what covers it instead (an open list over it). An empty field
 * is judged by its placeholder's colour.
 */
export async function judgeContrast(page: Page, selector: string): Promise<{ ratio: number; hiddenUnder: string | null }> {
  return page.$eval(selector, (el) => {
    const canvas = document.createElement('canvas');
    canvas.width = canvas.height = 1;
    const g = canvas.getContext('2d', { willReadFrequently: true })!;
    const rgba = (color: string): number[] => {
      g.clearRect(0, 0, 1, 1);
      g.fillStyle = color;
      g.fillRect(0, 0, 1, 1);
      const [r, gr, b, a] = Array.from(g.getImageData(0, 0, 1, 1).data);
      return [r!, gr!, b!, a! / 255];
    };
    const over = (top: number[], under: number[]): number[] => {
      const a = top[3]!;
      return [0, 1, 2].map((i) => top[i]! * a + under[i]! * (1 - a)).concat(1);
    };
    const lum = ([r, gr, b]: number[]) =>
      [r!, gr!, b!]
        .map((v) => v / 255)
        .map((v) => (v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4))
        .reduce((acc, v, i) => acc + v * [0.2126, 0.7152, 0.0722][i]!, 0);
    const ratio = (a: number[], b: number[]) => {
      const [hi, lo] = [lum(a), lum(b)].sort((x, y) => y - x);
      return (hi! + 0.05) / (lo! + 0.05);
    };

    // Seen where any of nine points across its box shows the element itself.
    const box = el.getBoundingClientRect();
    const points = [0.1, 0.5, 0.9].flatMap((fx) => [0.1, 0.5, 0.9].map((fy) => [box.left + box.width * fx, box.top + box.height * fy]));
    const seen = points.some(([x, y]) => {
      const at = document.elementFromPoint(x!, y!);
      return at !== null && (at === el || el.contains(at));
    });
    if (!seen) {
      const at = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
      const owner = at?.closest('[role="listbox"]') ?? at?.closest('[role="dialog"]') ?? at?.closest('[data-testid]');
      return { ratio: 0, hiddenUnder: owner?.getAttribute('data-testid') ?? at?.tagName.toLowerCase() ?? 'nothing' };
    }

    // Layers from the page down to the element; each a list of candidate colours.
    const chain: Element[] = [];
    for (let e: Element | null = el; e; e = e.parentElement) chain.unshift(e);
    let backgrounds: number[][] = [[255, 255, 255, 1]];
    for (const e of chain) {
      const style = getComputedStyle(e);
      const stops = style.backgroundImage.match(/(?:rgba?|hsla?|oklch|oklab|lab|lch|color)\([^)]*\)/g) ?? [];
      const layer = stops.length > 0 ? stops.map(rgba) : [rgba(style.backgroundColor)];
      backgrounds = backgrounds.flatMap((b) => layer.map((c) => over(c, b)));
    }
    const isEmptyField = (el instanceof HTMLInputElement || el instanceof HTMLTextAreaElement) && el.value === '';
    const fore = rgba(getComputedStyle(el, isEmptyField ? '::placeholder' : null).color);
    return { ratio: Math.min(...backgrounds.map((b) => ratio(over(fore, b), b))), hiddenUnder: null };
  });
}
