// A new user's first steps, from a fresh clone of this repository, with an
// empty HOME and an environment without any npm setting: the repository's
// own install step builds the substitute service's native module
// (better-sqlite3) against the headers of the node that runs it, with
// nothing downloaded from outside the package registry; `make run` without
// a display says so before it builds anything; and the program answers
// --help and --version without a display, creating nothing.

import { spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { REPO, appBinary } from '../support';

const isCheckout = spawnSync('git', ['-C', REPO, 'rev-parse', '--is-inside-work-tree'], { encoding: 'utf8' }).stdout.trim() === 'true';

let root: string;
let clone: string;
let home: string;

/** Only what a new user's shell has: no npm_config_*, no display, an empty home. */
function bareEnv(): NodeJS.ProcessEnv {
  return { PATH: process.env.PATH ?? '/usr/bin:/bin', HOME: home, LANG: 'C.UTF-8', JOBS: '4' };
}

function run(cmd: string, args: string[], cwd: string, timeoutMs: number): Promise<{ code: number | null; out: string }> {
  return new Promise((resolve) => {
    const child = spawn(cmd, args, { cwd, env: bareEnv(), stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    child.stdout.on('data', (c: Buffer) => (out += c.toString()));
    child.stderr.on('data', (c: Buffer) => (out += c.toString()));
    const timer = setTimeout(() => child.kill('SIGKILL'), timeoutMs);
    child.on('exit', (code) => {
      clearTimeout(timer);
      resolve({ code, out });
    });
  });
}

beforeAll(() => {
  root = mkdtempSync(join(tmpdir(), 'kestrova-first-run-'));
  home = join(root, 'home');
  mkdirSync(home);
  clone = join(root, 'clone');
  if (isCheckout) {
    const r = spawnSync('git', ['clone', '--quiet', REPO, clone], { encoding: 'utf8' });
    if (r.status !== 0) throw new Error(`git clone failed: ${r.stderr}`);
  }
});

afterAll(() => {
  rmSync(root, { recursive: true, force: true });
});

describe.skipIf(!isCheckout)('a fresh clone and an empty home', () => {
  it('make run without a display says so and builds nothing', async () => {
    const r = await run('make', ['--no-print-directory', 'run'], clone, 60_000);
    expect(r.code).not.toBe(0);
    expect(r.out).toContain('make run: no display found; to run the tracker on a virtual display use: xvfb-run -a make run');
    expect(existsSync(join(clone, 'build'))).toBe(false);
    for (const dir of ['ui', 'devservice', 'e2e']) expect(existsSync(join(clone, dir, 'node_modules')), dir).toBe(false);
  });

  it("installs the substitute service's packages, its native module built against the system's node", async () => {
    const r = await run(join(clone, 'scripts', 'install-deps'), ['--npm-only', 'devservice'], clone, 280_000);
    expect(r.code, r.out).toBe(0);
    // The module loads and works in the node that will run the service.
    const check = spawnSync(
      'node',
      ['-e', "const db = new (require('better-sqlite3'))(':memory:'); console.log(db.prepare('select 40 + 2 as n').get().n)"],
      { cwd: join(clone, 'devservice'), env: bareEnv(), encoding: 'utf8' },
    );
    expect(check.stderr).toBe('');
    expect(check.stdout.trim()).toBe('42');
    // Nothing in the home told npm how: no configuration file was there or was written.
    expect(existsSync(join(home, '.npmrc'))).toBe(false);
  }, 300_000);
});

describe('--help and --version', () => {
  it.each([
    ['--version', /^Kestrova 1\.0\.0\n$/],
    ['--help', /^Usage: corvane-desktop-tracker \[--help \| --version\]\n[\s\S]*--version/],
  ])('%s prints its text and exits 0 without a display, creating nothing', (option, text) => {
    // A home of its own: the install above fills the shared one.
    const own = mkdtempSync(join(root, 'home-'));
    const r = spawnSync(appBinary(), ['--some-word', option], { env: { ...bareEnv(), HOME: own }, cwd: own, encoding: 'utf8' });
    expect(r.status).toBe(0);
    expect(r.stdout).toMatch(text);
    expect(r.stderr).toBe('');
    expect(readdirSync(own)).toEqual([]);
  });
});
