// The terms prompt: what tracking collects, two boxes to tick, "Not now"
// and "Agree and continue". The ticks, the save mark and the error text are
// the prompt's own state; the save itself is the `onAccept` handler's.
import { useId, useRef, useState } from 'react';
import { Clock, EyeOff, MicOff, ShieldCheck, Trash2 } from 'lucide-react';
import { ErrorNote, TickBox, useRequest } from './Controls';
import { LinkRow, type SitePage } from './LinkRow';
import { useDialog } from './dialog';

export interface TermsPromptProps {
  /** Saves the acceptance; resolves with the error text to show, or null on success. */
  onAccept(): Promise<string | null>;
  onNotNow(): void;
  onOpenPage(page: SitePage): void;
}

const CARDS = [
  { icon: Clock, title: 'Active Timer Only', text: 'Zero tracking occurs when the timer is paused or stopped.' },
  { icon: Trash2, title: '15-Day Auto-Purge', text: 'Screenshots are automatically deleted from cloud storage after 15 days.' },
  { icon: EyeOff, title: 'Privacy & Blur Mode', text: 'Client-side Gaussian blur available for confidential tasks.' },
  { icon: MicOff, title: 'No Keylogging/Audio', text: 'No webcam, microphone, or keystroke character logging.' },
] as const;

export function TermsPrompt({ onAccept, onNotNow, onOpenPage }: TermsPromptProps) {
  const [agreeTerms, setAgreeTerms] = useState(false);
  const [agreeCollection, setAgreeCollection] = useState(false);
  const { busy: saving, error, run } = useRequest('Could not save acceptance. Try again.');
  const accept = () => void run(onAccept);
  const dialogRef = useRef<HTMLDivElement>(null);
  const titleId = useId();
  // The prompt itself takes focus first, so that its title and text are read
  // before the controls. Escape is "Not now"; focus goes back to the control
  // that opened the prompt.
  useDialog(dialogRef, { onEscape: onNotNow, initialFocus: dialogRef });

  return (
    <div
      data-testid="terms"
      ref={dialogRef}
      role="dialog"
      aria-modal="true"
      aria-labelledby={titleId}
      tabIndex={-1}
      className="overlay-dark fixed inset-0 z-60 flex items-center justify-center p-3 bg-black/85 text-white"
    >
      <div className="w-full max-w-sm max-h-full flex flex-col rounded-2xl border border-zinc-800 bg-zinc-950 shadow-2xl shadow-black">
        {/* The explanation scrolls; the boxes and the buttons stay in view, and
            so does the link row: it sticks to the bottom of the scrolling part
            until the text above it has scrolled by, so it is whole at every
            window size. */}
        <div data-testid="terms-scroll" className="min-h-0 flex-1 overflow-y-auto px-4 pt-4">
          <span className="inline-flex items-center gap-1 rounded-full border border-sky-500/30 bg-sky-500/10 px-2 py-0.5 text-[10px] font-bold text-sky-300">
            <ShieldCheck aria-hidden="true" className="size-3" />
            Required · EU / GDPR
          </span>
          <h2 id={titleId} className="mt-2.5 text-base font-bold tracking-tight">Accept Terms &amp; Privacy Policy</h2>
          <p className="mt-1 text-xs text-zinc-400">Version 2026.8. Tracking cannot start until you agree.</p>

          <div className="mt-3 grid grid-cols-2 gap-2">
            {CARDS.map(({ icon: Icon, title, text }) => (
              <div key={title} className="rounded-xl border border-zinc-800 bg-black p-2.5">
                <Icon aria-hidden="true" className="size-4 text-emerald-400" />
                <div className="mt-1.5 text-[11px] font-bold leading-tight">{title}</div>
                <div className="mt-1 text-[10px] leading-snug text-zinc-400">{text}</div>
              </div>
            ))}
          </div>

          <p className="mt-3 text-[11px] leading-relaxed text-zinc-400">
            Your organization is the controller of workplace time and screenshot data. Kestrova is the processor. When the
            timer is running, time, app/window titles, activity volume, and screenshots may be collected as described in
            the Privacy Policy.
          </p>

          <LinkRow
            className="sticky bottom-0 mt-3 !justify-start bg-zinc-950 pt-1 pb-3
              before:pointer-events-none before:absolute before:inset-x-0 before:-top-3 before:h-3
              before:bg-gradient-to-t before:from-zinc-950 before:to-transparent"
            onOpenPage={onOpenPage}
            links={[
              ['How to use', 'help'],
              ['Developers', 'developers'],
              ['Terms', 'terms'],
              ['Privacy', 'privacy'],
            ]}
          />
        </div>

        <div className="shrink-0 border-t border-zinc-800 px-4 pt-3 pb-4">
          <div className="space-y-2">
            <TickBox testId="terms-agree" checked={agreeTerms} onChange={setAgreeTerms} textClass="text-[10.5px]">
              I have read and agree to the Terms of Service and Privacy Policy (version 2026.8).
            </TickBox>
            <TickBox testId="terms-collection" checked={agreeCollection} onChange={setAgreeCollection} textClass="text-[10.5px]">
              I understand that when the timer is running, my organization may collect time, app/window titles, activity
              volume, and screenshots.
            </TickBox>
          </div>

          <div aria-live="polite">{error && <ErrorNote testId="terms-error" className="mt-2.5" text={error} />}</div>

          <div className="mt-3 flex gap-2">
            <button
              type="button"
              data-testid="terms-not-now"
              onClick={onNotNow}
              className="flex-1 rounded-lg border border-zinc-700 py-2.5 text-sm font-semibold text-zinc-300 hover:bg-zinc-900"
            >
              Not now
            </button>
            <button
              type="button"
              data-testid="terms-accept"
              disabled={!agreeTerms || !agreeCollection || saving}
              onClick={accept}
              className="flex-[1.4] rounded-lg bg-emerald-500 py-2.5 text-sm font-bold text-black transition-colors hover:bg-emerald-400 disabled:cursor-not-allowed disabled:opacity-40"
            >
              {saving ? 'Saving…' : 'Agree and continue'}
            </button>
          </div>
        </div>
      </div>
    </div>
  );
}
