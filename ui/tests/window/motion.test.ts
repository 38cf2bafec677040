// The stepped looks of the animated marks and the stepper that draws them.
// Every picture costs the web view a few milliseconds, so what is tested is
// how many pictures the marks ask for: the stepper writes a mark's inline
// style only when its look changes, wakes only for such a change, and draws
// a step due about now together with the clock's second.
import { afterEach, describe, expect, it } from 'vitest';
import { MOTION_KINDS, MOTION_STEP_MS, addMark, gateMotion, holdMotion, motionBeat, type MotionTimers } from '../../src/window/motion';

const look = (kind: string, n: number) => JSON.stringify(MOTION_KINDS[kind]!(n));
const changesPerSecond = (kind: string) => {
  const steps = Array.from({ length: 81 }, (_, i) => i); // 20 s
  const changes = steps.slice(1).filter((n) => look(kind, n) !== look(kind, n - 1)).length;
  return changes / ((80 * MOTION_STEP_MS) / 1000);
};

describe('the looks', () => {
  it('change at most twice a second, each held for at least half a second', () => {
    for (const kind of ['motion-pulse', 'status-ring']) {
      expect(changesPerSecond(kind), kind).toBeGreaterThan(0);
      expect(changesPerSecond(kind), kind).toBeLessThanOrEqual(2);
      for (let n = 0; n < 40; n += 2) expect(look(kind, n + 1), `${kind} at ${n}`).toBe(look(kind, n));
    }
  });

  it('pulse from fully visible to half and back every 4 s, a level a second', () => {
    const period = 4000 / MOTION_STEP_MS;
    const pulse = (n: number) => MOTION_KINDS['motion-pulse']!(n).opacity;
    const second = 1000 / MOTION_STEP_MS;
    expect(Array.from({ length: 4 }, (_, s) => pulse(s * second))).toEqual(['1', '0.75', '0.5', '0.75']);
    for (let n = 0; n < period; n++) expect(pulse(n)).toBe(pulse(n - (n % second)));
    for (let n = 0; n < 40; n++) expect(pulse(n + period)).toBe(pulse(n));
  });

  it('spread the ring outwards while it fades, then leave it hidden for the rest of its 2 s', () => {
    const ring = Array.from({ length: 8 }, (_, n) => MOTION_KINDS['status-ring']!(n));
    const shown = ring.filter((l) => l.transform);
    const scales = shown.map((l) => Number(/scale\(([\d.]+)\)/.exec(l.transform!)![1]));
    const opacities = shown.map((l) => Number(l.opacity));
    expect(scales).toEqual([...scales].sort((a, b) => a - b));
    expect(opacities).toEqual([...opacities].sort((a, b) => b - a));
    expect(Math.max(...scales)).toBeGreaterThan(2);
    expect(ring.slice(6)).toEqual([{}, {}]);
  });
});

// A page small enough to show the stepper's decisions: a window whose focus
// and visibility the test sets, and marks that record their inline looks.
class FakeTimers implements MotionTimers {
  time = 0;
  wakeUps = 0;
  private pending: { at: number; fn: () => void; id: number }[] = [];
  private ids = 0;
  setTimeout(fn: () => void, ms: number) {
    const id = ++this.ids;
    this.pending.push({ at: this.time + ms, fn, id });
    return id;
  }
  clearTimeout(handle: unknown) {
    this.pending = this.pending.filter((p) => p.id !== handle);
  }
  now() {
    return this.time;
  }
  /** Moves the clock on to `until`, running each timeout at its moment. */
  advance(ms: number) {
    const until = this.time + ms;
    for (;;) {
      this.pending.sort((a, b) => a.at - b.at);
      const next = this.pending[0];
      if (!next || next.at > until) break;
      this.pending.shift();
      this.time = next.at;
      this.wakeUps += 1;
      next.fn();
    }
    this.time = until;
  }
  get waiting() {
    return this.pending.length;
  }
}

function fakePage() {
  const win = new EventTarget() as EventTarget & { document: unknown; matchMedia: unknown };
  const attributes = new Set<string>();
  const doc = Object.assign(new EventTarget(), {
    focused: true,
    visibilityState: 'visible',
    hasFocus() {
      return this.focused;
    },
    documentElement: {
      toggleAttribute: (name: string, on: boolean) => (on ? attributes.add(name) : attributes.delete(name)),
      removeAttribute: (name: string) => attributes.delete(name),
    },
  });
  win.document = doc;
  win.matchMedia = () => ({ matches: false, addEventListener() {}, removeEventListener() {} });
  return { win: win as unknown as Window, doc, attributes };
}

