// Writes the window section of bench/RESULTS.md from the JSON figures of the
// start-up, processor-time, memory and 4K-capture benchmarks
// (build/bench/*.json), and the earlier figures kept in bench/window/*.json.
// Every figure comes from a measurement; every verdict is computed here.
//   node bench/window/report.mjs build/bench > build/bench/window.md
import { existsSync, readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const dir = process.argv[2] ?? 'build/bench';
const here = dirname(fileURLToPath(import.meta.url));
const readFrom = (base, name) => {
  const file = join(base, `${name}.json`);
  return existsSync(file) ? JSON.parse(readFileSync(file, 'utf8')) : null;
};
const read = (name) => readFrom(dir, name);
const f0 = (x) => x.toFixed(0);
const f1 = (x) => x.toFixed(1);
const f2 = (x) => x.toFixed(2);
const verdict = (ok) => (ok ? 'met' : '**not met**');
const median = (v) => {
  const s = [...v].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};
const START_GOAL = 1.3;
const MEMORY_GOAL = 1.3;
const GROWTH_GOAL = 0.05;
const BLOCK_GOAL_MS = 50;

const out = [];
const para = (...lines) => out.push(...lines, '');

out.push('## Window: start-up, processor time, memory, 4K captures', '');
para(
  'The real executable against a bare GTK 3 + WebKitGTK window built by the benchmarks (`native/bench/bare_window.cpp`: the',
  "tracker's window size and the tracker's rendering policy (`native/src/shell/rendering_gtk.h`: hardware acceleration never,",
  "so no accelerated compositing), otherwise WebKit's defaults; a tiny page with a heading, two fields and a button), on the",
  'same private Xvfb display in the same run. Runs alternate between the two, and every figure is a median.',
);

const startup = read('startup');
if (startup) {
  out.push('### Start-up (`e2e/bench/startup.bench.ts`)', '');
  para(
    'From exec to a frame, read by `native/bench/first_frame.cpp` (XShm every 2 ms, on a display without a window manager).',
    '"Mapped": the first frame that differs from the empty screen. "Ready": the first frame that already shows the settled',
    'window (nothing changes for 2 s after it): for the tracker on a signed-out profile the sign-in form taking input, for the',
    'bare window its form. "Signed in": a returning user (signed in once through the form, the credential protected by a',
    `private Secret Service) to "Ready to Track" with the projects and the day's entries. ${startup.runs} rounds after one warm-up`,
    'each (signed out, bare, signed in); a ratio is the median of the pairwise ratios.',
  );
  out.push('| what | tracker | bare window | tracker / bare | goal |', '|---|---|---|---|---|');
  const m = startup.mapped.tracker;
  const r = startup.ready.tracker;
  const s = startup.signedIn;
  out.push(`| start to window mapped | ${f0(m.ms)} ms | ${f0(startup.mapped.bare.ms)} ms | ${f2(m.ratio)} | <= ${START_GOAL}: ${verdict(m.ratio <= START_GOAL)} |`);
  out.push(`| start to the sign-in form ready for input | ${f0(r.ms)} ms | ${f0(startup.ready.bare.ms)} ms | ${f2(r.ratio)} | <= ${START_GOAL}: ${verdict(r.ratio <= START_GOAL)} |`);
  out.push(`| start to "Ready to Track", signed in | ${f0(s.ms)} ms | ${f0(startup.ready.bare.ms)} ms (its form) | ${f2(s.ratio)} | none (its own figure) |`);
  out.push('');
}

const cpu = read('cpu');
if (cpu) {
  out.push('### Processor time (`e2e/bench/cpu.bench.ts`)', '');
  para(
    'Share of one core used by the whole process tree (the application and its WebKit processes) over',
    `${cpu.seconds} s while nothing changes but the clock, median of ${cpu.rounds} rounds. The tracker's window has the focus, so its`,
    'animations run (a window being looked at); it is driven through WebKitWebDriver, which is not in the measured tree.',
    "The sign-in form's e-mail field has the keyboard focus; signed out is measured after GTK's 10 s pause without input, after",
    "which its caret stops blinking. The bare window with its field focused blinks for as long as it is open. The tracker always",
    'renders without accelerated compositing; the rows differ in the environment both windows run in.',
  );
  out.push(
    '| environment | bare window | bare window, field focused | signed out | idle | tracking | goal (signed out, idle <= 1 %; tracking <= 3 %) |',
    '|---|---|---|---|---|---|---|',
  );
  for (const [setting, m] of Object.entries(cpu.medians)) {
    const missed = [m['signed out'] > 1 && 'signed out', m.idle > 1 && 'idle', m.tracking > 3 && 'tracking'].filter(Boolean);
    const goals = missed.length === 0 ? 'met' : `**not met**: ${missed.join(', ')}`;
    const name = setting === 'default' ? 'as started' : '`WEBKIT_DISABLE_COMPOSITING_MODE=1`';
    const caret = m['bare, field focused'] === undefined ? '-' : `${f2(m['bare, field focused'])} %`;
    out.push(`| ${name} | ${f2(m.bare)} % | ${caret} | ${f2(m['signed out'])} % | ${f2(m.idle)} % | ${f2(m.tracking)} % | ${goals} |`);
  }
  out.push('');
}

const memory = read('memory');
if (memory) {
  out.push('### Memory (`e2e/bench/memory.bench.ts`)', '');
  const last = memory.samples.at(-1).captures;
  para(
    'PSS (each shared page counted in proportion) of the whole process tree, from `/proc/PID/smaps_rollup`: the tracker signed',
    `in and idle, then tracking, after every 25 of ${last} captures with the "Snapshot" button on a photo-like 1920x1080 desktop (each`,
    'shown in the preview and uploaded; the next press once the service holds the upload), read right after the capture, garbage',
    'not yet collected included. The bare window runs beside the tracker on the same display and is read at the same moment',
    "(PSS moves with whatever else shares the libraries' pages, on this shared machine by tens of MB), so each ratio is of one",
    'moment. Growth: anonymous memory (the heaps, not shared) of the tree around capture 300 against around capture 100.',
  );
  out.push('| sample | tracker | bare window | tracker / bare | goal |', '|---|---|---|---|---|');
  const row = (label, mb, bare) => {
    const r = mb / bare;
    out.push(`| ${label} | ${f1(mb)} MB | ${f1(bare)} MB | ${f2(r)} | <= ${MEMORY_GOAL}: ${verdict(r <= MEMORY_GOAL)} |`);
    return r;
  };
  row('signed in, idle', memory.idleMb, memory.idleBareMb ?? memory.bareMb);
  let worst = 0;
  for (const s of memory.samples) worst = Math.max(worst, row(`tracking, ${s.captures} captures`, s.pssMb, s.bareMb ?? memory.bareMb));
  out.push(`| tracking, largest ratio of any sample | | | ${f2(worst)} | <= ${MEMORY_GOAL}: ${verdict(worst <= MEMORY_GOAL)} |`);
  if (memory.growth100to300 !== null) {
    const at = (n) => memory.anonAround?.[n] ?? memory.samples.find((s) => s.captures === n).anonMb;
    out.push(
      `| anonymous memory, capture 100 -> 300 (each the median of it and its two neighbouring samples) | ${f1(at(100))} -> ${f1(at(300))} MB: ${memory.growth100to300 >= 0 ? '+' : ''}${f1(memory.growth100to300 * 100)} % | | | <= 5 %: ${verdict(memory.growth100to300 <= GROWTH_GOAL)} |`,
    );
  }
  out.push('');
  const mb = (b) => `${f1(b / 1048576)} MB`;
  const procs = (o) => Object.entries(o).map(([k, v]) => `${k} ${mb(v)}`).join(', ');
  para(
    `By process, idle: ${procs(memory.byProcess.idle)}; after the last capture: ${procs(memory.byProcess.end)}` +
      (memory.byProcess.bare ? `; the bare window then: ${procs(memory.byProcess.bare)}.` : '.'),
  );
}

const capture4k = read('capture4k');
if (capture4k) {
  out.push('### 4K captures: blocking of the page (`e2e/bench/capture4k.bench.ts`)', '');
  para(
    'The real tracker on a 3840x2160 Xvfb, signed in and tracking, at the display scales 1 and 2 (HiDPI: the page\'s device pixel',
    `ratio 2). A probe in the page (a ${capture4k.probeMs} ms interval; lag = how late a callback ran) runs while the "Snapshot" button is`,
    'pressed; a capture\'s figure is the longest lag from the press until the service holds its upload and the preview shows it',
    '(the capture itself runs in the application\'s process, not on the page\'s thread). "Sent": the upload answered; "queued": the',
    `upload dropped by the service, the capture stored in the offline queue. ${capture4k.captures} captures each after one warm-up; photo-like`,
    'desktop (a JPEG of about a megabyte) and noise (the worst case, about 3.6 MB of base64 per capture).',
  );
  out.push('| desktop, scale | upload | longest block, median | longest block, worst capture | goal (no block over 50 ms) |', '|---|---|---|---|---|');
  for (const [what, r] of Object.entries(capture4k.result)) {
    for (const kind of ['sent', 'queued']) {
      const v = r[kind];
      const worst = Math.max(...v);
      out.push(`| ${what} (device pixel ratio ${r.dpr}) | ${kind} | ${f0(median(v))} ms | ${f0(worst)} ms | ${verdict(worst <= BLOCK_GOAL_MS)} |`);
    }
  }
  out.push('');
}

// The same benchmarks at the build before the start-up and memory work,
// kept as they were measured (bench/window/before/*.json).
const beforeDir = join(here, 'before');
const beforeStartup = readFrom(beforeDir, 'startup');
const beforeMemory = readFrom(beforeDir, 'memory');
const beforeBlocks = readFrom(beforeDir, 'capture4k');
if (beforeStartup || beforeMemory || beforeBlocks) {
  out.push('### Before the start-up, memory and 4K work (the same benchmarks, same yardstick)', '');
  para(
    'Measured by these benchmarks on the build they were written for, before the changes that the tables above measure',
    `(start-up: ${beforeStartup?.runs ?? '-'} rounds). Kept as measured in \`bench/window/before/\`.` +
      (beforeMemory && beforeMemory.idleBareMb === undefined
        ? ' Its memory ratios had the bare window read on its own, before and after the tracker, not beside it at the same' +
          ' moments, so they are not comparable with the ratios now (the anonymous memory is).'
        : ''),
  );
  out.push('| what | before | now |', '|---|---|---|');
  const ratio = (x) => (x === undefined ? '-' : f2(x));
  if (beforeStartup && startup) {
    out.push(`| start to the sign-in form ready, tracker / bare | ${f0(beforeStartup.ready.tracker.ms)} / ${f0(beforeStartup.ready.bare.ms)} ms = ${ratio(beforeStartup.ready.tracker.ratio)} | ${f0(startup.ready.tracker.ms)} / ${f0(startup.ready.bare.ms)} ms = ${ratio(startup.ready.tracker.ratio)} |`);
    out.push(`| start to window mapped, tracker / bare | ${ratio(beforeStartup.mapped.tracker.ratio)} | ${ratio(startup.mapped.tracker.ratio)} |`);
    out.push(`| start to "Ready to Track", signed in | ${f0(beforeStartup.signedIn.ms)} ms (${ratio(beforeStartup.signedIn.ratio)} x bare) | ${f0(startup.signedIn.ms)} ms (${ratio(startup.signedIn.ratio)} x bare) |`);
  }
  if (beforeMemory && memory) {
    const worst = (m) => Math.max(...m.samples.map((x) => x.pssMb / (x.bareMb ?? m.bareMb)));
    const idle = (m) => m.idleBareMb ?? m.bareMb;
    out.push(`| memory, idle, tracker / bare | ${f1(beforeMemory.idleMb)} / ${f1(idle(beforeMemory))} MB = ${f2(beforeMemory.idleMb / idle(beforeMemory))} | ${f1(memory.idleMb)} / ${f1(idle(memory))} MB = ${f2(memory.idleMb / idle(memory))} |`);
    const anon = (m) => `${f1(m.samples.find((x) => x.captures === 300)?.anonMb ?? NaN)} MB`;
    out.push(`| anonymous memory at capture 300 | ${anon(beforeMemory)} | ${anon(memory)} |`);
    out.push(`| memory, tracking, largest sample / bare | ${f2(worst(beforeMemory))} | ${f2(worst(memory))} |`);
    const g = (m) => (m.growth100to300 === null ? '-' : `${f1(m.growth100to300 * 100)} %`);
    out.push(`| anonymous memory growth, capture 100 -> 300 | ${g(beforeMemory)} | ${g(memory)} |`);
  }
  if (beforeBlocks && capture4k) {
    for (const [what, r] of Object.entries(capture4k.result)) {
      const b = beforeBlocks.result[what];
      if (!b) continue;
      for (const kind of ['sent', 'queued']) {
        out.push(`| 4K ${what}, ${kind}: longest block, median / worst capture | ${f0(median(b[kind]))} / ${f0(Math.max(...b[kind]))} ms | ${f0(median(r[kind]))} / ${f0(Math.max(...r[kind]))} ms |`);
      }
    }
  }
  out.push('');
}
const earlier = readFrom(here, 'earlier-yardstick');
if (earlier) {
  out.push(`### Against the earlier yardstick (${earlier.when})`, '');
  para(earlier.what);
  out.push('| what | tracker | bare window | tracker / bare |', '|---|---|---|---|');
  for (const r of earlier.rows) out.push(`| ${r.what} | ${r.tracker} | ${r.bare} | ${r.ratio} |`);
  out.push('');
}
console.log(out.join('\n'));
