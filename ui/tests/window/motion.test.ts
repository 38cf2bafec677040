// The stepped looks of the animated marks. The stepper writes a mark's
// inline style only when its look changes, so the number of distinct
// consecutive looks is the number of repaints a mark costs.
import { describe, expect, it } from 'vitest';
import { MOTION_KINDS, MOTION_STEP_MS } from '../../src/window/motion';

const pulse = (n: number) => MOTION_KINDS['motion-pulse']!(n).opacity;

describe('the pulsing dot', () => {
  const steps = Array.from({ length: 40 }, (_, i) => i); // 8 s

  it('changes its opacity at most 2.5 times a second', () => {
    const changes = steps.slice(1).filter((n) => pulse(n) !== pulse(n - 1)).length;
    const seconds = ((steps.length - 1) * MOTION_STEP_MS) / 1000;
    expect(changes).toBeGreaterThan(0);
    expect(changes / seconds).toBeLessThanOrEqual(2.5);
  });

  it('fades from fully visible to half and back every 2 s', () => {
    const period = 2000 / MOTION_STEP_MS;
    expect(steps.slice(0, period).map(pulse)).toEqual(['1', '1', '0.75', '0.75', '0.5', '0.5', '0.5', '0.5', '0.75', '0.75']);
    for (const n of steps) expect(pulse(n + period)).toBe(pulse(n));
  });
});
