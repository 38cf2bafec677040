// Adds up the results of every test layer: GoogleTest XML reports and Vitest
// JSON reports in the given folder. Prints one line per layer and the closing
// line "N passed, N failed". Exit code 1 when anything failed or a layer that
// was expected left no report.
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';

const [dir, ...expected] = process.argv.slice(2);
let passed = 0;
let failed = 0;
const seen = new Set();
for (const name of readdirSync(dir).sort()) {
  const text = readFileSync(join(dir, name), 'utf8');
  let p = 0;
  let f = 0;
  if (name.endsWith('.xml')) {
    // <testsuites tests="N" failures="N" disabled="N" errors="N" ...>
    const m = /<testsuites[^>]*\btests="(\d+)"[^>]*\bfailures="(\d+)"[^>]*\bdisabled="(\d+)"[^>]*\berrors="(\d+)"/.exec(text);
    const skipped = (text.match(/<skipped/g) || []).length;
    if (!m) { f = 1; } else { f = Number(m[2]) + Number(m[4]); p = Number(m[1]) - Number(m[3]) - f - skipped; }
  } else if (name.endsWith('.json')) {
    try {
      const r = JSON.parse(text);
      p = r.numPassedTests ?? 0;
      f = (r.numFailedTests ?? 0) + (r.success === false && !r.numFailedTests ? 1 : 0);
    } catch { f = 1; }
  } else continue;
  seen.add(name.replace(/\.(xml|json)$/, ''));
  passed += p;
  failed += f;
  console.log(`  ${name}: ${p} passed, ${f} failed`);
}
for (const layer of expected) {
  if (![...seen].some((s) => s === layer || s.startsWith(layer))) {
    console.log(`  ${layer}: no report (the layer did not run)`);
    failed += 1;
  }
}
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed > 0 ? 1 : 0);
