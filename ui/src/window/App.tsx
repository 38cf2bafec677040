// The tracker window: one column (at most 448 px wide) with the header, the
// scrolling main area and the overlays, or the Google callback screen alone
// when the page was loaded on "/auth/callback". State comes from the
// SessionController; everything that reaches the service, the bridge or the
// browser goes through the WindowActions handed in at boot.
import { Suspense, lazy, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, useSyncExternalStore } from 'react';
import type { OAuthCallbackFlow } from '../service/googleSignIn';
import type { SessionController } from './SessionController';
import type { SitePage } from './screens/LinkRow';
import { ActivityPanel } from './screens/ActivityPanel';
import { DayPanel } from './screens/DayPanel';
import { ErrorBoundary, OverlayNote } from './screens/ErrorBoundary';
import { Header, type SyncFeed } from './screens/Header';
import { ProjectPicker } from './screens/ProjectPicker';
import type { LaunchAtLoginPort } from './screens/LaunchAtLoginRow';
import { SignInForm } from './screens/SignInForm';
import { TimerCard } from './screens/TimerCard';
import { liveSlice, useStateWithout } from './live';
import type { SessionState } from './sessionState';
import { applyTheme } from './theme';

// Screens the first frame never shows, in chunks of their own: fetched once
// the window has been drawn, so they are at hand before anyone asks for them.
const loadSettingsPanel = () => import('./screens/SettingsPanel');
const loadTermsPrompt = () => import('./screens/TermsPrompt');
const SettingsPanel = lazy(() => loadSettingsPanel().then((m) => ({ default: m.SettingsPanel })));
const TermsPrompt = lazy(() => loadTermsPrompt().then((m) => ({ default: m.TermsPrompt })));
const GoogleCallback = lazy(() => import('./screens/GoogleCallback').then((m) => ({ default: m.GoogleCallback })));

function prefetchLaterScreens(): void {
  void loadSettingsPanel().catch(() => undefined);
  void loadTermsPrompt().catch(() => undefined);
}

/** What the window needs beyond the controller; built once at boot. */
export interface WindowActions {
  /** The offline queue's statuses, for the header's sync badge. */
  sync: SyncFeed;
  /** Opens one of the service's site pages in the default browser. */
  openPage(page: SitePage): void;
  getServerUrl(): string;
  /** Present only inside the shell: the autostart entry behind the launch box. */
  launchAtLogin?: LaunchAtLoginPort;
  /** The settings panel's line about the desktop's focus services (inside the shell). */
  focusNotice?: () => Promise<string | null>;
  /** Present only when Google sign-in is offered; resolves with an error text or null. */
  startGoogle?: () => Promise<string | null>;
  /** The callback screen's logic (loaded on demand); called once when the page is on "/auth/callback". */
  createCallbackFlow(): Promise<OAuthCallbackFlow>;
}

export interface AppProps {
  controller: SessionController;
  actions: WindowActions;
  /** The page's path when it was loaded; "/auth/callback…" shows the callback screen alone. */
  path: string;
}

/**
 * What changes every second while a session runs. The window as a whole does
 * not render for these; the elements that show them read them directly.
 */
const EVERY_SECOND: readonly (keyof SessionState)[] = ['elapsedSeconds', 'metrics'];

