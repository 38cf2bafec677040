// Text rules of the tracker window. Expected values are worked out by hand
// from the rules (h:m:s by division, hours = seconds / 3600).
import { describe, expect, it } from 'vitest';
import { dayTotal, entryHours, formatElapsed, headerInitials, panelInitials } from '../../src/window/format';

describe('formatElapsed', () => {
  it.each([
    // zero and the two-digit padding of every field
    [0, '00:00:00'],
    [59, '00:00:59'],
    [3725, '01:02:05'],
    // hours are not capped at two digits
    [359_999, '99:59:59'],
    [360_000, '100:00:00'],
    // fractions are dropped, never rounded up
    [61.9, '00:01:01'],
  ])('%s s → %s', (seconds, text) => {
    expect(formatElapsed(seconds)).toBe(text);
  });
});

describe('dayTotal', () => {
  it.each([
    // nothing tracked
    { entries: [], running: 0, hours: '0.0', percent: 0 },
    // exactly ten hours: over the goal, the bar stops at 100
    { entries: [{ durationSeconds: 36_000 }], running: 0, hours: '10.0', percent: 100 },
    // running seconds count; a missing duration counts 0
    { entries: [{ durationSeconds: 3600 }, {}], running: 1800, hours: '1.5', percent: 19 },
    // 4 h of 8 h
    { entries: [{ durationSeconds: 7200 }, { durationSeconds: 7200 }], running: 0, hours: '4.0', percent: 50 },
    // 144 s is 0.5 % of 28 800 s: halves round up
    { entries: [{ durationSeconds: 144 }], running: 0, hours: '0.0', percent: 1 },
  ])('$entries + $running s → $hours h, $percent %', ({ entries, running, hours, percent }) => {
    // At noon, so that the running seconds all fall on today.
    const noon = new Date(2026, 0, 6, 12, 0).getTime();
    const total = dayTotal(entries as { durationSeconds?: number }[], running, noon);
    expect(total.hoursText).toBe(hours);
    expect(total.percent).toBe(percent);
  });

  // Only today counts: local times of 6 January, 00:30 (the zone the tests run in).
  const at = (day: number, h: number, m = 0) => new Date(2026, 0, day, h, m).toISOString();
  const NOW = new Date(2026, 0, 6, 0, 30).getTime();
  it.each([
    // two 3-hour entries yesterday and none today: nothing today (the newest ten were summed whatever their date)
    {
      name: 'yesterday only',
      entries: [
        { startTime: at(5, 9), endTime: at(5, 12), durationSeconds: 10_800 },
        { startTime: at(5, 13), endTime: at(5, 16), durationSeconds: 10_800 },
      ],
      running: 0,
      seconds: 0,
    },
    // an entry across midnight counts from midnight
    { name: 'across midnight', entries: [{ startTime: at(5, 23), endTime: at(6, 0, 20), durationSeconds: 4_800 }], running: 0, seconds: 1_200 },
    // the running session started 45 min ago, at 23:45 yesterday: its 30 min of today
    { name: 'running since yesterday', entries: [], running: 2_700, seconds: 1_800 },
    // an entry without times counts whole (its date is unknown)
    { name: 'no times', entries: [{ durationSeconds: 600 }], running: 0, seconds: 600 },
  ])('today only: $name → $seconds s', ({ entries, running, seconds }) => {
    expect(dayTotal(entries, running, NOW).seconds).toBe(seconds);
  });

  it('shows entry durations with two decimals', () => {
    expect(entryHours(5400)).toBe('1.50');
    expect(entryHours(undefined)).toBe('0.00');
  });
});

describe('initials', () => {
  it.each([
    // header: first and last word, upper case; panel: every word as written
    { name: 'alpha beta', header: 'AB', panel: 'ab' },
    { name: 'Ada Maria Lovelace', header: 'AL', panel: 'AML' },
    // one word: its first two letters in the header
    { name: 'madonna', header: 'MA', panel: 'm' },
    // the header drops parenthesised notes, the panel keeps them
    { name: 'Jan Novak (contractor)', header: 'JN', panel: 'JN(' },
    // runs of blanks: the header splits at runs, the panel's empty parts add nothing
    { name: '  Eva   Ruiz ', header: 'ER', panel: 'ER' },
    // only a note left: no part, "U"
    { name: '(bot)', header: 'U', panel: '(' },
  ])('$name → $header / $panel', ({ name, header, panel }) => {
    expect(headerInitials(name)).toBe(header);
    expect(panelInitials(name)).toBe(panel);
  });

  it.each([undefined, null, ''])('a missing name (%s) gives "U" in the header and the placeholder in the panel', (name) => {
    expect(headerInitials(name)).toBe('U');
    expect(panelInitials(name)).toHaveLength(2);
  });
});
