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
    const total = dayTotal(entries as { durationSeconds?: number }[], running);
    expect(total.hoursText).toBe(hours);
    expect(total.percent).toBe(percent);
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
