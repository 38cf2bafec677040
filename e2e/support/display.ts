// A private X display for the tests of one test file: Xvfb with openbox as
// window manager, started on first use and stopped after the file (stopAll).

import { spawn, spawnSync, type ChildProcess } from 'node:child_process';

export interface Display {
  /** Value for DISPLAY, e.g. ":12". */
  name: string;
  stop(): void;
}

// Every process the harness starts, so that stopAll() (run after each test
// file by vitest.setup.ts) and the worker's exit leave nothing behind.
const children = new Set<ChildProcess>();
const cleanups = new Set<() => void>();

export function track(child: ChildProcess): ChildProcess {
  children.add(child);
  child.on('exit', () => children.delete(child));
  return child;
}

/** Registers fn to run in stopAll(); returns a function that unregisters it. */
export function onStopAll(fn: () => void): () => void {
  cleanups.add(fn);
  return () => cleanups.delete(fn);
}

/** Kills every application, driver and display that this process started. */
export function stopAll(): void {
  // Processes first, so that no application still writes into a profile
  // directory that a cleanup removes.
  for (const child of [...children]) child.kill('SIGKILL');
  // Last registered first: an application's kill runs before its profile's removal.
  for (const fn of [...cleanups].reverse()) {
    try {
      fn();
    } catch {
      // already gone
    }
  }
  cleanups.clear();
  shared = null;
}
process.on('exit', stopAll);

export const sleep = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));

/** The least time a single check of waitFor gets to answer. */
const CHECK_ANSWER_MS = 5_000;

/**
 * Polls `check` until it returns a value other than undefined, null or false,
 * or throws after timeoutMs. Null counts as "not yet" because the page helpers
 * answer null for an element that is not in the page (textOf).
 */
export async function waitFor<T>(what: string, check: () => T | undefined | null | false | Promise<T | undefined | null | false>, timeoutMs = 20_000, stepMs = 100): Promise<T> {
  const end = Date.now() + timeoutMs;
  let last: unknown;
  const unanswered = Symbol('unanswered');
  for (;;) {
    // A check that never settles (a page script or a request left hanging)
    // ends the wait, named, instead of holding it until the test's own
    // timeout. A check begun near the deadline still has a few seconds to
    // answer, as it had before.
    let timer: NodeJS.Timeout | undefined;
    const deadline = new Promise<typeof unanswered>((r) => (timer = setTimeout(() => r(unanswered), Math.max(CHECK_ANSWER_MS, end - Date.now()))));
    let v: Awaited<ReturnType<typeof check>> | typeof unanswered | undefined;
    try {
      v = await Promise.race([Promise.resolve().then(check), deadline]);
    } catch (e) {
      last = e;
    } finally {
      clearTimeout(timer);
    }
    if (v === unanswered) throw new Error(`timed out waiting for ${what}: the last check did not answer`);
    if (v !== undefined && v !== null && v !== false) return v as T;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}${last ? `: ${String(last)}` : ''}`);
    await sleep(stepMs);
  }
}

let shared: Promise<Display> | null = null;

/**
 * A fresh Xvfb of `size`. With `windowManager: false` there is no openbox:
 * a window then lies at the top-left corner and nothing manages it (the
 * start-up benchmark reads its first frames there).
 */
export async function startDisplay(size = '1920x1080', options: { windowManager?: boolean } = {}): Promise<Display> {
  const xvfb = track(
    spawn('Xvfb', ['-displayfd', '3', '-screen', '0', `${size}x24`, '-nolisten', 'tcp', '-noreset'], {
      stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
    }),
  );
  const num = await new Promise<string>((resolve, reject) => {
    let text = '';
    const timer = setTimeout(() => reject(new Error('Xvfb did not report a display')), 15_000);
    (xvfb.stdio[3] as NodeJS.ReadableStream).on('data', (chunk: Buffer) => {
      text += chunk.toString();
      if (text.includes('\n')) {
        clearTimeout(timer);
        resolve(text.trim());
      }
    });
    xvfb.on('exit', (code) => reject(new Error(`Xvfb exited with ${code}`)));
  });
  const name = `:${num}`;
  const env = { ...process.env, DISPLAY: name };
  const wm = options.windowManager === false ? null : track(spawn('openbox', [], { env, stdio: 'ignore' }));
  if (wm) {
    await waitFor('openbox', () => {
      const r = spawnSync('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'], { env, encoding: 'utf8' });
      return r.stdout.includes('window id');
    });
  }
  return {
    name,
    stop() {
      wm?.kill('SIGTERM');
      xvfb.kill('SIGTERM');
    },
  };
}


/** The display shared by the tests of this file. */
export function sharedDisplay(): Promise<Display> {
  shared ??= startDisplay();
  return shared;
}

/** Runs an X client tool on `display` and returns its standard output. */
export function x(display: Display, cmd: string, args: string[]): string {
  const r = spawnSync(cmd, args, { env: { ...process.env, DISPLAY: display.name }, encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`${cmd} ${args.join(' ')}: ${r.stderr || `exit ${r.status}`}`);
  return r.stdout;
}
