// The screen shown alone when the page is loaded on "/auth/callback": it
// finishes the Google sign-in and, for a new account, asks for the terms
// before "Create workspace". The logic is the OAuthCallbackFlow it is given.
import { useEffect, useState, useSyncExternalStore } from 'react';
import { LoaderCircle } from 'lucide-react';
import type { OAuthCallbackFlow } from '../../service';
import { useMotionMark } from '../motion';
import { TickBox } from './Controls';
import { PageLink, type SitePage } from './LinkRow';

export interface GoogleCallbackProps {
  flow: OAuthCallbackFlow;
  onOpenPage(page: SitePage): void;
}

export function GoogleCallback({ flow, onOpenPage }: GoogleCallbackProps) {
  const state = useSyncExternalStore(flow.subscribe, flow.getState);
  const spin = useMotionMark<SVGSVGElement>('motion-spin');
  const [ticked, setTicked] = useState(false);

  useEffect(() => {
    void flow.run();
    return () => flow.dispose();
  }, [flow]);

  const link = (label: string, page: SitePage) => (
    <PageLink page={page} onOpenPage={onOpenPage} className="text-emerald-400 underline underline-offset-2 hover:text-emerald-300">
      {label}
    </PageLink>
  );

  return (
    <div
      data-testid="oauth-callback"
      role="main"
      className="overlay-dark fixed inset-0 flex items-center justify-center p-5 bg-black text-white"
    >
      <div className="w-full max-w-sm rounded-2xl border border-zinc-800 bg-zinc-950 p-6 text-center shadow-2xl shadow-black">
        <img src="/logo.png" alt="Kestrova" className="mx-auto size-11 rounded-xl" />
        <h1 className="mt-3 text-lg font-bold tracking-tight">Kestrova</h1>
        <div aria-live="polite">
          {state.error ? (
            <p data-testid="oauth-error" className="mt-2 text-sm text-red-400">
              {state.error}
            </p>
          ) : (
            <p data-testid="oauth-status" className="mt-2 flex items-center justify-center gap-2 text-sm text-zinc-400">
              {state.busy && <LoaderCircle ref={spin} aria-hidden="true" className="size-4 motion-spin" />}
              {state.status}
            </p>
          )}
        </div>

        {state.showAcceptance && (
          <div className="mt-5 text-left">
            <TickBox testId="oauth-agree" checked={ticked} onChange={setTicked} textClass="text-xs">
              <span>
                I agree to the {link('Terms', 'terms')} and {link('Privacy Policy', 'privacy')} (v2026.8).
              </span>
            </TickBox>
            <button
              type="button"
              data-testid="oauth-create"
              disabled={!ticked || state.busy}
              onClick={() => void flow.createWorkspace(ticked)}
              className="mt-4 w-full rounded-lg bg-emerald-500 py-2.5 text-sm font-bold text-black hover:bg-emerald-400 disabled:cursor-not-allowed disabled:opacity-40"
            >
              Create workspace
            </button>
          </div>
        )}
      </div>
    </div>
  );
}
