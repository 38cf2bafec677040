// What the window benchmarks share: the bare GTK 3 + WebKitGTK window built
// with the benchmarks (native/bench/bare_window.cpp), started on the
// benchmark's display, and the tracker signed in against a substitute
// service. Results go to build/bench/<name>.json, which scripts/bench turns
// into bench/RESULTS.md.
import { spawn, type ChildProcess } from 'node:child_process';
import { existsSync, mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { REPO, driveWindow, launchApp, waitFor, type App, type Display, type RunningService } from '../support';

export const BENCH_BIN = process.env.KESTROVA_BENCH_BIN ?? join(REPO, 'build', 'bench', 'bench');

export function median(values: number[]): number {
  const s = [...values].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m]! : (s[m - 1]! + s[m]!) / 2;
}

export function writeResult(name: string, value: unknown): void {
  const dir = join(REPO, 'build', 'bench');
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, `${name}.json`), JSON.stringify(value, null, 2));
}

export interface BareWindow {
  pid: number;
  stop(): Promise<void>;
}

/** Starts the bare window on `display`; resolves once its page has had a second to settle. */
export async function startBare(display: Display, env: Record<string, string | undefined> = {}, args: string[] = []): Promise<BareWindow> {
  const binary = join(BENCH_BIN, 'bare_window');
  if (!existsSync(binary)) throw new Error(`${binary} is missing: build the benchmarks first (scripts/bench)`);
  const child: ChildProcess = spawn(binary, args, { env: { ...process.env, ...env, DISPLAY: display.name }, stdio: 'ignore' });
  await new Promise((r) => setTimeout(r, 3000));
  return {
    pid: child.pid!,
    stop: () =>
      new Promise<void>((resolve) => {
        if (child.exitCode !== null) return resolve();
        child.once('exit', () => resolve());
        child.kill('SIGTERM');
      }),
  };
}

/** The tracker pointed at `service`, signed in as the demo user who has accepted the terms. */
export async function signedInTracker(service: RunningService, email: string, env: Record<string, string | undefined> = {}): Promise<App> {
  const app = await launchApp({ env });
  const { useService, signIn } = driveWindow(() => app);
  await useService(service.apiBase);
  await signIn(email);
  await waitFor(
    'the projects',
    () => app.evaluate(() => document.querySelector('[data-testid="picker-line1"]')?.textContent !== 'Select a Project...'),
    20_000,
  );
  return app;
}
