// The session tick against a clock moved by hand: each tick aimed at whole
// periods since the start whatever the lateness of the timer that fired it,
// the count caught up after a late tick, and a jumping clock neither
// bursting nor stalling the tick.
import { describe, expect, it } from 'vitest';
import { JUMP_MS, startTicker } from '../../src/window/sessionTicker';

/**
 * Timeouts that fire `lateMs` after they were due, as a busy web view's do.
 * They run on their own steady time (`now`), as real timeouts do; the clock
 * the ticker reads is that time plus `offset`, which a jump changes.
 */
class LateTimers {
  now = 1_000_000;
  offset = 0;
  lateMs = 0;
  private pending: { at: number; fn: () => void; id: number } | null = null;
  private next = 1;
  setTimeout(fn: () => void, ms: number): unknown {
    this.pending = { at: this.now + ms, fn, id: this.next++ };
    return this.pending.id;
  }
  clearTimeout(handle: unknown): void {
    if (this.pending?.id === handle) this.pending = null;
  }
  /** Runs timeouts until `until`, each firing late by lateMs. */
  runUntil(until: number): void {
    while (this.pending && this.pending.at + this.lateMs <= until) {
      const due = this.pending;
      this.pending = null;
      this.now = due.at + this.lateMs;
      due.fn();
    }
    this.now = until;
  }
}

function ticking(timers: LateTimers) {
  const at: number[] = [];
  const stop = startTicker(() => at.push(timers.now), { now: () => timers.now + timers.offset }, timers, 1_000);
  return { at, stop };
}

describe('the session tick', () => {
  it.each([
    ['on time', 0],
    ['each timer 0.7 ms late (a busy web view)', 0.7],
    ['each timer 40 ms late', 40],
  ])('keeps the n-th tick at the n-th second: %s', (_name, lateMs) => {
    const timers = new LateTimers();
    timers.lateMs = lateMs;
    const start = timers.now;
    const { at } = ticking(timers);
    // Eight hours.
    timers.runUntil(start + 8 * 3_600_000 + 500);
    expect(at).toHaveLength(8 * 3_600);
    // The last tick is late by one timer's lateness, not by 28 800 of them.
    expect(at[at.length - 1]! - (start + 8 * 3_600_000)).toBeCloseTo(lateMs, 6);
  });

  it('catches up at once after a late tick', () => {
    const timers = new LateTimers();
    const start = timers.now;
    const { at } = ticking(timers);
    timers.runUntil(start + 2_500);
    expect(at).toHaveLength(2);
    // The page is busy for 3.7 s: the timer due at 3 s runs at 6.2 s.
    timers.lateMs = 3_200;
    timers.runUntil(start + 6_200);
    timers.lateMs = 0;
    timers.runUntil(start + 6_300);
    // Ticks 3 to 6 ran at 6.2 s, the 7th is due at 7 s.
    expect(at).toHaveLength(6);
    timers.runUntil(start + 7_000);
    expect(at).toHaveLength(7);
    expect(at[6]).toBe(start + 7_000);
  });

  it.each([
    ['forward by an hour (a wake, or the clock set ahead)', 3_600_000],
    ['backward by an hour (the clock set back)', -3_600_000],
  ])('counts on from the new time when the clock jumps %s', (_name, jumpMs) => {
    const timers = new LateTimers();
    const start = timers.now;
    const { at } = ticking(timers);
    timers.runUntil(start + 10_000);
    expect(at).toHaveLength(10);
    // The jump happens between two ticks; the pending timeout still fires
    // after its own delay.
    timers.offset += jumpMs;
    timers.runUntil(timers.now + 1_000);
    expect(at).toHaveLength(11);
    // One tick a second from there on: no burst of owed ticks, no stall.
    const after = timers.now;
    timers.runUntil(after + 5_000);
    expect(at).toHaveLength(16);
    expect(at[15]! - at[11]!).toBe(4_000);
    expect(JUMP_MS).toBeLessThan(Math.abs(jumpMs));
  });

  it('never ticks after it was stopped, even from inside a tick', () => {
    const timers = new LateTimers();
    const start = timers.now;
    const at: number[] = [];
    const stop = startTicker(
      () => {
        at.push(timers.now);
        if (at.length === 3) stop();
      },
      { now: () => timers.now + timers.offset },
      timers,
      1_000,
    );
    timers.runUntil(start + 10_000);
    expect(at).toHaveLength(3);
    const other = ticking(timers);
    other.stop();
    timers.runUntil(timers.now + 10_000);
    expect(other.at).toHaveLength(0);
  });
});
