// Start-up of the tracker against the bare window (native/bench/bare_window.cpp,
// which renders as the tracker does), both timed by first_frame from exec on
// the same display without a window manager (each window at the top-left
// corner, where first_frame reads it every 2 ms):
//   - mapped: the first frame that differs from the empty screen;
//   - ready: the first frame that already shows the settled window. For the
//     tracker on a signed-out profile that is the sign-in form taking input,
//     for the bare window its own form;
//   - signed in: a returning user's start, to "Ready to Track" with the
//     projects and the day's entries (a profile signed in once through the
//     form, its credential protected by a private Secret Service).
// Runs alternate (signed out, bare, signed in, ...) so drift of a shared
// machine hits all alike; every figure is a median, each ratio the median of
// the pairwise ratios.
import { spawnSync } from 'node:child_process';
import { join } from 'node:path';
import { it } from 'vitest';
import {
  DEMO,
  appEnv,
  appBinary,
  driveWindow,
  launchApp,
  makeProfile,
  startDisplay,
  startSecretService,
  startService,
  waitFor,
  type Display,
  type Profile,
} from '../support';
import { BENCH_BIN, median, writeResult } from './window';

const RUNS = Number(process.env.KESTROVA_BENCH_STARTUP_RUNS ?? 9);

interface Timing {
  mapped: number;
  ready: number;
}

function time(display: Display, profile: Profile, program: string, extra: Record<string, string | undefined>): Timing {
  const env = appEnv(display, profile, { ...extra, KESTROVA_AUTOMATION: undefined });
  const r = spawnSync(join(BENCH_BIN, 'first_frame'), ['--', program], { env, encoding: 'utf8' });
  const mapped = /mapped_ms ([\d.]+)/.exec(r.stdout);
  const ready = /first_frame_ms ([\d.]+)/.exec(r.stdout);
  if (!mapped || !ready) throw new Error(`first_frame ${program}: ${r.stdout}${r.stderr}`);
  return { mapped: Number(mapped[1]), ready: Number(ready[1]) };
}

it('measures the start-up against the bare window', async () => {
  const service = await startService();
  const secrets = await startSecretService();
  try {
    const env = { DBUS_SESSION_BUS_ADDRESS: secrets.address };
    // A returning user: signed in once through the form, then closed.
    const signedIn = makeProfile('startup-in');
    const first = await launchApp({ profile: signedIn, env });
    const window = driveWindow(() => first);
    await window.useService(service.apiBase);
    await window.signIn(DEMO.accepted.email);
    await window.waitForText('status-label', 'Ready to Track');
    await waitFor('the protected credential', async () => {
      const v = (await window.readEntry('auth_token')) as { protected?: unknown } | null;
      return !!v && typeof v.protected === 'string';
    });
    await first.close();

    const display = await startDisplay('1920x1080', { windowManager: false });
    const signedOut = makeProfile('startup-out');
    const bareProfile = makeProfile('startup-bare');
    const tracker = appBinary();
    const bare = join(BENCH_BIN, 'bare_window');
    // Warm-up: each profile's web view storage is created, the files are in the page cache.
    time(display, signedOut, tracker, env);
    time(display, bareProfile, bare, env);
    time(display, signedIn, tracker, env);
    const runs: { out: Timing; bare: Timing; in: Timing }[] = [];
    for (let i = 0; i < RUNS; i++) {
      const run = { out: time(display, signedOut, tracker, env), bare: time(display, bareProfile, bare, env), in: time(display, signedIn, tracker, env) };
      runs.push(run);
      console.log(
        `startup run ${i + 1}: signed out ${run.out.ready.toFixed(0)} ms (mapped ${run.out.mapped.toFixed(0)}), ` +
          `bare ${run.bare.ready.toFixed(0)} ms (mapped ${run.bare.mapped.toFixed(0)}), signed in ${run.in.ready.toFixed(0)} ms`,
      );
    }
    display.stop();

    // The signed-in runs must have shown the main window, not the sign-in form.
    const check = await launchApp({ profile: signedIn, env });
    await driveWindow(() => check).waitForText('status-label', 'Ready to Track');
    if (await driveWindow(() => check).exists('sign-in')) throw new Error('the signed-in profile shows the sign-in form');
    await check.close();

    const figure = (pick: (r: (typeof runs)[number]) => number, base?: (r: (typeof runs)[number]) => number) => ({
      ms: median(runs.map(pick)),
      ...(base ? { ratio: median(runs.map((r) => pick(r) / base(r))) } : {}),
      all: runs.map(pick),
    });
    const result = {
      runs: RUNS,
      mapped: { tracker: figure((r) => r.out.mapped, (r) => r.bare.mapped), bare: figure((r) => r.bare.mapped) },
      ready: { tracker: figure((r) => r.out.ready, (r) => r.bare.ready), bare: figure((r) => r.bare.ready) },
      signedIn: figure((r) => r.in.ready, (r) => r.bare.ready),
    };
    writeResult('startup', result);
    console.log(
      `startup: signed out ${result.ready.tracker.ms.toFixed(0)} ms, bare ${result.ready.bare.ms.toFixed(0)} ms, ` +
        `ratio ${result.ready.tracker.ratio!.toFixed(2)}; signed in ${result.signedIn.ms.toFixed(0)} ms`,
    );
  } finally {
    await secrets.stop();
    await service.stop();
  }
}, 1_800_000);
