// The window's animations (the pulsing dots, the status ring, the turning
// sync arrows) run only while a person can be looking at them: the window
// has the focus, the page is visible, and the system does not ask for
// reduced motion. The root element then carries `data-motion`; the
// stylesheet animates only under it (and never beneath an overlay, whose
// backdrop blur would be recomputed for every frame). Without it the page
// draws nothing between two real changes, so a tracker left open all day
// behind other windows costs no processor time for its decoration.

export const MOTION_ATTRIBUTE = 'data-motion';
const REDUCED_MOTION = '(prefers-reduced-motion: reduce)';


/**
 * Keeps `data-motion` on the root element in step with the focus, the
 * page's visibility and the reduced-motion preference. Returns the function
 * that stops watching (the attribute is then removed).
 */
export function gateMotion(win: Window = window): () => void {
  const doc = win.document;
  const root = doc.documentElement;
  const query = win.matchMedia?.(REDUCED_MOTION) ?? null;

  // The focus is taken from the events themselves: inside a blur handler
  // some engines still report document.hasFocus() as true.
  let focused = doc.hasFocus();
  const update = () =>
    root.toggleAttribute(
      MOTION_ATTRIBUTE,
      focused && doc.visibilityState === 'visible' && !(query?.matches ?? false),
    );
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
    root.removeAttribute(MOTION_ATTRIBUTE);
  };
}
