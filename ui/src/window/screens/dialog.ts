// Modal behaviour of the window's overlays (sign-in form, settings panel,
// terms prompt): while an overlay is active, keyboard focus stays inside it
// (Tab and Shift+Tab wrap around), Escape calls its `onEscape`, and when it
// goes away focus returns to the element that had it before it opened (the
// button that opened it), if that element is still in the page.
//
// Overlays can lie on top of each other; only the topmost one traps focus
// and answers Escape. The overlay element itself carries role="dialog",
// aria-modal and its label; this hook only moves focus.
import { useLayoutEffect, useRef, type RefObject } from 'react';
import { holdMotion } from '../motion';

const FOCUSABLE = [
  'a[href]',
  'button:not([disabled])',
  'input:not([disabled]):not([type="hidden"])',
  'select:not([disabled])',
  'textarea:not([disabled])',
  '[tabindex]:not([tabindex="-1"])',
].join(',');

/** The overlays open now, the last one on top. */
const stack: HTMLElement[] = [];

function focusables(root: HTMLElement): HTMLElement[] {
  return Array.from(root.querySelectorAll<HTMLElement>(FOCUSABLE)).filter(
    (el) => el.getClientRects().length > 0 && !el.closest('[inert]'),
  );
}

export interface DialogOptions {
  /** Whether the overlay is shown now (for overlays that stay mounted while closed). */
  active?: boolean;
  /** Called on Escape while this overlay is the topmost one; without it Escape does nothing. */
  onEscape?: () => void;
  /** The element to focus first (by default the first focusable element inside). */
  initialFocus?: RefObject<HTMLElement | null>;
}

export function useDialog(ref: RefObject<HTMLElement | null>, { active = true, onEscape, initialFocus }: DialogOptions = {}) {
  // The latest handler without re-running the effect (and moving focus) on every render.
  const escape = useRef(onEscape);
  escape.current = onEscape;

  // A layout effect: the listeners and the focus are in place before the
  // overlay is first painted, so an Escape pressed as soon as it shows is not
  // lost (a passive effect runs after the paint, later still on a busy machine).
  useLayoutEffect(() => {
    const dialog = ref.current;
    if (!active || !dialog) return;
    const opener = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    stack.push(dialog);
    // Nothing beneath an open overlay moves.
    const releaseMotion = holdMotion();

    const first = initialFocus?.current ?? focusables(dialog)[0] ?? dialog;
    if (!dialog.contains(document.activeElement)) first.focus({ preventScroll: false });

    const onKeyDown = (event: KeyboardEvent) => {
      if (stack[stack.length - 1] !== dialog || event.defaultPrevented) return;
      if (event.key === 'Escape') {
        if (escape.current) {
          event.preventDefault();
          escape.current();
        }
        return;
      }
      if (event.key !== 'Tab') return;
      const items = focusables(dialog);
      if (items.length === 0) {
        event.preventDefault();
        dialog.focus();
        return;
      }
      const firstItem = items[0];
      const lastItem = items[items.length - 1];
      const current = document.activeElement;
      if (!dialog.contains(current)) {
        event.preventDefault();
        (event.shiftKey ? lastItem : firstItem).focus();
      } else if (event.shiftKey && (current === firstItem || current === dialog)) {
        event.preventDefault();
        lastItem.focus();
      } else if (!event.shiftKey && current === lastItem) {
        event.preventDefault();
        firstItem.focus();
      }
    };
    // A press outside the dialog (its backdrop is inside it) cannot take focus
    // away, but a focus that escapes anyway (a script, a click on the page
    // behind a transparent spot) is brought back.
    const onFocusIn = (event: FocusEvent) => {
      if (stack[stack.length - 1] !== dialog) return;
      if (event.target instanceof Node && !dialog.contains(event.target)) (focusables(dialog)[0] ?? dialog).focus();
    };
    document.addEventListener('keydown', onKeyDown);
    document.addEventListener('focusin', onFocusIn);

    return () => {
      document.removeEventListener('keydown', onKeyDown);
      document.removeEventListener('focusin', onFocusIn);
      const at = stack.indexOf(dialog);
      if (at >= 0) stack.splice(at, 1);
      releaseMotion();
      // Only when focus was inside this dialog (or already lost with it):
      // another overlay opening in the same moment keeps its own focus.
      const focused = document.activeElement;
      const lost = focused === null || focused === document.body || dialog.contains(focused);
      if (lost && opener && opener.isConnected) opener.focus({ preventScroll: true });
    };
  }, [active, ref, initialFocus]);
}
