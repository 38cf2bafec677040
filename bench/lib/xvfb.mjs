// A private Xvfb display for a benchmark, without a window manager, so that
// each program's window lies at the top-left corner where first_frame reads.
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export async function startXvfb(size = '1920x1080') {
  const dir = mkdtempSync(join(tmpdir(), 'kestrova-bench-x-'));
  const fdFile = join(dir, 'display');
  const { openSync } = await import('node:fs');
  const fd = openSync(fdFile, 'w');
  const proc = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', `${size}x24`, '-nolisten', 'tcp', '-noreset'], {
    stdio: ['ignore', 'ignore', 'ignore', fd],
  });
  for (let i = 0; i < 200; i++) {
    const text = readFileSync(fdFile, 'utf8').trim();
    if (text) {
      return {
        name: `:${text}`,
        stop() {
          proc.kill();
          rmSync(dir, { recursive: true, force: true });
        },
      };
    }
    await new Promise((r) => setTimeout(r, 50));
  }
  proc.kill();
  throw new Error('Xvfb did not start');
}
