// The session's 1-second tick as a chain of timeouts aimed at whole seconds
// since the tick began, rather than a repeating interval: the web view
// reschedules an interval from the moment it ran, so its lateness (about
// 0.7 ms a second here) adds up over a working day, and the window's clock,
// which counts ticks, falls behind the native timer. Aiming each tick at
// origin + n seconds keeps the n-th tick at the n-th second.
//
// A tick that comes late (a busy page) is followed at once by the ones it
// owes, so the count catches up. A clock that jumps (the wall clock set by
// hand or by time synchronisation, a wake after a sleep) is not caught up
// tick by tick: when the clock has moved more than JUMP_MS away from where
// the tick expected it, the tick counts on from the current moment.

import type { Clock } from '../service/environment';

export interface TickTimers {
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

/** Beyond this distance from the expected moment the clock has jumped. */
export const JUMP_MS = 5_000;

/**
 * Calls `onTick` every `periodMs` from now on; returns the function that
 * stops it (no call after that).
 */
export function startTicker(onTick: () => void, clock: Clock, timers: TickTimers, periodMs: number): () => void {
  let origin = clock.now();
  let n = 0;
  let handle: unknown = null;
  let stopped = false;
  const schedule = () => {
    n += 1;
    let wait = origin + n * periodMs - clock.now();
    if (wait > periodMs + JUMP_MS || wait < -JUMP_MS) {
      // The clock jumped: count on from here.
      origin = clock.now() - (n - 1) * periodMs;
      wait = periodMs;
    }
    handle = timers.setTimeout(
      () => {
        if (stopped) return;
        onTick();
        if (!stopped) schedule();
      },
      Math.max(0, wait),
    );
  };
  schedule();
  return () => {
    stopped = true;
    if (handle !== null) timers.clearTimeout(handle);
  };
}
