// Writes the window section of bench/RESULTS.md from the JSON figures of
// the start-up, processor-time and memory benchmarks (build/bench/*.json).
//   node bench/window/report.mjs build/bench > build/bench/window.md
import { readFileSync } from 'node:fs';
import { join } from 'node:path';

const dir = process.argv[2] ?? 'build/bench';
const read = (name) => JSON.parse(readFileSync(join(dir, `${name}.json`), 'utf8'));
const f1 = (x) => x.toFixed(1);
const f2 = (x) => x.toFixed(2);
const verdict = (ok) => (ok ? 'met' : '**not met**');

const startup = read('startup');
const cpu = read('cpu');
const memory = read('memory');

const out = [];
out.push('## Window: start-up, processor time, memory');
out.push('');
out.push(
  'The real executable against a bare GTK 3 + WebKitGTK window built by the benchmarks (`native/bench/bare_window.cpp`: the',
  "tracker's size, WebKit's default settings, a tiny page with a heading, two fields and a button), on a private 1920x1080 Xvfb.",
  'The machine is shared and busy: runs alternate between the two, and every figure is a median.',
);
out.push('');
out.push('### Start-up (`bench/window/startup.mjs`)');
out.push('');
out.push(
  `From exec to the first frame that shows the settled window (\`native/bench/first_frame.cpp\` reads the window with XShm every 2 ms;`,
  `for the tracker on a signed-out profile that frame is the sign-in form ready for input). ${startup.runs} alternating pairs after one`,
  'warm-up each; the ratio is the median of the pairwise ratios.',
);
out.push('');
out.push('| tracker | bare window | tracker / bare | goal |');
out.push('|---|---|---|---|');
out.push(`| ${startup.tracker.toFixed(0)} ms | ${startup.bare.toFixed(0)} ms | ${f2(startup.ratio)} | <= 1.3: ${verdict(startup.ratio <= 1.3)} |`);
out.push('');
out.push('### Processor time (`e2e/bench/cpu.bench.ts`)');
out.push('');
out.push(
  "Share of one core used by the whole process tree (the application and its WebKit processes) over",
  `${cpu.seconds} s while nothing changes but the clock, median of ${cpu.rounds} rounds. The tracker's window has the focus, so its`,
  'animations run (a window being looked at); it is driven through WebKitWebDriver, which is not in the measured tree.',
  "The sign-in form's e-mail field has the keyboard focus. Its caret stops blinking, shown, after the desktop's pause without",
  'input (GTK\'s 10 s), and signed out is measured after that pause; the bare window, whose focused field blinks for as long',
  'as it is open, shows what the blinking costs.',
);
out.push('');
out.push('| rendering | bare window | bare window, field focused | signed out | idle | tracking | goal (signed out, idle <= 1 %; tracking <= 3 %) |');
out.push('|---|---|---|---|---|---|---|');
for (const [setting, m] of Object.entries(cpu.medians)) {
  const missed = [
    m['signed out'] > 1 && 'signed out',
    m.idle > 1 && 'idle',
    m.tracking > 3 && 'tracking',
  ].filter(Boolean);
  const goals = missed.length === 0 ? 'met' : `**not met**: ${missed.join(', ')}`;
  const name = setting === 'default' ? "WebKit's default" : '`WEBKIT_DISABLE_COMPOSITING_MODE=1`';
  const caret = m['bare, field focused'] === undefined ? '-' : `${f2(m['bare, field focused'])} %`;
  out.push(`| ${name} | ${f2(m.bare)} % | ${caret} | ${f2(m['signed out'])} % | ${f2(m.idle)} % | ${f2(m.tracking)} % | ${goals} |`);
}
out.push('');
out.push('### Memory (`e2e/bench/memory.bench.ts`)');
out.push('');
out.push(
  'PSS of the whole process tree while tracking, after N captures with the "Snapshot" button (each shown in the preview and',
  'uploaded to the substitute service), next to the bare window measured in the same run.',
);
out.push('');
out.push('| captures | tracker | bare window | tracker / bare | goal |');
out.push('|---|---|---|---|---|');
for (const [n, mb] of Object.entries(memory.trackerMb)) {
  const r = mb / memory.bareMb;
  out.push(`| ${n} | ${f1(mb)} MB | ${f1(memory.bareMb)} MB | ${f2(r)} | <= 1.3: ${verdict(r <= 1.3)} |`);
}
out.push('');
console.log(out.join('\n'));
