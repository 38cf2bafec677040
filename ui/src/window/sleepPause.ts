// What the window knows about a system sleep: the native sleep watch's
// `system_sleep` events, read defensively, and the line the window shows
// after a wake.
//
//   {"sleeping": true}                        the system is about to sleep
//   {"sleeping": false, "slept_seconds": N}   the system woke after N s

export type SleepEvent = { sleeping: true } | { sleeping: false; sleptSeconds: number };

/** The event's meaning, or null for a payload that is not one. */
export function readSleepEvent(payload: unknown): SleepEvent | null {
  if (typeof payload !== 'object' || payload === null) return null;
  const p = payload as { sleeping?: unknown; slept_seconds?: unknown };
  if (p.sleeping === true) return { sleeping: true };
  if (p.sleeping !== false) return null;
  const n = typeof p.slept_seconds === 'number' && Number.isFinite(p.slept_seconds) ? Math.max(0, Math.floor(p.slept_seconds)) : 0;
  return { sleeping: false, sleptSeconds: n };
}

/** A sleep that ended a session: from when it began to the wake, in ms since the epoch. */
export interface SleepPause {
  fromMs: number;
  toMs: number;
}

/** "12:03" in the machine's local time. */
export function clockText(ms: number): string {
  const d = new Date(ms);
  return `${String(d.getHours()).padStart(2, '0')}:${String(d.getMinutes()).padStart(2, '0')}`;
}

/** "Paused while the computer slept (12:03–13:01)" */
export function pauseText(pause: SleepPause): string {
  return `Paused while the computer slept (${clockText(pause.fromMs)}–${clockText(pause.toMs)})`;
}
