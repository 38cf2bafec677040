// Small pieces shared by the dark overlays (sign-in form, terms prompt, Google
// callback): the red error box, a tick box with its text, and the request
// state of a form whose handler resolves with an error text or null.
import { useState, type ReactNode } from 'react';
import { AlertCircle } from 'lucide-react';

/**
 * The red error box; `className` carries its top margin. It is announced by
 * the live region (aria-live="polite") that the form keeps around it.
 */
export function ErrorNote({ testId, className, text }: { testId: string; className: string; text: string }) {
  return (
    <div
      data-testid={testId}
      className={`${className} flex items-start gap-2 rounded-lg border border-red-500/30 bg-red-500/10 px-3 py-2 text-xs text-red-300`}
    >
      <AlertCircle aria-hidden="true" className="size-4 shrink-0 mt-px" />
      <span>{text}</span>
    </div>
  );
}

export interface TickBoxProps {
  testId: string;
  checked: boolean;
  onChange(checked: boolean): void;
  /** The label's text size. */
  textClass: string;
  children: ReactNode;
}

/** A check box with its text beside it, the whole label clickable. */
export function TickBox({ testId, checked, onChange, textClass, children }: TickBoxProps) {
  return (
    <label className={`flex items-start gap-2.5 ${textClass} leading-snug text-zinc-300 cursor-pointer`}>
      <input
        type="checkbox"
        data-testid={testId}
        checked={checked}
        onChange={(e) => onChange(e.target.checked)}
        className="mt-0.5 size-4 shrink-0 accent-emerald-500"
      />
      {children}
    </label>
  );
}

/**
 * The busy mark and error text of a form. `run(request)` clears the error,
 * marks busy while `request` runs, and shows the text it resolves with (an
 * empty text, or a rejection without a message, shows `fallback`).
 */
export function useRequest(fallback: string) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const run = async (request: () => Promise<string | null>) => {
    setError('');
    setBusy(true);
    try {
      const message = await request();
      if (message !== null) setError(message || fallback);
    } catch (err) {
      setError((err instanceof Error && err.message) || fallback);
    } finally {
      setBusy(false);
    }
  };
  return { busy, error, setError, run };
}
