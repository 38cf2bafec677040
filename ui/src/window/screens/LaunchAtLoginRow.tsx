// The settings panel's "Launch automatically on system login" row. Inside the
// shell the box shows whether the autostart entry exists, read each time the
// panel opens, and changing it writes or removes the entry; a failure shows
// its text under the box and the box returns to the state on disk. Outside
// the shell there is no entry to manage: the box is the panel's own flag.
import { useEffect, useRef, useState } from 'react';
import { Bell } from 'lucide-react';

/** The autostart entry as the window reaches it (NativeBridge, inside the shell). */
export interface LaunchAtLoginPort {
  /** Whether the entry exists and is enabled. */
  get(): Promise<boolean>;
  /** Writes (true) or removes (false) the entry; resolves with the state afterwards. */
  set(enabled: boolean): Promise<boolean>;
}

export interface LaunchAtLoginRowProps {
  /** Present inside the shell. */
  port?: LaunchAtLoginPort;
  /** Outside the shell: the panel's own flag and its setter. */
  localValue: boolean;
  onLocalChange(on: boolean): void;
}

const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e));

export function LaunchAtLoginRow({ port, localValue, onLocalChange }: LaunchAtLoginRowProps) {
  const [real, setReal] = useState<boolean | null>(null);
  const [busy, setBusy] = useState(port !== undefined);
  const [error, setError] = useState<string | null>(null);
  // The panel may close while a call is under way; its answer then has nowhere to go.
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  useEffect(() => {
    if (!port) return;
    const settle = (on: boolean, failure: string | null) => {
      if (!mounted.current) return;
      setReal(on);
      setError(failure);
      setBusy(false);
    };
    port.get().then(
      (on) => settle(on, null),
      (e) => settle(false, errorText(e)),
    );
  }, [port]);

  const change = async (next: boolean) => {
    if (!port) return onLocalChange(next);
    setReal(next);
    setBusy(true);
    setError(null);
    let state: boolean;
    try {
      state = await port.set(next);
    } catch (e) {
      if (!mounted.current) return;
      setError(errorText(e));
      state = await port.get().catch(() => !next);
    }
    if (!mounted.current) return;
    setReal(state);
    setBusy(false);
  };

  const checked = port ? real === true : localValue;
  return (
    <div className="mt-3">
      <label className="flex items-center gap-3 rounded-xl border border-zinc-800 p-3 cursor-pointer">
        <Bell aria-hidden="true" className="size-4 shrink-0 text-zinc-400" />
        <span className="flex-1 text-xs text-zinc-300">Launch automatically on system login</span>
        <input
          type="checkbox"
          data-testid="launch-box"
          checked={checked}
          disabled={busy}
          onChange={(e) => void change(e.target.checked)}
          className="size-4 accent-emerald-500"
        />
      </label>
      {error && (
        <p data-testid="launch-error" role="alert" className="mt-1.5 px-1 text-[11px] text-red-400">
          {error}
        </p>
      )}
    </div>
  );
}
