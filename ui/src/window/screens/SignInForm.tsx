// The sign-in form that lies over the window while nobody is signed in.
// It has no control that closes it; a successful sign-in does. The busy
// mark and the error text are the form's own state; the request itself is
// made by the `onSubmit` handler it is given.
import { useId, useRef, useState, type FormEvent } from 'react';
import { Lock, Mail, type LucideIcon } from 'lucide-react';
import { ErrorNote, useRequest } from './Controls';
import { LinkRow, type SitePage } from './LinkRow';
import { useDialog } from './dialog';

export interface SignInFormProps {
  /** Runs the sign-in; resolves with the error text to show, or null on success. */
  onSubmit(email: string, password: string): Promise<string | null>;
  /** Present only when Google sign-in is offered; resolves with an error text or null. */
  onGoogle?: () => Promise<string | null>;
  onOpenPage(page: SitePage): void;
}

export function SignInForm({ onSubmit, onGoogle, onOpenPage }: SignInFormProps) {
  const [email, setEmail] = useState('');
  const [password, setPassword] = useState('');
  const { busy, error, setError, run } = useRequest('Unable to connect to Kestrova.');

  const dialogRef = useRef<HTMLDivElement>(null);
  const titleId = useId();
  // Modal, with no way to close it: Escape does nothing.
  useDialog(dialogRef);

  const submit = (event: FormEvent) => {
    event.preventDefault();
    void run(() => onSubmit(email, password));
  };

  const google = async () => {
    if (!onGoogle) return;
    setError('');
    const message = await onGoogle();
    if (message) setError(message);
  };

  return (
    <div
      data-testid="sign-in"
      ref={dialogRef}
      role="dialog"
      aria-modal="true"
      aria-labelledby={titleId}
      tabIndex={-1}
      className="overlay-dark fixed inset-0 z-40 flex items-center justify-center p-5 bg-black/85 text-white overflow-y-auto"
    >
      <div className="w-full max-w-sm rounded-2xl border border-zinc-800 bg-zinc-950 p-6 shadow-2xl shadow-black">
        <div className="flex flex-col items-center text-center">
          <img src="/logo.png" alt="Kestrova" className="size-11 rounded-xl" />
          <h1 id={titleId} className="mt-3 text-lg font-bold tracking-tight">Kestrova Desktop</h1>
          <p className="mt-1 text-xs leading-relaxed text-zinc-400">
            This is the timer. There is no phone app — start tracking here.
          </p>
        </div>

        {/* A live region that stays in the page, so that each new error is announced. */}
        <div aria-live="polite">{error && <ErrorNote testId="sign-in-error" className="mt-4" text={error} />}</div>

        {onGoogle && (
          <button
            type="button"
            data-testid="google-button"
            onClick={google}
            className="mt-4 w-full flex items-center justify-center gap-2 rounded-lg border border-zinc-700 bg-white py-2.5 text-sm font-semibold text-zinc-900 hover:bg-zinc-100"
          >
            <GoogleMark />
            Continue with Google
          </button>
        )}

        <form onSubmit={submit} className="mt-4 space-y-3">
          <Field
            label="Email Address"
            icon={Mail}
            testId="email"
            type="email"
            autoComplete="username"
            value={email}
            onChange={setEmail}
            placeholder="you@company.com"
          />
          <Field
            label="Password"
            icon={Lock}
            testId="password"
            type="password"
            autoComplete="current-password"
            value={password}
            onChange={setPassword}
            placeholder="••••••••"
          />
          <button
            type="submit"
            data-testid="sign-in-submit"
            disabled={busy}
            className="w-full rounded-lg bg-white py-2.5 text-sm font-bold text-black transition-colors hover:bg-zinc-200 disabled:cursor-wait disabled:opacity-60"
          >
            {busy ? 'Connecting...' : 'Sign In as Owner'}
          </button>
        </form>

        <LinkRow
          className="mt-5"
          onOpenPage={onOpenPage}
          links={[
            ['How to use', 'help'],
            ['Developers', 'developers'],
            ['Privacy', 'privacy'],
            ['Terms', 'terms'],
          ]}
        />
      </div>
    </div>
  );
}

interface FieldProps {
  label: string;
  icon: LucideIcon;
  testId: string;
  type: 'email' | 'password';
  autoComplete: string;
  value: string;
  onChange(value: string): void;
  placeholder: string;
}

/** A required text field with its caption and icon. */
function Field({ label, icon: Icon, testId, type, autoComplete, value, onChange, placeholder }: FieldProps) {
  return (
    <label className="block">
      <span className="text-[11px] font-semibold text-zinc-400">{label}</span>
      <span className="focus-frame mt-1 flex items-center gap-2 rounded-lg border border-zinc-800 bg-black px-3 focus-within:border-zinc-500">
        <Icon aria-hidden="true" className="size-4 text-zinc-400" />
        <input
          data-testid={testId}
          type={type}
          required
          autoComplete={autoComplete}
          value={value}
          onChange={(e) => onChange(e.target.value)}
          placeholder={placeholder}
          className="flex-1 min-w-0 bg-transparent py-2.5 text-sm outline-none placeholder:text-zinc-400"
        />
      </span>
    </label>
  );
}

/** The four-colour "G" of the Google sign-in button. */
function GoogleMark() {
  return (
    <svg viewBox="0 0 48 48" className="size-4" aria-hidden="true">
      <path fill="#FFC107" d="M43.6 20.5H42V20H24v8h11.3C33.7 32.7 29.2 36 24 36c-6.6 0-12-5.4-12-12s5.4-12 12-12c3.1 0 5.8 1.2 7.9 3.1l5.7-5.7C34 6.1 29.3 4 24 4 12.9 4 4 12.9 4 24s8.9 20 20 20 20-8.9 20-20c0-1.3-.1-2.4-.4-3.5z" />
      <path fill="#FF3D00" d="M6.3 14.7l6.6 4.8C14.7 15.1 19 12 24 12c3.1 0 5.8 1.2 7.9 3.1l5.7-5.7C34 6.1 29.3 4 24 4 16.3 4 9.7 8.3 6.3 14.7z" />
      <path fill="#4CAF50" d="M24 44c5.2 0 9.9-2 13.4-5.2l-6.2-5.2C29.2 35.1 26.7 36 24 36c-5.2 0-9.6-3.3-11.3-8l-6.5 5C9.5 39.6 16.2 44 24 44z" />
      <path fill="#1976D2" d="M43.6 20.5H42V20H24v8h11.3c-.8 2.2-2.2 4.2-4.1 5.6l6.2 5.2C37 39.2 44 34 44 24c0-1.3-.1-2.4-.4-3.5z" />
    </svg>
  );
}
