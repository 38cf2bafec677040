// take_screenshot as the page sees it: the real application on a 1920x1080
// Xvfb with a photo-like desktop, the page calling the command through the
// shell's bridge and timing each call until its result is in the page,
// without and with blur. Next to it, on the same screen and in alternation
// (a batch of the page's calls, then a batch of the yardstick's), the
// yardstick built by the benchmark (native/bench/capture_reference.cpp:
// MIT-SHM with its segment kept, TurboJPEG from the BGRX buffer, base64;
// OpenCV's blur when blurred) and our take_screenshot called natively in
// the same loop (the bridge's share is the difference), and that once more
// pinned to one processor (taskset: every thread of ours on one core), for
// the single-thread figure beside the yardstick's one-thread tjCompress2.
//
// The page's clock is coarse (WebKit rounds performance.now() to the
// millisecond), so each batch of calls is timed as a whole: every figure is
// the median over the rounds of a batch's mean time per call.
//
// Writes markdown rows to $KESTROVA_BENCH_OUT (scripts/bench); prints them too.
import { spawnSync } from 'node:child_process';
import { appendFileSync, existsSync } from 'node:fs';
import { cpus } from 'node:os';
import { join } from 'node:path';
import { it } from 'vitest';
import { launchApp, REPO, startDisplay, x } from '../support';

const REFERENCE = process.env.KESTROVA_CAPTURE_REFERENCE ?? join(REPO, 'build/bench/bench/capture_reference');
const ROUNDS = Number(process.env.KESTROVA_BENCH_ROUNDS ?? 8);
const PER_BATCH = 5;

const mean = (v: number[]) => v.reduce((a, b) => a + b, 0) / v.length;
const median = (v: number[]) => {
  const s = [...v].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)]!;
};

// The processor the one-core runs are pinned to: the last one.
const ONE_CORE = String(cpus().length - 1);

function nativeBatch(display: string, args: string[], oneCore = false): number {
  const command = oneCore ? ['taskset', '-c', ONE_CORE, REFERENCE] : [REFERENCE];
  const r = spawnSync(command[0]!, [...command.slice(1), ...args, '--count', String(PER_BATCH)], {
    env: { ...process.env, DISPLAY: display },
    encoding: 'utf8',
  });
  if (r.status !== 0) throw new Error(`capture_reference ${args.join(' ')}: ${r.stderr}`);
  return mean(r.stdout.trim().split('\n').map(Number));
}

it('take_screenshot from the page against the yardstick', async () => {
  if (!existsSync(REFERENCE)) throw new Error(`build ${REFERENCE} first (scripts/bench)`);
  const display = await startDisplay('1920x1080');
  // Busy, photo-like content: JPEG time depends on what it encodes.
  const background = join(REPO, 'build/bench/capture-desktop.png');
  x(display, 'convert', ['-seed', '7', '-size', '1920x1080', 'plasma:fractal', '-blur', '0x1', background]);
  spawnSync('display', ['-window', 'root', background], { env: { ...process.env, DISPLAY: display.name } });
  const app = await launchApp({ display });
  await app.mainWindow();

  const rows: string[] = [];
  for (const blur of [false, true]) {
    const page: number[] = [];
    const reference: number[] = [];
    const ours: number[] = [];
    const oursOneCore: number[] = [];
    // Warm-up: the first call connects and makes the segment.
    await app.evaluate(async (b) => (window as any).__KESTROVA_SHELL__.invoke('take_screenshot', { shouldBlur: b }), blur);
    for (let round = 0; round < ROUNDS; round++) {
      page.push(
        await app.evaluate(
          async (b, n) => {
            const shell = (window as any).__KESTROVA_SHELL__;
            const start = performance.now();
            for (let i = 0; i < n; i++) {
              const shot = await shell.invoke('take_screenshot', { shouldBlur: b });
              if (!String(shot.base64_image).startsWith('data:image/jpeg;base64,')) throw new Error('no image');
            }
            return (performance.now() - start) / n;
          },
          blur,
          PER_BATCH,
        ),
      );
      reference.push(nativeBatch(display.name, blur ? ['--blur'] : []));
      ours.push(nativeBatch(display.name, blur ? ['--ours', '--blur'] : ['--ours']));
      oursOneCore.push(nativeBatch(display.name, blur ? ['--ours', '--blur'] : ['--ours'], true));
    }
    const p = median(page);
    const r = median(reference);
    const o = median(ours);
    const o1 = median(oursOneCore);
    const goal = blur ? 1.0 : 1.1;
    const threads = cpus().length;
    rows.push(
      `| ${blur ? 'with blur' : 'without blur'} | ours ${threads}, yardstick ${blur ? `${threads} for OpenCV's blur, ` : ''}1 for tjCompress2 ` +
        `| ${p.toFixed(2)} ms | ${r.toFixed(2)} ms | **${(p / r).toFixed(3)}** (goal <= ${goal.toFixed(1)}: ${p / r <= goal ? 'met' : '**not met**'}) ` +
        `| ${o.toFixed(2)} ms (${(o / r).toFixed(3)}) | ${o1.toFixed(2)} ms (${(o1 / r).toFixed(3)}) | ${(p - o).toFixed(2)} ms |`,
    );
  }
  const out = rows.join('\n') + '\n';
  console.log(out);
  if (process.env.KESTROVA_BENCH_OUT) appendFileSync(process.env.KESTROVA_BENCH_OUT, out);
  await app.close();
});
