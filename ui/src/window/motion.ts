// The window's animations (the pulsing dots, the status ring, the turning
// sync arrows) run only while a person can be looking at them: the window
// has the focus, the page is visible, the system does not ask for reduced
// motion, and no overlay lies over the window (every frame beneath a
// backdrop blur costs the whole blurred backdrop). Otherwise the page draws
// nothing between two real changes, so a tracker left open all day behind
// other windows costs no processor time for its decoration.
//
// The animations are stepped here, five frames a second, rather than by CSS
// animations: WebKit advances a CSS animation at the display's full rate
// even when its timing function only changes the picture a few times a
// second, and each of those frames costs a style pass. A stepped mark is an
// element with one of the classes below; its resting look (fully visible
// dot, hidden ring, upright arrows) comes from the stylesheet, and each step
// writes only its own inline opacity / transform.
//
// While motion is allowed the root element carries `data-motion`.

export const MOTION_ATTRIBUTE = 'data-motion';
const REDUCED_MOTION = '(prefers-reduced-motion: reduce)';

/** One step every 200 ms: 5 frames a second. */
export const MOTION_STEP_MS = 200;

type Look = { opacity?: string; transform?: string };

/** The look of each kind of mark at step `n` (a step counter that only grows). */
export const MOTION_KINDS: Record<string, (n: number) => Look> = {
  // 2 s: from fully visible to half and back. A slow fade reads the same
  // with each level held for two steps, and every change of a dot's opacity
  // is a repaint of the dot and whatever lies beneath it, so the pulse
  // changes only 2.5 times a second (1, 0.75, 0.5 held 0.8 s, 0.75).
  'motion-pulse': (n) => {
    const phase = Math.floor(n / 2) % 5;
    const depth = phase <= 2 ? phase / 2 : (5 - phase) / 2;
    return { opacity: String(1 - 0.5 * depth) };
  },
  // 1.6 s: the ring spreads from the dot to 2.6 times its size and fades, in 8 steps.
  'status-ring': (n) => {
    const t = (n % 8) / 7;
    return { opacity: (0.7 * (1 - t)).toFixed(2), transform: `scale(${(1 + 1.6 * t).toFixed(2)})` };
  },
  // 1.6 s a turn, 45 degrees a step.
  'motion-spin': (n) => ({ transform: `rotate(${(n % 8) * 45}deg)` }),
};

const SELECTOR = Object.keys(MOTION_KINDS)
  .map((k) => `.${k}`)
  .join(',');

/** What the stepper needs from its environment (replaceable in tests). */
export interface MotionTimers {
  setInterval(fn: () => void, ms: number): unknown;
  clearInterval(handle: unknown): void;
}

const systemTimers: MotionTimers = {
  setInterval: (fn, ms) => globalThis.setInterval(fn, ms),
  clearInterval: (h) => globalThis.clearInterval(h as ReturnType<typeof setInterval>),
};

function kindOf(el: Element): string | undefined {
  for (const k in MOTION_KINDS) if (el.classList.contains(k)) return k;
  return undefined;
}

function apply(el: HTMLElement | SVGElement, look: Look): void {
  const style = el.style;
  const opacity = look.opacity ?? '';
  const transform = look.transform ?? '';
  if (style.opacity !== opacity) style.opacity = opacity;
  if (style.transform !== transform) style.transform = transform;
}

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

  // The focus is taken from the events themselves: inside a blur handler
  // some engines still report document.hasFocus() as true.
  let focused = doc.hasFocus();
  let handle: unknown = null;
  let n = 0;

  const rest = () => {
    for (const el of doc.querySelectorAll<HTMLElement | SVGElement>(SELECTOR)) apply(el, {});
  };
  const step = () => {
    n += 1;
    if (doc.querySelector('.overlay-dark')) return rest();
    for (const el of doc.querySelectorAll<HTMLElement | SVGElement>(SELECTOR)) {
      const kind = kindOf(el);
      if (kind) apply(el, MOTION_KINDS[kind]!(n));
    }
  };
  const update = () => {
    const allowed = focused && doc.visibilityState === 'visible' && !(query?.matches ?? false);
    root.toggleAttribute(MOTION_ATTRIBUTE, allowed);
    if (allowed && handle === null) {
      handle = timers.setInterval(step, MOTION_STEP_MS);
    } else if (!allowed && handle !== null) {
      timers.clearInterval(handle);
      handle = null;
      rest();
    }
  };
  const onFocus = () => {
    focused = true;
    update();
  };
  const onBlur = () => {
    focused = false;
    update();
  };

  win.addEventListener('focus', onFocus);
  win.addEventListener('blur', onBlur);
  doc.addEventListener('visibilitychange', update);
  query?.addEventListener('change', update);
  update();

  return () => {
    win.removeEventListener('focus', onFocus);
    win.removeEventListener('blur', onBlur);
    doc.removeEventListener('visibilitychange', update);
    query?.removeEventListener('change', update);
    if (handle !== null) timers.clearInterval(handle);
    handle = null;
    rest();
    root.removeAttribute(MOTION_ATTRIBUTE);
  };
}
