// The window's animations (the pulsing dots, the status ring, the turning
// sync arrows) run only while a person can be looking at them: the window
// has the focus, the page is visible, the system does not ask for reduced
// motion, and no overlay lies over the window. Otherwise the page draws
// nothing between two real changes, so a tracker left open all day behind
// other windows costs no processor time for its decoration.
//
// The animations are stepped here, on a grid of 250 ms steps, rather than by
// CSS animations: WebKit advances a CSS animation at the display's full rate
// even when its timing function only changes the picture a few times a
// second. Every picture the web view draws costs a few milliseconds however
// small the change, and pictures closer together than about a third of a
// second keep its frame clock running between them, so the marks change at
// most twice a second: each look is held for at least two steps (the
// spinner, shown only while something is under way, turns every step). The stepper wakes
// only for a step that changes some mark's look, and a step due within half
// a step of another change of the window (the session clock's second, see
// `motionBeat`) is drawn together with it, in the same picture; the clock's
// second is four steps, so once met they keep meeting.
//
// A mark is an element registered with `useMotionMark` (or `addMark`) under
// one of the kinds below; its resting look (fully visible dot, hidden ring,
// upright arrows) comes from the stylesheet, and each step writes only its
// own inline opacity / transform.
//
// While motion is allowed the root element carries `data-motion`.
import { useCallback, useRef } from 'react';

export const MOTION_ATTRIBUTE = 'data-motion';
const REDUCED_MOTION = '(prefers-reduced-motion: reduce)';

/** The grid: one step every 250 ms. */
export const MOTION_STEP_MS = 250;

type Look = { opacity?: string; transform?: string };

/** The look of each kind of mark at step `n` (a step counter that only grows). */
export const MOTION_KINDS: Record<string, (n: number) => Look> = {
  // 4 s, a slow breath: fully visible, three quarters, half, three quarters,
  // each for a second (on the clock's seconds while a session runs). The
  // pulse is on screen all day, so it changes only once a second.
  'motion-pulse': (n) => ({ opacity: ['1', '0.75', '0.5', '0.75'][Math.floor(n / 4) % 4] }),
  // 2 s: the ring spreads from the dot to 2.4 times its size while it fades
  // (0.5 s each at 1.4, 1.9 and 2.4 times), then rests hidden for 0.5 s.
  'status-ring': (n) => {
    const phase = Math.floor(n / 2) % 4;
    if (phase === 3) return {};
    return { opacity: ['0.55', '0.35', '0.15'][phase], transform: `scale(${['1.4', '1.9', '2.4'][phase]})` };
  },
  // 2 s a turn, 45 degrees a step.
  'motion-spin': (n) => ({ transform: `rotate(${(n % 8) * 45}deg)` }),
};

/** Every kind repeats within this many steps. */
const LONGEST_CYCLE = 16;

type Mark = HTMLElement | SVGElement;

/** What the stepper needs from its environment (replaceable in tests). */
export interface MotionTimers {
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  now(): number;
}

const systemTimers: MotionTimers = {
  setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
  clearTimeout: (h) => globalThis.clearTimeout(h as ReturnType<typeof setTimeout>),
  now: () => performance.now(),
};

function apply(el: Mark, look: Look): void {
  const style = el.style;
  const opacity = look.opacity ?? '';
  const transform = look.transform ?? '';
  if (style.opacity !== opacity) style.opacity = opacity;
  if (style.transform !== transform) style.transform = transform;
}

const sameLook = (a: Look, b: Look) => a.opacity === b.opacity && a.transform === b.transform;

/** The marks, the overlays holding motion and the one running stepper. */
const marks = new Map<Mark, string>();
let holds = 0;
let stepper: Stepper | null = null;

class Stepper {
  private allowed = false;
  private n = 0;
  /** Time of step 0 on the grid: step n is due at origin + n * MOTION_STEP_MS. */
  private origin = 0;
  private handle: unknown = null;
  private dueStep = 0;

  constructor(private readonly timers: MotionTimers) {}

  setAllowed(allowed: boolean): void {
    if (allowed === this.allowed) return;
    this.allowed = allowed;
    if (allowed) {
      this.origin = this.timers.now() - this.n * MOTION_STEP_MS;
      this.drawStep();
    } else {
      this.cancel();
      for (const el of marks.keys()) apply(el, {});
    }
  }

  /** A mark came or went: it is drawn at the current step, and the wake-up is planned again. */
  marksChanged(added?: Mark): void {
    if (!this.allowed) return;
    // An idle stepper (nothing was changing) starts its grid again from here.
    if (this.handle === null) this.origin = this.timers.now() - this.n * MOTION_STEP_MS;
    if (added) {
      const kind = marks.get(added);
      if (kind) apply(added, MOTION_KINDS[kind]!(this.n));
    }
    this.plan();
  }

