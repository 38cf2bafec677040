// Keeps a render error inside the part of the window where it happened: a
// panel (or an overlay) that throws while rendering shows a short note in
// its place and the rest of the window goes on working; above all the
// header, the timer and its stop button stay usable while another part is
// broken. The boundary tries again when one of its `resetKeys` changes (new
// data for the part, an overlay opened anew) or when the note's button is
// pressed.
import { Component, useRef, type ErrorInfo, type ReactNode } from 'react';
import { AlertTriangle } from 'lucide-react';
import { useDialog } from './dialog';

export interface ErrorBoundaryProps {
  /** Names the part in the console line. */
  part: string;
  /** A change of any of these values clears the error and renders the part again. */
  resetKeys?: readonly unknown[];
  /**
   * The note drawn in place of the part; by default a small card in the
   * window's colours. `retry` renders the part again.
   */
  fallback?: (retry: () => void) => ReactNode;
  children: ReactNode;
}

interface ErrorBoundaryState {
  failed: boolean;
  keys: readonly unknown[];
}

const sameKeys = (a: readonly unknown[], b: readonly unknown[]) =>
  a.length === b.length && a.every((value, i) => Object.is(value, b[i]));

export class ErrorBoundary extends Component<ErrorBoundaryProps, ErrorBoundaryState> {
  state: ErrorBoundaryState = { failed: false, keys: this.props.resetKeys ?? [] };

  static getDerivedStateFromError(): Partial<ErrorBoundaryState> {
    return { failed: true };
  }

  static getDerivedStateFromProps(props: ErrorBoundaryProps, state: ErrorBoundaryState): Partial<ErrorBoundaryState> | null {
    const keys = props.resetKeys ?? [];
    if (sameKeys(keys, state.keys)) return null;
    return { keys, failed: false };
  }

  componentDidCatch(error: unknown, info: ErrorInfo): void {
    console.error(`[Window] ${this.props.part} could not be shown:`, error, info.componentStack);
  }

  private retry = () => this.setState({ failed: false });

  render(): ReactNode {
    if (!this.state.failed) return this.props.children;
    if (this.props.fallback) return this.props.fallback(this.retry);
    return <PartNote onRetry={this.retry} />;
  }
}

/** The default note: one line and a button that renders the part again. */
export function PartNote({ onRetry, action = 'Try again' }: { onRetry(): void; action?: string }) {
  return (
    <div
      data-testid="part-error"
      role="status"
      className="flex items-center gap-2 rounded-2xl border px-4 py-3 text-xs
        bg-white border-slate-200 text-slate-700 dark:bg-zinc-950 dark:border-zinc-800 dark:text-zinc-300"
    >
      <AlertTriangle aria-hidden="true" className="size-4 shrink-0 text-amber-600 dark:text-amber-400" />
      <span className="flex-1">This part of the window could not be shown.</span>
      <button
        type="button"
        onClick={onRetry}
        className="shrink-0 rounded-md border px-2 py-1 font-semibold
          border-slate-300 hover:bg-slate-100 dark:border-zinc-700 dark:hover:bg-zinc-900"
      >
        {action}
      </button>
    </div>
  );
}

export interface OverlayNoteProps {
  testId: string;
  /** The way out: closes the overlay (or reloads the page for one that cannot be closed). */
  onClose(): void;
  action: string;
  /** Escape takes the way out too (for overlays that Escape closes anyway). */
  closesOnEscape?: boolean;
}

/** The note of a broken overlay: dark like the overlays, over the window, with a way out. */
export function OverlayNote({ testId, onClose, action, closesOnEscape = false }: OverlayNoteProps) {
  const ref = useRef<HTMLDivElement>(null);
  useDialog(ref, { onEscape: closesOnEscape ? onClose : undefined });
  return (
    <div
      ref={ref}
      data-testid={testId}
      role="alertdialog"
      aria-modal="true"
      aria-labelledby={`${testId}-text`}
      className="overlay-dark fixed inset-0 z-[70] flex items-center justify-center p-5 bg-black/85 text-white"
    >
      <div className="w-full max-w-sm rounded-2xl border border-zinc-800 bg-zinc-950 p-5 text-center">
        <AlertTriangle aria-hidden="true" className="mx-auto size-5 text-amber-400" />
        <p id={`${testId}-text`} className="mt-2 text-sm text-zinc-300">
          This dialog could not be shown.
        </p>
        <button
          type="button"
          onClick={onClose}
          className="mt-4 w-full rounded-lg bg-white py-2.5 text-sm font-bold text-black hover:bg-zinc-200"
        >
          {action}
        </button>
      </div>
    </div>
  );
}
