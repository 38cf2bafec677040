// The stand-in logind (scripts/fake-logind) for a test: a private bus that
// the application reaches as its system bus (DBUS_SYSTEM_BUS_ADDRESS), with
// org.freedesktop.login1 on it (unless withoutLogind). Its records arrive
// as JSON lines; next(event) waits for the next one of a kind.

import { spawn } from 'node:child_process';
import { join } from 'node:path';
import { REPO } from './app';
import { onStopAll, track } from './display';

export interface LogindRecord {
  event: string;
  /** Milliseconds since the Unix epoch. */
  at?: number;
  [key: string]: unknown;
}

export interface FakeLogind {
  /** The bus address to hand to the application as DBUS_SYSTEM_BUS_ADDRESS. */
  address: string;
  /**
   * "sleep" (PrepareForSleep(true), then wait for the delay inhibitors), "wake", "spoof",
   * "shutdown" (PrepareForShutdown(true), then wait for the delay inhibitors).
   */
  command(line: 'sleep' | 'wake' | 'spoof' | 'shutdown'): void;
  /** The next record of this kind not taken yet; rejects after timeoutMs. */
  next(event: string, timeoutMs?: number): Promise<LogindRecord>;
  /** Every record so far, taken or not. */
  records(): LogindRecord[];
  stop(): void;
}

export async function startFakeLogind(options: { withoutLogind?: boolean } = {}): Promise<FakeLogind> {
  const args = options.withoutLogind ? ['--without-logind'] : [];
  const child = track(spawn(join(REPO, 'scripts', 'fake-logind'), args, { stdio: ['pipe', 'pipe', 'inherit'] }));
  const all: LogindRecord[] = [];
  const untaken: LogindRecord[] = [];
  const waiters = new Set<() => void>();
  let buffer = '';
  child.stdout!.on('data', (chunk: Buffer) => {
    buffer += chunk.toString();
    let newline: number;
    while ((newline = buffer.indexOf('\n')) >= 0) {
      const record = JSON.parse(buffer.slice(0, newline)) as LogindRecord;
      buffer = buffer.slice(newline + 1);
      all.push(record);
      untaken.push(record);
      for (const w of [...waiters]) w();
    }
  });

  const next = (event: string, timeoutMs = 20_000) =>
    new Promise<LogindRecord>((resolve, reject) => {
      const look = () => {
        const i = untaken.findIndex((r) => r.event === event);
        if (i < 0) return false;
        const [found] = untaken.splice(i, 1);
        waiters.delete(look);
        clearTimeout(timer);
        resolve(found!);
        return true;
      };
      const timer = setTimeout(() => {
        waiters.delete(look);
        reject(new Error(`fake-logind: no "${event}" record within ${timeoutMs} ms; records: ${JSON.stringify(all)}`));
      }, timeoutMs);
      if (!look()) waiters.add(look);
    });

  const stop = () => {
    child.stdin!.end();
  };
  onStopAll(stop);
  const ready = await next('ready', 15_000);
  return {
    address: String(ready.address),
    command: (line) => child.stdin!.write(line + '\n'),
    next,
    records: () => [...all],
    stop,
  };
}
