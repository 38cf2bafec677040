// Launching the real application for a test: under WebKitWebDriver (the page
// can be scripted) or as a plain process (exit codes, standard error), each
// with its own profile directories so tests never see each other's instance,
// storage or lock.

import { spawn, type ChildProcess } from 'node:child_process';
import { existsSync, mkdtempSync, mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { onStopAll, sharedDisplay, sleep, track, waitFor, x, type Display } from './display';
import { driverReady, WebDriverSession } from './webdriver';
import { closeWindow, windowsOf, type ManagedWindow } from './xwindow';

export const REPO = resolve(dirname(fileURLToPath(import.meta.url)), '../..');

/**
 * The application id of the demo program (build/corvane-desktop-tracker):
 * its instance directory, profile, guard and window class. The installed
 * program's is com.corvane.tracker (package.test.ts).
 */
export const DEMO_APP_ID = 'com.corvane.tracker.Devel';

/** The application's executable: KESTROVA_APP_BINARY, else build/corvane-desktop-tracker. */
export function appBinary(): string {
  const binary = process.env.KESTROVA_APP_BINARY ?? join(REPO, 'build', 'corvane-desktop-tracker');
  if (!existsSync(binary)) throw new Error(`${binary} does not exist: build it first (make build)`);
  return binary;
}

/** The per-test directories that the application reads from its environment. */
export interface Profile {
  root: string;
  /** APPDATA: the instance directory's base. */
  appData: string;
  /** HOME */
  home: string;
  /** XDG_DATA_HOME: the web view's persistent profile lives below it. */
  dataHome: string;
  /** XDG_STATE_HOME: the instance directory's base when APPDATA is unset. */
  stateHome: string;
  /**
   * XDG_RUNTIME_DIR (mode 0700): the single-instance guard of the session
   * lives here, so every profile is a session of its own and launches of
   * different tests never find each other's instance.
   */
  runtimeDir: string;
}

/** Fresh directories under the temporary directory; removed after the test file (stopAll). */
export function makeProfile(label = 'app'): Profile {
  const root = mkdtempSync(join(tmpdir(), `kestrova-e2e-${label}-`));
  onStopAll(() => rmSync(root, { recursive: true, force: true }));
  const p = {
    root,
    appData: join(root, 'appdata'),
    home: join(root, 'home'),
    dataHome: join(root, 'home', '.local', 'share'),
    stateHome: join(root, 'home', '.local', 'state'),
    runtimeDir: join(root, 'run'),
  };
  for (const dir of [p.appData, p.home, p.dataHome, p.stateHome]) mkdirSync(dir, { recursive: true });
  mkdirSync(p.runtimeDir, { mode: 0o700 });
  return p;
}

export interface LaunchOptions {
  /** Extra environment; a value of undefined removes the variable. */
  env?: Record<string, string | undefined>;
  /** Reuse the directories of an earlier launch (relaunch after close). */
  profile?: Profile;
  binary?: string;
  display?: Display;
  /**
   * Command words put before WebKitWebDriver (launchApp only), which the
   * application inherits: e.g. setpriv dropping root's right to override
   * file permissions, so that a read-only folder is read-only for it too.
   */
  wrapper?: string[];
}

/**
 * The environment a launch gets: the profile's directories, the display,
 * automation on (remove it with KESTROVA_AUTOMATION: undefined in `extra`).
 */
export function appEnv(display: Display, profile: Profile, extra: Record<string, string | undefined> = {}): NodeJS.ProcessEnv {
  const env: NodeJS.ProcessEnv = {
    ...process.env,
    DISPLAY: display.name,
    APPDATA: profile.appData,
    HOME: profile.home,
    XDG_DATA_HOME: profile.dataHome,
    XDG_CACHE_HOME: join(profile.home, '.cache'),
    XDG_CONFIG_HOME: join(profile.home, '.config'),
    XDG_STATE_HOME: profile.stateHome,
    XDG_RUNTIME_DIR: profile.runtimeDir,
    KESTROVA_AUTOMATION: '1',
    // Sanitizer builds: GTK and WebKit keep process-lifetime allocations that
    // the leak checker would report at exit, turning exit code 0 into 1.
    ASAN_OPTIONS: process.env.ASAN_OPTIONS ?? 'detect_leaks=0',
  };
  delete env.WAYLAND_DISPLAY;
  for (const [k, v] of Object.entries(extra)) {
    if (v === undefined) delete env[k];
    else env[k] = v;
  }
  return env;
}

async function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const srv = createServer();
    srv.unref();
    srv.on('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const addr = srv.address();
      srv.close(() => resolve(typeof addr === 'object' && addr ? addr.port : 0));
    });
  });
}