function fakeMark() {
  const written: string[] = [];
  const style = {
    _opacity: '',
    _transform: '',
    get opacity() {
      return this._opacity;
    },
    set opacity(v: string) {
      this._opacity = v;
      written.push(`opacity ${v}`);
    },
    get transform() {
      return this._transform;
    },
    set transform(v: string) {
      this._transform = v;
      written.push(`transform ${v}`);
    },
  };
  return { el: { style } as unknown as HTMLElement, style, written };
}

describe('the stepper', () => {
  const cleanups: (() => void)[] = [];
  afterEach(() => {
    while (cleanups.length) cleanups.pop()!();
  });
  const start = () => {
    const timers = new FakeTimers();
    const page = fakePage();
    cleanups.push(gateMotion(page.win, timers));
    return { timers, ...page };
  };
  const mark = (kind: string) => {
    const m = fakeMark();
    cleanups.push(addMark(m.el, kind));
    return m;
  };

  it('wakes only for a step that changes a look: once a second for a pulse, never without marks', () => {
    const { timers } = start();
    timers.advance(10_000);
    expect(timers.wakeUps).toBe(0);
    expect(timers.waiting).toBe(0);

    const dot = mark('motion-pulse');
    timers.advance(10_000);
    expect(timers.wakeUps).toBe(10);
    // Each wake-up wrote a new opacity, and only that.
    expect(dot.written.length).toBe(11);
  });

  it('draws the pulse and the ring in the same wake-ups', () => {
    const { timers } = start();
    mark('status-ring');
    timers.advance(10_000);
    expect(timers.wakeUps).toBe(20);
    mark('motion-pulse');
    timers.advance(10_000);
    expect(timers.wakeUps).toBe(40);
  });

  it('draws a step due within half a step together with the clock, and keeps meeting the clock afterwards', () => {
    const { timers } = start();
    const ring = mark('status-ring');
    timers.advance(900);
    expect(ring.style.transform).toBe('scale(1.9)');
    // The clock's second comes 100 ms before the ring's next step: the step is drawn with it.
    motionBeat();
    expect(ring.style.transform).toBe('scale(2.4)');
    timers.advance(400);
    expect(ring.style.transform).toBe('scale(2.4)');
    timers.advance(100); // the grid moved with the beat: the next step is 500 ms after it
    expect(ring.style.transform).toBe('');
    // From here on every second of the clock finds its step already drawn.
    const wakeUps = timers.wakeUps;
    for (let second = 0; second < 10; second++) {
      timers.advance(second === 0 ? 500 : 1000);
      const written = ring.written.length;
      motionBeat();
      expect(ring.written.length).toBe(written);
    }
    expect(timers.wakeUps - wakeUps).toBe(19);
  });

  it('leaves a beat alone when the next step is more than half a step away', () => {
    const { timers } = start();
    const ring = mark('status-ring');
    timers.advance(100);
    motionBeat();
    expect(ring.style.transform).toBe('scale(1.4)');
    timers.advance(400);
    expect(ring.style.transform).toBe('scale(1.9)');
  });

  it('stops with the focus, under an overlay and with a hidden page, leaving the marks at rest', () => {
    const { timers, win, doc, attributes } = start();
    const dot = mark('motion-pulse');
    const ring = mark('status-ring');
    timers.advance(600);
    expect(attributes.has('data-motion')).toBe(true);

    const atRest = (why: string) => {
      expect(attributes.has('data-motion'), why).toBe(false);
      expect(timers.waiting, why).toBe(0);
      expect([dot.style.opacity, ring.style.opacity, ring.style.transform], why).toEqual(['', '', '']);
    };
    doc.focused = false;
    win.dispatchEvent(new Event('blur'));
    atRest('blur');
    doc.focused = true;
    win.dispatchEvent(new Event('focus'));
    expect(timers.waiting).toBe(1);

    const release = holdMotion();
    atRest('overlay');
    const second = holdMotion();
    release();
    atRest('a second overlay still open');
    second();
    expect(attributes.has('data-motion')).toBe(true);

    doc.visibilityState = 'hidden';
    doc.dispatchEvent(new Event('visibilitychange'));
    atRest('hidden');
  });

  it('draws a mark that comes while motion runs at once, and rests one that goes', () => {
    const { timers } = start();
    mark('motion-pulse');
    timers.advance(1100); // step 4
    const ring = fakeMark();
    const remove = addMark(ring.el, 'status-ring');
    expect(ring.style.transform).toBe('scale(2.4)');
    remove();
    expect(ring.style.transform).toBe('');
    expect(() => addMark(fakeMark().el, 'motion-wobble')).toThrow(/unknown motion kind/);
  });
});
