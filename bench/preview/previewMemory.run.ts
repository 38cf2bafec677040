// Memory of the running application over many captures: the real tracker
// on a 1920 × 1080 Xvfb screen filled with noise (every capture a JPEG of a
// few megabytes, the worst case for what the page holds), signed in to a
// private substitute service and tracking. Each capture is the "Snapshot"
// button, waited for until its preview is on screen and its upload has
// been logged as sent. After given counts of captures (and 3 s of rest) the
// proportional set size (PSS, from /proc/PID/smaps_rollup) of the
// application and every process below it (the web, network and other
// WebKit processes) is summed; the largest sum seen after any capture is
// the peak.
//
// KESTROVA_APP_BINARY picks the program (so two builds can be compared);
// KESTROVA_BENCH_LABEL names the run; KESTROVA_BENCH_CAPTURES the last count.
// Run: cd e2e && npx vitest run --config vitest.preview-bench.config.ts previewMemory
// Writes bench/preview/results-LABEL.json.

import { spawn, spawnSync } from 'node:child_process';
import { readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { DEMO, REPO, appBinary, driveWindow, launchApp, makeProfile, sleep, startDisplay, startService, waitFor, type App } from '../../e2e/support';
import { track } from '../../e2e/support/display';

declare const it: (name: string, fn: () => Promise<void>, timeout?: number) => void;

const LAST = Number(process.env.KESTROVA_BENCH_CAPTURES ?? 300);
const LABEL = process.env.KESTROVA_BENCH_LABEL ?? 'current';
const CHECKPOINTS = [0, 5, 10, 15, 30, 60, 100, 150, 200, 250, 300, 500, 1000].filter((n) => n <= LAST);

/** The process and all its descendants, from /proc. */
function tree(root: number): number[] {
  const children = new Map<number, number[]>();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      children.set(ppid, [...(children.get(ppid) ?? []), Number(name)]);
    } catch {
      // gone meanwhile
    }
  }
  const out: number[] = [];
  const walk = (pid: number) => {
    out.push(pid);
    for (const c of children.get(pid) ?? []) walk(c);
  };
  walk(root);
  return out;
}

function pssKb(pid: number): number {
  try {
    const m = /^Pss:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'));
    return m ? Number(m[1]) : 0;
  } catch {
    return 0;
  }
}

function comm(pid: number): string {
  try {
    return readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  } catch {
    return '?';
  }
}

function measure(root: number): { totalMb: number; byProcess: Record<string, number> } {
  const byProcess: Record<string, number> = {};
  let total = 0;
  for (const pid of tree(root)) {
    const kb = pssKb(pid);
    total += kb;
    const name = comm(pid);
    byProcess[name] = Math.round(((byProcess[name] ?? 0) + kb / 1024) * 10) / 10;
  }
  return { totalMb: Math.round((total / 1024) * 10) / 10, byProcess };
}

it('measures the application over many captures', async () => {
  const display = await startDisplay('1920x1080');
  const noise = join(makeProfile('bench-noise').root, 'noise.png');
  spawnSync('convert', ['-size', '1920x1080', 'xc:', '+noise', 'Random', noise]);
  track(spawn('display', ['-window', 'root', noise], { env: { ...process.env, DISPLAY: display.name }, stdio: 'ignore' }));
  await sleep(2_000);

  const service = await startService();
  const app: App = await launchApp({ profile: makeProfile('bench'), display });
  const { click, exists, textOf, waitForText, useService, signIn } = driveWindow(() => app);
  await useService(service.apiBase);
  await signIn(DEMO.accepted.email);
  await waitFor('a selected project', async () => (await textOf('picker-line1')) !== 'Select a Project...', 30_000);
  await click('start-stop');
  await waitForText('status-label', 'Active Work Session');
  // Uploads counted from the page's log line (its console goes to the
  // output): asking the service for what it received would copy every
  // multi-megabyte image at each poll.
  const uploads = async () => app.output().split('[Native Tracker] Real screenshot logged for ').length - 1;
  // The forced first capture.
  await waitFor('the first capture', async () => (await uploads()) >= 1 && (await exists('preview')), 30_000);
  await sleep(3_000);

  const points: { captures: number; totalMb: number; byProcess: Record<string, number> }[] = [];
  let peak = 0;
  let lastClick = 0;
  // Written at every checkpoint, so that a run cut short keeps its figures.
  const writeResults = () =>
    writeFileSync(
      join(REPO, 'bench', 'preview', `results-${LABEL}.json`),
      JSON.stringify({ label: LABEL, binary: appBinary(), date: new Date().toISOString(), screen: '1920x1080 noise', peakMb: peak, points }, null, 2) + '\n',
    );
  for (let n = 0; n <= LAST; n++) {
    if (n > 0) {
      const before = await uploads();
      const started = Date.now();
      const src = await app.evaluate(() => document.querySelector('[data-testid="preview"] img')?.getAttribute('src') ?? '');
      await app.evaluate(() => (document.querySelector('[data-testid="snapshot"]') as HTMLButtonElement).click());
      await waitFor(
        'the preview and the upload',
        async () =>
          (await uploads()) > before &&
          (await app.evaluate((s: string) => document.querySelector('[data-testid="preview"] img')?.getAttribute('src') !== s, src)),
        30_000,
        20,
      );
      lastClick = Date.now() - started;
      peak = Math.max(peak, measure(app.pid).totalMb);
    }
    if (CHECKPOINTS.includes(n)) {
      await sleep(3_000);
      const m = measure(app.pid);
      peak = Math.max(peak, m.totalMb);
      points.push({ captures: n, ...m });
      writeResults();
      console.log(`[bench] ${LABEL}: ${n} captures: ${m.totalMb} MB (peak ${peak} MB, last capture ${lastClick} ms)`, m.byProcess);
    }
  }
  await app.close();
  await service.stop();
}, 3_600_000);