/** True while the process exists and is not a zombie. */
export function isRunning(pid: number): boolean {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2)[0] !== 'Z';
  } catch {
    return false;
  }
}

function childPids(pid: number): number[] {
  const out: number[] = [];
  try {
    for (const task of readdirSync(`/proc/${pid}/task`)) {
      const text = readFileSync(`/proc/${pid}/task/${task}/children`, 'utf8').trim();
      if (text) out.push(...text.split(/\s+/).map(Number));
    }
  } catch {
    // the process is gone
  }
  return out;
}

/** Page-side failure of App.evaluate: the page's rejection value, as text. */
export class PageError extends Error {}

export interface App {
  driver: WebDriverSession;
  display: Display;
  profile: Profile;
  /** The application's process id. */
  pid: number;
  /** Everything the driver and the application wrote to stdout/stderr so far. */
  output(): string;
  /**
   * Runs fn in the page (it may be async) with JSON-serialisable args and
   * returns its JSON-serialisable result; a throw or rejection in the page
   * becomes a PageError carrying the page's error text.
   */
  evaluate<T, A extends unknown[]>(fn: (...args: A) => T | Promise<T>, ...args: A): Promise<T>;
  /** Calls a native command from the page through window.__KESTROVA_SHELL__. */
  invoke(command: string, args?: unknown): Promise<{ ok: true; value: unknown } | { ok: false; error: unknown }>;
  /** The application's managed top-level windows. */
  windows(): ManagedWindow[];
  /** The one main window (waits for it to be mapped). */
  mainWindow(): Promise<ManagedWindow>;
  /** PNG of the page (WebDriver screenshot) written to path. */
  screenshot(path: string): Promise<void>;
  /** PNG of the whole X screen (window frame included) written to path. */
  desktopScreenshot(path: string): void;
  /** Closes the window through the window manager, waits for the process to end, ends the driver. */
  close(): Promise<void>;
  /** Ends everything at once (SIGKILL for the application). */
  kill(): Promise<void>;
}

/**
 * Starts WebKitWebDriver on a free port with the test's environment and a
 * session whose browser is the application; resolves once the page on
 * kestrova://localhost/ has loaded.
 */
