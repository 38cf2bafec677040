// Small stand-ins shared by the service-layer tests: a store backend that can
// refuse writes like a full quota, controllable timers and network, and a
// console capture.
import { vi } from 'vitest';
import { MemoryBackend, type StoredValue, type Timers, type NetworkIndication } from '../../src/service';

/** MemoryBackend whose writes of chosen keys fail with a QuotaExceededError. */
export class RefusingBackend extends MemoryBackend {
  refuse = new Set<string>();
  puts: string[] = [];
  async put(key: string, value: StoredValue) {
    this.puts.push(key);
    if (this.refuse.has(key)) {
      const err = new Error('The quota has been exceeded.');
      err.name = 'QuotaExceededError';
      throw err;
    }
    await super.put(key, value);
  }
}

/** Timers moved by hand: advance(ms) runs every timer that is due. */
export class ManualTimers implements Timers {
  private now = 0;
  private next = 1;
  private readonly pending = new Map<number, { at: number; fn: () => void }>();
  setTimeout(fn: () => void, ms: number): unknown {
    const id = this.next++;
    this.pending.set(id, { at: this.now + ms, fn });
    return id;
  }
  clearTimeout(handle: unknown): void {
    this.pending.delete(handle as number);
  }
  get count(): number {
    return this.pending.size;
  }
  advance(ms: number): void {
    this.now += ms;
    for (const [id, t] of [...this.pending].sort((a, b) => a[1].at - b[1].at)) {
      if (t.at <= this.now) {
        this.pending.delete(id);
        t.fn();
      }
    }
  }
}

export class FakeNetwork implements NetworkIndication {
  online = true;
  private handlers = new Set<() => void>();
  isOnline() {
    return this.online;
  }
  onOnline(handler: () => void) {
    this.handlers.add(handler);
    return () => this.handlers.delete(handler);
  }
}

/** Captures console.log/warn/error as "level: text" lines (errors by their message). */
export function captureConsole() {
  const lines: string[] = [];
  const fmt = (args: unknown[]) => args.map((a) => (a instanceof Error ? a.message : String(a))).join(' ');
  const spies = (['log', 'warn', 'error'] as const).map((level) =>
    vi.spyOn(console, level).mockImplementation((...args: unknown[]) => {
      lines.push(level + ': ' + fmt(args));
    }),
  );
  return {
    lines,
    restore: () => spies.forEach((s) => s.mockRestore()),
  };
}

/** Waits for every pending promise callback (not timers). */
export const settle = () => new Promise<void>((r) => setImmediate(r));