  /** Another change is being drawn now: a step due within half a step is drawn with it. */
  beat(): void {
    if (!this.allowed || this.handle === null) return;
    const now = this.timers.now();
    const dueAt = this.origin + this.dueStep * MOTION_STEP_MS;
    if (dueAt - now > MOTION_STEP_MS / 2) return;
    this.cancel();
    this.n = this.dueStep;
    // The grid moves to this moment, so that later steps and later beats keep meeting.
    this.origin = now - this.n * MOTION_STEP_MS;
    this.drawStep();
  }

  stop(): void {
    this.setAllowed(false);
  }

  private cancel(): void {
    if (this.handle !== null) this.timers.clearTimeout(this.handle);
    this.handle = null;
  }

  private drawStep(): void {
    for (const [el, kind] of marks) apply(el, MOTION_KINDS[kind]!(this.n));
    this.plan();
  }

  /** Sleeps until the first step that changes the look of some mark (none: no wake-up at all). */
  private plan(): void {
    this.cancel();
    const kinds = new Set(marks.values());
    let next = 0;
    for (let k = this.n + 1; k <= this.n + LONGEST_CYCLE && next === 0; k++) {
      for (const kind of kinds) {
        const look = MOTION_KINDS[kind]!;
        if (!sameLook(look(k), look(this.n))) {
          next = k;
          break;
        }
      }
    }
    if (next === 0) return;
    this.dueStep = next;
    const wait = this.origin + next * MOTION_STEP_MS - this.timers.now();
    this.handle = this.timers.setTimeout(() => {
      this.handle = null;
      // A late wake-up (a busy page) draws the step that is due now, not every step it missed.
      const late = Math.floor((this.timers.now() - this.origin) / MOTION_STEP_MS);
      this.n = Math.max(next, late);
      this.drawStep();
    }, Math.max(0, wait));
  }
}

/** Registers `el` as a mark of `kind`; returns the function that removes it (left at rest). */
export function addMark(el: Mark, kind: string): () => void {
  if (!(kind in MOTION_KINDS)) throw new Error(`unknown motion kind: ${kind}`);
  marks.set(el, kind);
  stepper?.marksChanged(el);
  return () => {
    if (marks.get(el) !== kind) return;
    marks.delete(el);
    apply(el, {});
    stepper?.marksChanged();
  };
}

/**
 * A ref callback that makes the element a mark of `kind` while it is in the
 * page. The element also carries `kind` as a class (its resting look).
 */
export function useMotionMark<T extends Mark>(kind: string): (el: T | null) => void {
  const remove = useRef<(() => void) | null>(null);
  return useCallback(
    (el: T | null) => {
      remove.current?.();
      remove.current = el ? addMark(el, kind) : null;
    },
    [kind],
  );
}

/** An overlay lies over the window: motion stops until every hold is released. */
export function holdMotion(): () => void {
  holds += 1;
  update?.();
  let released = false;
  return () => {
    if (released) return;
    released = true;
    holds -= 1;
    update?.();
  };
}

/** Another change of the window is drawn now (the session clock's second): due steps join it. */
export function motionBeat(): void {
  stepper?.beat();
}

let update: (() => void) | null = null;

/**
 * Watches the focus, the page's visibility and the reduced-motion
 * preference, keeps `data-motion` on the root element in step with them and
 * steps the marks while motion is allowed. Returns the function that stops
 * (the marks are left at rest and the attribute removed).
 */
export function gateMotion(win: Window = window, timers: MotionTimers = systemTimers): () => void {
  const doc = win.document;
  const root = doc.documentElement;
  const query = win.matchMedia?.(REDUCED_MOTION) ?? null;
  const own = new Stepper(timers);
  stepper?.stop();
  stepper = own;

  // The focus is taken from the events themselves: inside a blur handler
  // some engines still report document.hasFocus() as true.
  let focused = doc.hasFocus();

  const refresh = () => {
    const allowed = focused && holds === 0 && doc.visibilityState === 'visible' && !(query?.matches ?? false);
    root.toggleAttribute(MOTION_ATTRIBUTE, allowed);
    own.setAllowed(allowed);
  };
  const onFocus = () => {
    focused = true;
    refresh();
  };
  const onBlur = () => {
    focused = false;
    refresh();
  };

  update = refresh;
  win.addEventListener('focus', onFocus);
  win.addEventListener('blur', onBlur);
  doc.addEventListener('visibilitychange', refresh);
  query?.addEventListener('change', refresh);
  refresh();

  return () => {
    win.removeEventListener('focus', onFocus);
    win.removeEventListener('blur', onBlur);
    doc.removeEventListener('visibilitychange', refresh);
    query?.removeEventListener('change', refresh);
    if (update === refresh) update = null;
    own.stop();
    if (stepper === own) stepper = null;
    root.removeAttribute(MOTION_ATTRIBUTE);
  };
}