export async function launchApp(options: LaunchOptions = {}): Promise<App> {
  const display = options.display ?? (await sharedDisplay());
  const profile = options.profile ?? makeProfile();
  const binary = options.binary ?? appBinary();
  const env = appEnv(display, profile, options.env);
  const port = await freePort();
  let output = '';
  const [driverCmd, ...driverArgs] = [...(options.wrapper ?? []), 'WebKitWebDriver', `--port=${port}`];
  const driverProc = track(spawn(driverCmd!, driverArgs, { env, stdio: ['ignore', 'pipe', 'pipe'] }));
  driverProc.stdout!.on('data', (c: Buffer) => (output += c.toString()));
  driverProc.stderr!.on('data', (c: Buffer) => (output += c.toString()));
  const base = `http://127.0.0.1:${port}`;
  await waitFor('WebKitWebDriver', () => driverReady(base), 15_000);
  let driver: WebDriverSession;
  try {
    driver = await WebDriverSession.create(base, {
      'webkitgtk:browserOptions': { binary, args: [] },
    });
  } catch (e) {
    // The application may have started without the session: it is the
    // driver's child and would outlive it.
    for (const child of childPids(driverProc.pid!)) {
      try {
        process.kill(child, 'SIGKILL');
      } catch {
        // already gone
      }
    }
    driverProc.kill('SIGKILL');
    throw new Error(`cannot start ${binary} under WebKitWebDriver: ${String(e)}\n${output}`);
  }
  await driver.setTimeouts({ script: 30_000 });
  const pid = await waitFor('the application process', () => childPids(driverProc.pid!)[0], 10_000);
  // The application is the driver's child: if the driver is killed it would
  // be left running, so stopAll() kills it by its own id.
  const unregister = onStopAll(() => {
    if (isRunning(pid)) process.kill(pid, 'SIGKILL');
  });
  await waitFor(
    'the page to load',
    async () =>
      (await driver.execute(
        "return (location.origin === 'kestrova://localhost' || location.origin === 'http://127.0.0.1:1420') && document.readyState === 'complete'",
      )) === true,
    20_000,
  );

  const evaluate = async <T, A extends unknown[]>(fn: (...args: A) => T | Promise<T>, ...args: A): Promise<T> => {
    const script = `
      var done = arguments[arguments.length - 1];
      var args = Array.prototype.slice.call(arguments, 0, -1);
      Promise.resolve().then(function () { return (${fn.toString()}).apply(null, args); }).then(
        function (value) { done({ ok: true, value: value === undefined ? null : value }); },
        function (error) { done({ ok: false, error: error instanceof Error ? error.message : error }); });`;
    const r = await driver.executeAsync(script, args);
    if (!r.ok) throw new PageError(typeof r.error === 'string' ? r.error : JSON.stringify(r.error));
    return r.value as T;
  };

  let ended = false;
  const endDriver = async () => {
    if (ended) return;
    ended = true;
    await driver.delete().catch(() => undefined);
    if (isRunning(pid)) process.kill(pid, 'SIGKILL');
    unregister();
    driverProc.kill('SIGTERM');
    await new Promise<void>((r) => (driverProc.exitCode !== null || driverProc.signalCode !== null ? r() : driverProc.once('exit', () => r())));
  };

  const app: App = {
    driver,
    display,
    profile,
    pid,
    output: () => output,
    evaluate,
    invoke: (command, args) =>
      evaluate(
        (c: string, a: unknown) =>
          (window as any).__KESTROVA_SHELL__.invoke(c, a).then(
            (value: unknown) => ({ ok: true, value }),
            (error: unknown) => ({ ok: false, error }),
          ),
        command,
        args === undefined ? null : args,
      ) as Promise<{ ok: true; value: unknown } | { ok: false; error: unknown }>,
    windows: () => windowsOf(display, pid),
    mainWindow: () => waitFor('the main window', () => windowsOf(display, pid)[0], 10_000),
    async screenshot(path) {
      // WebKit's snapshot (WebDriver's screenshot) is answered at the page's
      // next paint, and a window in which nothing moves (idle, or under an
      // overlay) does not paint again by itself: a speck of one pixel at
      // 1-2 % opacity keeps it painting until the picture has been taken.
      await evaluate(() => {
        const w = window as unknown as { __kestrovaRepaint?: boolean };
        if (w.__kestrovaRepaint) return;
        w.__kestrovaRepaint = true;
        const speck = document.createElement('div');
        speck.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;opacity:0.01;pointer-events:none;z-index:2147483647';
        document.body.appendChild(speck);
        let odd = false;
        const step = () => {
          if (!w.__kestrovaRepaint) {
            speck.remove();
            return;
          }
          odd = !odd;
          speck.style.opacity = odd ? '0.02' : '0.01';
          requestAnimationFrame(step);
        };
        requestAnimationFrame(step);
      });
      try {
        writeFileSync(path, await driver.screenshot());
      } finally {
        await evaluate(() => {
          (window as unknown as { __kestrovaRepaint?: boolean }).__kestrovaRepaint = false;
        }).catch(() => undefined);
      }
    },
    desktopScreenshot(path) {
      x(display, 'import', ['-window', 'root', path]);
    },
    async close() {
      if (isRunning(pid)) {
        const win = await app.mainWindow();
        closeWindow(display, win.id);
        await waitFor('the application to end after its window closed', () => !isRunning(pid), 15_000);
      }
      await endDriver();
    },
    async kill() {
      if (isRunning(pid)) process.kill(pid, 'SIGKILL');
      await endDriver();
    },
  };
  return app;
}

export interface AppProcess {
  child: ChildProcess;
  pid: number;
  display: Display;
  profile: Profile;
  stdout(): string;
  stderr(): string;
  /** Resolves with the exit code (or the signal's name) once the process has ended. */
  exited: Promise<number | string>;
  windows(): ManagedWindow[];
  mainWindow(): Promise<ManagedWindow>;
  kill(): Promise<void>;
}

/**
 * Starts the application as a plain child process (no WebDriver): for exit
 * codes, standard-error messages and several instances side by side.
 * KESTROVA_AUTOMATION is not set unless given in env.
 */
export async function spawnApp(options: LaunchOptions = {}): Promise<AppProcess> {
  const display = options.display ?? (await sharedDisplay());
  const profile = options.profile ?? makeProfile();
  const env = appEnv(display, profile, { KESTROVA_AUTOMATION: undefined, ...options.env });
  const child = track(spawn(options.binary ?? appBinary(), [], { env, cwd: profile.root, stdio: ['ignore', 'pipe', 'pipe'] }));
  let out = '';
  let err = '';
  child.stdout!.on('data', (c: Buffer) => (out += c.toString()));
  child.stderr!.on('data', (c: Buffer) => (err += c.toString()));
  const exited = new Promise<number | string>((resolve) =>
    child.on('exit', (code, signal) => resolve(code ?? signal ?? 'unknown')),
  );
  const proc: AppProcess = {
    child,
    pid: child.pid!,
    display,
    profile,
    stdout: () => out,
    stderr: () => err,
    exited,
    windows: () => windowsOf(display, child.pid!),
    mainWindow: () => waitFor('the main window', () => windowsOf(display, child.pid!)[0], 15_000),
    async kill() {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
      await exited;
    },
  };
  return proc;
}

export { sleep, waitFor };
