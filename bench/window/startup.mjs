// Start-up: the tracker against a bare GTK 3 + WebKitGTK window built by the
// benchmark (native/bench/bare_window.cpp), both timed by first_frame from
// exec to the first frame that shows their settled content (for the tracker
// on a signed-out profile: the sign-in form ready for input). Runs alternate
// (tracker, bare, tracker, ...) so drift of a shared machine hits both alike;
// the figure is the median of the pairwise ratios.
//
//   node bench/window/startup.mjs <tracker> <bench-bin-dir> <runs> <out.json>
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { median } from '../lib/stats.mjs';
import { startXvfb } from '../lib/xvfb.mjs';

const [tracker, binDir, runsText, outFile] = process.argv.slice(2);
const runs = Number(runsText ?? 9);
const display = await startXvfb();
const home = mkdtempSync(join(tmpdir(), 'kestrova-bench-home-'));
// One profile for every run, as on a user's machine; the warm-up run creates it.
const env = {
  ...process.env,
  DISPLAY: display.name,
  HOME: home,
  XDG_DATA_HOME: join(home, 'data'),
  XDG_CACHE_HOME: join(home, 'cache'),
  XDG_CONFIG_HOME: join(home, 'config'),
  XDG_STATE_HOME: join(home, 'state'),
  APPDATA: join(home, 'appdata'),
};
const time = (program) => {
  const out = execFileSync(join(binDir, 'first_frame'), ['--', program], { env, encoding: 'utf8' });
  const m = /first_frame_ms ([\d.]+)/.exec(out);
  if (!m) throw new Error(`first_frame: ${out}`);
  return Number(m[1]);
};
try {
  time(tracker);
  time(join(binDir, 'bare_window'));
  const ours = [];
  const bare = [];
  const ratios = [];
  for (let i = 0; i < runs; i++) {
    const a = time(tracker);
    const b = time(join(binDir, 'bare_window'));
    ours.push(a);
    bare.push(b);
    ratios.push(a / b);
    console.log(`startup run ${i + 1}: tracker ${a.toFixed(0)} ms, bare ${b.toFixed(0)} ms`);
  }
  const result = { runs, tracker: median(ours), bare: median(bare), ratio: median(ratios), trackerAll: ours, bareAll: bare };
  writeFileSync(outFile, JSON.stringify(result, null, 2));
  console.log(`startup: tracker ${result.tracker.toFixed(0)} ms, bare ${result.bare.toFixed(0)} ms, ratio ${result.ratio.toFixed(2)}`);
} finally {
  display.stop();
  rmSync(home, { recursive: true, force: true });
}
