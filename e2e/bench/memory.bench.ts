// Memory of the tracker's whole process tree (PSS: each shared page counted
// in proportion) next to the bare window (native/bench/bare_window.cpp,
// rendering as the tracker does) on the same display in the same run:
// signed in and idle, then while tracking after every 25 of 300 captures
// taken with the "Snapshot" button, each shown in the preview and uploaded
// (the next one is taken once the service holds the upload). The desktop is
// photo-like, so every capture is a JPEG of realistic size. Each sample is
// read right after its capture, garbage not yet collected included; the
// growth of anonymous memory (the heaps) from capture 100 to 300 says
// whether anything is kept per capture. Absolute figures differ a lot from
// one machine to the next; the ratio to the bare window is the figure.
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
    const bareSamples: number[] = [];
    const measureBare = async () => {
      const bare = await startBare(display);
      bareSamples.push(await settledPss(bare.pid));
      await bare.stop();
    };
    await measureBare();

    const app = await signedInTracker(service, DEMO.accepted.email);
    const { click, waitForText } = driveWindow(() => app);
    await sleep(3000);
    const idleMb = await settledPss(app.pid);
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
    const samples: { captures: number; pssMb: number; anonMb: number }[] = [];
    const sample = (captures: number) => {
      const s = { captures, pssMb: pssBytes(app.pid) / MB, anonMb: anonymousBytes(app.pid) / MB };
      samples.push(s);
      console.log(`memory after ${captures} captures: ${s.pssMb.toFixed(1)} MB PSS, ${s.anonMb.toFixed(1)} MB anonymous`);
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
    await measureBare();

    const bareMb = median(bareSamples);
    const at = (n: number) => samples.find((s) => s.captures === n)!;
    const growth = CAPTURES >= 300 ? at(300).anonMb / at(100).anonMb - 1 : null;
    writeResult('memory', {
      bareMb,
      bareSamples,
      idleMb,
      samples,
      growth100to300: growth,
      byProcess: { idle: idleByProcess, end: byProcess },
    });
    console.log(`memory bare ${bareMb.toFixed(1)} MB, idle ${idleMb.toFixed(1)} MB, growth 100->300 ${growth === null ? '-' : (growth * 100).toFixed(1)} %`);
  } finally {
    await service.stop();
  }
}, 1_800_000);
