// Pure text rules of the tracker window: the timer's time text, the day
// total, and the two initials rules (the header's avatar and the settings
// panel's user card compute their initials differently on purpose).

/** Seconds as hours:minutes:seconds, each at least two digits; hours unbounded. */
export function formatElapsed(totalSeconds: number): string {
  const s = Math.max(0, Math.floor(totalSeconds));
  const hours = Math.floor(s / 3600);
  const minutes = Math.floor((s % 3600) / 60);
  const seconds = s % 60;
  const two = (n: number) => String(n).padStart(2, '0');
  return `${two(hours)}:${two(minutes)}:${two(seconds)}`;
}

/** The day's goal in hours, and in seconds. */
export const DAY_GOAL_HOURS = 8;
export const DAY_GOAL_SECONDS = DAY_GOAL_HOURS * 3600;

export interface DayTotal {
  /** Seconds over every entry plus the running session. */
  seconds: number;
  /** Hours with one decimal, e.g. "10.0". */
  hoursText: string;
  /** Whole percent of the goal, at most 100, halves rounded up. */
  percent: number;
}

/**
 * Today's tracked time: of each entry only the part that falls on the local
 * date of `nowMs` counts (an entry that began yesterday evening counts from
 * midnight; yesterday's entries count nothing), and so does the running
 * session's part of today (it ran for the last `currentElapsedSeconds`). An
 * entry without readable start and end times counts its whole
 * `durationSeconds` (a missing or non-numeric duration counts 0).
 */
export function dayTotal(
  entries: ReadonlyArray<{ durationSeconds?: number | null; startTime?: unknown; endTime?: unknown }>,
  currentElapsedSeconds: number,
  nowMs: number = Date.now(),
): DayTotal {
  const midnight = new Date(nowMs);
  midnight.setHours(0, 0, 0, 0);
  const dayStart = midnight.getTime();
  const next = new Date(dayStart);
  next.setDate(next.getDate() + 1);
  const dayEnd = next.getTime();
  const todayPart = (fromMs: number, toMs: number) => Math.max(0, Math.min(toMs, dayEnd) - Math.max(fromMs, dayStart)) / 1000;

  const running = Number.isFinite(currentElapsedSeconds) ? Math.max(0, currentElapsedSeconds) : 0;
  let seconds = Math.floor(todayPart(nowMs - running * 1000, nowMs));
  for (const entry of entries) {
    const start = typeof entry.startTime === 'string' ? Date.parse(entry.startTime) : NaN;
    const end = typeof entry.endTime === 'string' ? Date.parse(entry.endTime) : NaN;
    if (Number.isFinite(start) && Number.isFinite(end) && end >= start) {
      seconds += todayPart(start, end);
      continue;
    }
    const d = entry.durationSeconds;
    if (typeof d === 'number' && Number.isFinite(d)) seconds += d;
  }
  // Math.round rounds halves towards +infinity, which is "halves up" here.
  const percent = Math.min(100, Math.round((seconds / DAY_GOAL_SECONDS) * 100));
  return { seconds, hoursText: (seconds / 3600).toFixed(1), percent };
}

/** An entry's duration in hours with two decimals, e.g. "1.50". */
export function entryHours(durationSeconds: number | undefined | null): string {
  const d = typeof durationSeconds === 'number' && Number.isFinite(durationSeconds) ? durationSeconds : 0;
  return (d / 3600).toFixed(2);
}

/**
 * The header avatar's initials: parenthesised notes (with the blanks before
 * them) removed, split at runs of blanks; none left gives "U", one word its
 * first two characters, more words the first characters of the first and
 * the last word; always upper case.
 */
export function headerInitials(fullName: string | null | undefined): string {
  if (!fullName) return 'U';
  const parts = fullName
    .replace(/\s*\([^)]*\)/g, '')
    .trim()
    .split(/\s+/)
    .filter((p) => p.length > 0);
  if (parts.length === 0) return 'U';
  if (parts.length === 1) return Array.from(parts[0]).slice(0, 2).join('').toUpperCase();
  const first = Array.from(parts[0])[0];
  const last = Array.from(parts[parts.length - 1])[0];
  return (first + last).toUpperCase();
}

/** Shown in the settings panel for a user without a name or an address. */
export const PLACEHOLDER_NAME = 'Kestrova User';
export const PLACEHOLDER_INITIALS = 'KU';
export const PLACEHOLDER_EMAIL = 'no-email@kestrova.local';

/**
 * The settings panel's initials: the first character of every part of the
 * name split at single spaces (empty parts add nothing), joined as they are,
 * with no case change and no removal of parenthesised notes.
 */
export function panelInitials(fullName: string | null | undefined): string {
  if (!fullName) return PLACEHOLDER_INITIALS;
  return fullName
    .split(' ')
    .map((part) => Array.from(part)[0] ?? '')
    .join('');
}
