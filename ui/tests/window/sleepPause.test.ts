// Reading the native sleep watch's events and the line shown after a wake.
import { describe, expect, it } from 'vitest';
import { pauseText, readSleepEvent } from '../../src/window/sleepPause';

describe('system_sleep payloads', () => {
  it.each([
    ['a coming sleep', { sleeping: true }, { sleeping: true }],
    ['a wake', { sleeping: false, slept_seconds: 3480 }, { sleeping: false, sleptSeconds: 3480 }],
    // A wake is a wake even when its length is unreadable.
    ['a wake without its length', { sleeping: false }, { sleeping: false, sleptSeconds: 0 }],
    ['a wake with a length that is not a number', { sleeping: false, slept_seconds: '60' }, { sleeping: false, sleptSeconds: 0 }],
    ['a negative length', { sleeping: false, slept_seconds: -5 }, { sleeping: false, sleptSeconds: 0 }],
    ['a fractional length', { sleeping: false, slept_seconds: 61.9 }, { sleeping: false, sleptSeconds: 61 }],
    // Not events of the watch.
    ['null', null, null],
    ['a text', 'sleeping', null],
    ['no flag', { slept_seconds: 60 }, null],
    ['a flag that is not a boolean', { sleeping: 'true' }, null],
  ])('%s', (_name, payload, expected) => {
    expect(readSleepEvent(payload)).toEqual(expected);
  });
});

describe('the paused line', () => {
  it.each([
    ['lunch', [12, 3], [13, 1], 'Paused while the computer slept (12:03–13:01)'],
    ['a night, across midnight', [23, 45], [7, 5], 'Paused while the computer slept (23:45–07:05)'],
    ['within one minute', [9, 0], [9, 0], 'Paused while the computer slept (09:00–09:00)'],
  ])('%s', (_name, from, to, text) => {
    // Local times, as the window shows them.
    const fromMs = new Date(2026, 11, 22, from[0], from[1], 30).getTime();
    const toMs = new Date(2026, 11, 23, to[0], to[1], 59).getTime();
    expect(pauseText({ fromMs, toMs })).toBe(text);
  });
});
