// Memory of the tracker's whole process tree (PSS: each shared page counted
// in proportion) next to the bare window (native/bench/bare_window.cpp,
// rendering as the tracker does), which runs beside it on the same display
// and is read at the same moments (PSS moves with whatever else shares the
// libraries' pages, on a shared machine by tens of megabytes, so each
// sample's ratio is taken between two readings of the same moment):
// signed in and idle, then while tracking after every 25 of 300 captures
// taken with the "Snapshot" button, each shown in the preview and uploaded
// (the next one is taken once the service holds the upload). The desktop is
// photo-like, so every capture is a JPEG of realistic size. Each sample is
// read right after its capture, garbage not yet collected included; the
// growth of anonymous memory (the heaps) from around capture 100 to around
// capture 300 (each the median of that sample and its two neighbours) says
// whether anything is kept per capture. Absolute figures differ a lot from
// one machine to the next; the ratio to the bare window is the figure, and
// anonymous memory (not shared, so not moved by other processes) the growth.
import { spawnSync } from 'node:child_process';
import { join } from 'node:path';
import { it } from 'vitest';
import { DEMO, REPO, driveWindow, sharedDisplay, startService, waitFor, x } from '../support';
import { anonymousBytes, pssBytes, pssByProcess } from './procTree';
import { median, signedInTracker, startBare, writeResult } from './window';

const CAPTURES = Number(process.env.KESTROVA_BENCH_CAPTURES ?? 300);
const STEP = 25;
const MB = 1024 * 1024;
const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

/** PSS of a process tree sampled a few times over a second and a half: the median, in MB. */
async function settledPss(pid: number): Promise<number> {
  const samples: number[] = [];
  for (let i = 0; i < 4; i++) {
    samples.push(pssBytes(pid) / MB);
    await sleep(500);
  }
  return median(samples);
}

it('measures the memory of the window over captures', async () => {
  const display = await sharedDisplay();
  const background = join(REPO, 'build/bench/memory-desktop.png');
  x(display, 'convert', ['-seed', '7', '-size', '1920x1080', 'plasma:fractal', '-blur', '0x1', background]);
  spawnSync('display', ['-window', 'root', background], { env: { ...process.env, DISPLAY: display.name } });
  const service = await startService();
  try {
    const bare = await startBare(display);
    const app = await signedInTracker(service, DEMO.accepted.email);
    const { click, waitForText } = driveWindow(() => app);
    await sleep(3000);
    const [idleMb, idleBareMb] = await Promise.all([settledPss(app.pid), settledPss(bare.pid)]);
    const idleByProcess = pssByProcess(app.pid);
    await click('start-stop');
    await waitForText('status-label', 'Active Work Session');
    // Past the forced first capture (1.5 s after the start).
    await sleep(3000);

    const uploads = async (since: number) =>
      ((await service.control.received(since)) as { seq: number; method: string; path: string }[]).filter(
        (r) => r.method === 'POST' && r.path.startsWith('/api/v1/screenshots'),
      );
    let seq = ((await service.control.received()) as { seq: number }[]).at(-1)?.seq ?? 0;
    const samples: { captures: number; pssMb: number; anonMb: number; bareMb: number }[] = [];
    const sample = (captures: number) => {
      const s = { captures, pssMb: pssBytes(app.pid) / MB, anonMb: anonymousBytes(app.pid) / MB, bareMb: pssBytes(bare.pid) / MB };
      samples.push(s);
      console.log(
        `memory after ${captures} captures: ${s.pssMb.toFixed(1)} MB PSS (bare ${s.bareMb.toFixed(1)} MB, ` +
          `${(s.pssMb / s.bareMb).toFixed(2)}x), ${s.anonMb.toFixed(1)} MB anonymous`,
      );
    };
    sample(0);
    for (let n = 1; n <= CAPTURES; n++) {
      await click('snapshot');
      // The next capture once the service holds this one's upload.
      const got = await waitFor(`upload ${n}`, async () => {
        const list = await uploads(seq);
        return list.length > 0 && list;
      }, 30_000, 20);
      seq = got.at(-1)!.seq;
      if (n % STEP === 0) sample(n);
    }
    const byProcess = pssByProcess(app.pid);
    await click('start-stop');
    await waitForText('status-label', 'Ready to Track');
    await app.close();
    const bareByProcess = pssByProcess(bare.pid);
    await bare.stop();

    const bareMb = median([idleBareMb, ...samples.map((x) => x.bareMb)]);
    // Around capture 100 and around capture 300: the median of the sample and
    // its two neighbours, so one collection that happens to fall just
    // before a sample does not decide the figure.
    const around = (n: number) => median(samples.filter((s) => Math.abs(s.captures - n) <= STEP).map((s) => s.anonMb));
    const growth = CAPTURES >= 300 ? around(300) / around(100) - 1 : null;
    writeResult('memory', {
      bareMb,
      idleMb,
      idleBareMb,
      samples,
      growth100to300: growth,
      anonAround: CAPTURES >= 300 ? { 100: around(100), 300: around(300) } : null,
      byProcess: { idle: idleByProcess, end: byProcess, bare: bareByProcess },
    });
    console.log(`memory bare ${bareMb.toFixed(1)} MB, idle ${idleMb.toFixed(1)} MB, growth 100->300 ${growth === null ? '-' : (growth * 100).toFixed(1)} %`);
  } finally {
    await service.stop();
  }
}, 1_800_000);