export function App({ controller, actions, path }: AppProps) {
  // Not to be read from here: elapsedSeconds and metrics (see EVERY_SECOND).
  const state = useStateWithout(controller, EVERY_SECOND);
  const live = useMemo(
    () => ({
      elapsed: liveSlice(controller, (s) => s.elapsedSeconds),
      dayRunning: liveSlice(controller, (s) => (s.isTracking ? s.elapsedSeconds : 0)),
      metrics: liveSlice(controller, (s) => s.metrics),
    }),
    [controller],
  );

  // The callback screen shows until its flow has finished the sign-in (it
  // has then set the location back to "/").
  const [onCallback, setOnCallback] = useState(() => path.startsWith('/auth/callback'));
  const leaveCallback = useCallback(() => setOnCallback(false), []);

  useLayoutEffect(() => applyTheme(state.theme), [state.theme]);

  useEffect(() => {
    // After the first frame: the later screens' chunks load while nobody waits.
    const handle = setTimeout(prefetchLaterScreens, 0);
    return () => clearTimeout(handle);
  }, []);

  // The settings panel stays mounted from its first opening on (its own
  // state lives as long as the window, as if it had been there from the start).
  const settingsMounted = useRef(false);
  if (state.isSettingsOpen) settingsMounted.current = true;

  if (onCallback) {
    return <CallbackScreen actions={actions} onDone={leaveCallback} />;
  }

  const signInShown = state.isLoginOpen || state.currentUser === null;

  return (
    <div className="h-full w-full flex justify-center">
      <div className="relative h-full w-full max-w-[448px] flex flex-col overflow-hidden">
        <ErrorBoundary part="header" resetKeys={[state.currentUser, state.theme, state.isPrivacyMode]}>
          <Header
            sync={actions.sync}
            theme={state.theme}
            isPrivacyMode={state.isPrivacyMode}
            currentUser={state.currentUser}
            onToggleTheme={() => controller.toggleTheme()}
            onOpenSettings={() => controller.openSettings()}
          />
        </ErrorBoundary>
        {state.storageError && (
          <p
            role="alert"
            data-testid="storage-error"
            className="shrink-0 px-3 py-1.5 text-[11px] font-semibold border-b
              bg-red-50 text-red-700 border-red-200 dark:bg-red-500/10 dark:text-red-400 dark:border-red-500/30"
          >
            {state.storageError}
          </p>
        )}
        {state.storageNotice && (
          <p
            role="status"
            data-testid="storage-notice"
            className="shrink-0 px-3 py-1.5 text-[11px] font-semibold border-b
              bg-amber-50 text-amber-800 border-amber-200 dark:bg-amber-500/10 dark:text-amber-300 dark:border-amber-500/30"
          >
            {state.storageNotice}
          </p>
        )}
        {/* Signed out, the sign-in form covers the window and nothing beneath
            it can be reached: the main area is not built then, so that a start
            shows the form sooner (the area's first layout and paint cost more
            than the form's own). The header stays, with its sync badge. */}
        {state.currentUser !== null && (
          <main className="flex-1 overflow-y-auto overflow-x-hidden px-4 pt-4 pb-6 space-y-4">
            <ErrorBoundary part="project picker" resetKeys={[state.projects, state.selectedProject, state.selectedTask]}>
              <ProjectPicker
                projects={state.projects}
                selectedProject={state.selectedProject}
                selectedTask={state.selectedTask}
                isTracking={state.isTracking}
                onSelect={(project, task) => controller.selectProject(project, task)}
              />
            </ErrorBoundary>
            {/* The live region stays in the page so that a new error is announced;
                while empty it takes no room in the column. */}
            <div aria-live="polite" className="empty:mb-0">
              {state.startError && (
                <div
                  data-testid="start-error"
                  className="rounded-xl border px-3 py-2.5 text-xs font-medium
                    border-red-200 bg-red-50 text-red-700 dark:border-red-500/30 dark:bg-red-500/10 dark:text-red-300"
                >
                  {state.startError}
                </div>
              )}
            </div>
            <ErrorBoundary part="timer card" resetKeys={[state.isTracking]}>
              <TimerCard
                isTracking={state.isTracking}
                isBusy={state.isBusy}
                elapsed={live.elapsed}
                metrics={live.metrics}
                notes={state.notes}
                isBillable={state.isBillable}
                onToggleTimer={() => void controller.toggleTimer()}
                onNotesChange={(notes) => controller.setNotes(notes)}
                onBillableChange={(billable) => controller.setBillable(billable)}
                sleepPause={state.sleepPause}
                onResume={() => void controller.resumeAfterSleep()}
              />
            </ErrorBoundary>
            <ErrorBoundary part="activity panel" resetKeys={[state.activeWindow, state.screenshotUrl]}>
              <ActivityPanel
                isTracking={state.isTracking}
                activeWindow={state.activeWindow}
                screenshotUrl={state.screenshotUrl}
                isPrivacyMode={state.isPrivacyMode}
                onManualCapture={() => void controller.onManualCapture()}
                onPrivacyChange={(on) => controller.setPrivacyMode(on)}
              />
            </ErrorBoundary>
            {/* Announced when it appears: the desktop refused screenshots. */}
            <div aria-live="polite" className="empty:mb-0 -mt-2">
              {state.captureNotice && (
                <p data-testid="capture-notice" className="px-1 text-[11px] text-amber-600 dark:text-amber-400">
                  {state.captureNotice}
                </p>
              )}
            </div>
            <ErrorBoundary part="day panel" resetKeys={[state.entries]}>
              <DayPanel entries={state.entries} currentElapsedSeconds={live.dayRunning} />
            </ErrorBoundary>
          </main>
        )}
      </div>

      {signInShown && (
        <ErrorBoundary
          part="sign-in form"
          fallback={() => <OverlayNote testId="sign-in-failed" onClose={() => window.location.reload()} action="Reload" />}
        >
          <SignInForm
            onSubmit={async (email, password) => {
              const outcome = await controller.signIn(email, password);
              return outcome.ok ? null : outcome.message;
            }}
            onGoogle={actions.startGoogle}
            onOpenPage={actions.openPage}
          />
        </ErrorBoundary>
      )}
      <ErrorBoundary
        part="settings panel"
        resetKeys={[state.isSettingsOpen]}
        fallback={() =>
          state.isSettingsOpen && (
            <OverlayNote testId="settings-failed" onClose={() => controller.closeSettings()} action="Close" closesOnEscape />
          )
        }
      >
        <Suspense fallback={null}>
          {settingsMounted.current && (
            <SettingsPanel
              isOpen={state.isSettingsOpen}
              onClose={() => {
                if (state.signOutPrompt?.phase === 'confirm') controller.cancelSignOut();
                controller.closeSettings();
              }}
              isPrivacyMode={state.isPrivacyMode}
              onTogglePrivacy={(on) => controller.setPrivacyMode(on)}
              currentUser={state.currentUser}
              onLogout={() => void controller.signOut()}
              getServerUrl={actions.getServerUrl}
              saveServerUrl={async (url) => {
                const problem = await controller.changeServerUrl(url);
                if (problem === null && controller.getState().signOutPrompt === null) controller.closeSettings();
                return problem;
              }}
              signOutPrompt={state.signOutPrompt}
              onConfirmSignOut={() => void controller.confirmSignOut()}
              onCancelSignOut={() => controller.cancelSignOut()}
              otherAccountsCount={state.syncStatus?.otherAccountsCount ?? 0}
              unownedCount={state.syncStatus?.unownedCount ?? 0}
              unreadableLegacyLists={state.unreadableLegacyLists}
              onClaimUnowned={() => void controller.claimEarlierRecords()}
              launchAtLoginPort={actions.launchAtLogin}
              focusNotice={actions.focusNotice}
            />
          )}
        </Suspense>
      </ErrorBoundary>
      {state.isTermsOpen && (
        <ErrorBoundary
          part="terms prompt"
          fallback={() => <OverlayNote testId="terms-failed" onClose={() => controller.declineTerms()} action="Close" closesOnEscape />}
        >
          <Suspense fallback={null}>
            <TermsPrompt
              onAccept={async () => {
                const outcome = await controller.acceptTerms();
                return outcome.ok ? null : outcome.message;
              }}
              onNotNow={() => controller.declineTerms()}
              onOpenPage={actions.openPage}
            />
          </Suspense>
        </ErrorBoundary>
      )}
    </div>
  );
}

function CallbackScreen({ actions, onDone }: { actions: WindowActions; onDone(): void }) {
  // One flow for the life of this screen, made once its module has loaded.
  const [flow, setFlow] = useState<OAuthCallbackFlow | null>(null);
  const started = useRef(false);
  useEffect(() => {
    if (started.current) return;
    started.current = true;
    void actions.createCallbackFlow().then(setFlow);
  }, [actions]);
  if (flow === null) return null;
  return (
    <Suspense fallback={null}>
      <CallbackFlowScreen flow={flow} actions={actions} onDone={onDone} />
    </Suspense>
  );
}

function CallbackFlowScreen({ flow, actions, onDone }: { flow: OAuthCallbackFlow; actions: WindowActions; onDone(): void }) {
  const { finished } = useSyncExternalStore(flow.subscribe, flow.getState);
  useEffect(() => {
    if (finished) onDone();
  }, [finished, onDone]);
  return (
    <ErrorBoundary
      part="Google sign-in"
      fallback={() => <OverlayNote testId="oauth-failed" onClose={() => window.location.assign('/')} action="Back to sign-in" />}
    >
      <GoogleCallback flow={flow} onOpenPage={actions.openPage} />
    </ErrorBoundary>
  );
}
