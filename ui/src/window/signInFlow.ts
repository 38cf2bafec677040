// Who the user is and whether the user may track: sign-in completion,
// legal acceptance and sign-out, over the window's state.
//
// Sign-out, in order:
// 1. A running session is stopped first, as the Stop button does: its stop
//    (or, offline, the session) is stored under the account signing out.
// 2. What this account still has on its way (pending stops, queued records)
//    is tried once more, for up to SIGN_OUT_SEND_MS, while the window says
//    "Sending N records before signing out…".
// 3. When something is left, the panel asks before signing out: "N records
//    of this account are not sent yet. They will be sent the next time you
//    sign in." with "Sign out" and "Cancel". What is left waits for this
//    account's next sign-in.
// 4. The stored credentials are removed and ApiClient forgets them in memory,
//    which aborts this account's requests still on their way (their outcome
//    is then unknown and reconciled under this account later). The sign-in
//    form shows only now, after the stop is stored.

import type { ApiClient, KeyValueStore } from '../service/apiClient';
import type { Clock } from '../service/environment';
import {
  acceptLegalTerms,
  signInWithPassword,
  signOut as removeSignIn,
  storeUser,
  type AcceptanceOutcome,
  type SignInOutcome,
} from '../service/signIn';
import type { SignInResult, UserProfile } from '../service/types';
import type { StateStore } from './sessionState';

/** How long sign-out tries to deliver the account's pending records before it asks. */
export const SIGN_OUT_SEND_MS = 10_000;

/** "Sending N records before signing out…" */
export function sendingBeforeSignOutText(n: number): string {
  return `Sending ${n} ${n === 1 ? 'record' : 'records'} before signing out…`;
}

/** "N records of this account are not sent yet. They will be sent the next time you sign in." */
export function notSentBeforeSignOutText(n: number): string {
  return `${n} ${n === 1 ? 'record of this account is' : 'records of this account are'} not sent yet. They will be sent the next time you sign in.`;
}

export interface SignInFlowDeps {
  state: StateStore;
  api: ApiClient;
  store: KeyValueStore;
  clock: Clock;
  needsAcceptance(user: UserProfile | null): boolean;
  log: Pick<Console, 'warn'>;
  /** The start-up routine, run again after each sign-in. */
  bootstrap(): Promise<void>;
  /** The start flow, run when an acceptance completes while a start waited for it. */
  startSession(): Promise<void>;
  /** Called when the signed-in account changed (which records are pending changes with it). */
  onAccountChanged(): void;
  /** Takes the signed-out account's values off the screen. */
  clearAccountScreen(): void;
  /** Waits for a start or stop under way, then stops a running session the normal way (stored first). */
  stopRunningSession(): Promise<void>;
  /** The signed-in account's records not yet delivered (pending stops included). */
  pendingCount(): number;
  /** One attempt to deliver them (stops, then the queue); never fails. */
  deliverPending(): Promise<void>;
  isOnline(): boolean;
  /** Called once the credentials are gone, before the sign-in form shows. */
  onSignedOut(): Promise<void>;
  /** Called when the user keeps the account after the question. */
  onSignOutCancelled(): void;
  timers: { setTimeout(fn: () => void, ms: number): unknown; clearTimeout(handle: unknown): void };
}

export class SignInFlow {
  /**
   * Counts the user's answers to the terms prompt ("Agree and continue" saved,
   * "Not now"). Sign-in completion opens the prompt again after its bootstrap
   * only when no answer came in the meantime: a prompt answered while the
   * projects were still loading stays answered.
   */
  private termsAnswers = 0;

  constructor(private readonly d: SignInFlowDeps) {}

  /** Sets the user; a user who must still accept the terms gets the prompt. */
  setCurrentUser(user: UserProfile | null): void {
    this.d.state.set({ currentUser: user, ...(user && this.d.needsAcceptance(user) ? { isTermsOpen: true } : {}) });
  }

  /** The sign-in form's submit; the outcome carries the form's error text on failure. */
  async signIn(email: string, password: string): Promise<SignInOutcome> {
    const outcome = await signInWithPassword({ api: this.d.api, store: this.d.store }, email, password);
    if (outcome.ok) await this.completeSignIn(outcome.result);
    return outcome;
  }

  /** Sign-in completion (password or Google); the caller has stored the keys and called setAuth. */
  async completeSignIn(result: SignInResult): Promise<void> {
    await storeUser(this.d.store, result.user);
    this.setCurrentUser(result.user);
    this.d.state.set({ isLoginOpen: false });
    this.d.onAccountChanged();
    const answersBefore = this.termsAnswers;
    await this.d.bootstrap();
    if (this.termsAnswers === answersBefore && this.d.needsAcceptance(result.user)) {
      this.d.state.set({ startAfterTerms: false, isTermsOpen: true });
    }
  }

  /** "Agree and continue". */
  async acceptTerms(): Promise<AcceptanceOutcome> {
    const { state } = this.d;
    const outcome = await acceptLegalTerms(this.d.api, this.d.store, state.getState().currentUser, this.d.clock);
    if (outcome.ok) {
      this.termsAnswers += 1;
      const resume = state.getState().startAfterTerms;
      state.set({ currentUser: outcome.user, isTermsOpen: false, startAfterTerms: false });
      if (resume) await this.d.startSession();
    }
    return outcome;
  }

  /** "Not now" on the terms prompt. */
  declineTerms(): void {
    this.termsAnswers += 1;
    this.d.state.set({ isTermsOpen: false, startAfterTerms: false });
  }

  private signingOut = false;

  /**
   * "Log Out": stops a running session, tries to deliver what is pending,
   * then signs out, or leaves the question open in `signOutPrompt` when
   * records are left (answered by confirmSignOut / cancelSignOut).
   */
  async signOut(): Promise<void> {
    if (this.signingOut) return;
    this.signingOut = true;
    try {
      await this.d.stopRunningSession();
      let left = this.d.pendingCount();
      if (left > 0 && this.d.isOnline()) {
        this.d.state.set({ signOutPrompt: { phase: 'sending', count: left } });
        let handle: unknown;
        const deadline = new Promise<void>((resolve) => {
          handle = this.d.timers.setTimeout(resolve, SIGN_OUT_SEND_MS);
        });
        await Promise.race([this.d.deliverPending(), deadline]);
        this.d.timers.clearTimeout(handle);
        left = this.d.pendingCount();
      }
      if (left > 0) {
        this.d.state.set({ signOutPrompt: { phase: 'confirm', count: left } });
        return;
      }
      await this.finishSignOut();
    } finally {
      this.signingOut = false;
    }
  }

  /** "Sign out" on the question: what is left waits for this account's next sign-in. */
  confirmSignOut(): Promise<void> {
    return this.finishSignOut();
  }

  /** "Cancel" on the question: the account stays signed in. */
  cancelSignOut(): void {
    this.d.state.set({ signOutPrompt: null });
    this.d.onSignOutCancelled();
  }

  /** Forgets the credentials (stored and in memory, aborting their requests) and opens the sign-in form. */
  private async finishSignOut(): Promise<void> {
    this.d.api.clearAuth();
    if (!(await removeSignIn(this.d.store))) this.d.log.warn('Sign-out could not remove the stored credentials.');
    await this.d.onSignedOut();
    // The account's values leave the screen before the sign-in form covers it.
    this.d.clearAccountScreen();
    this.d.state.set({
      currentUser: null,
      isSettingsOpen: false,
      isTermsOpen: false,
      startAfterTerms: false,
      isLoginOpen: true,
      sleepPause: null,
      signOutPrompt: null,
    });
    this.d.onAccountChanged();
  }
}
