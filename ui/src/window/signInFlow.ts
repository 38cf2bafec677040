// Who the user is and whether the user may track: sign-in completion,
// legal acceptance and sign-out, over the window's state.
//
// Sign-out removes the stored credentials and makes ApiClient forget its
// in-memory token and organisation, so nothing is sent afterwards with the
// old account's credentials; a running session goes on and its records keep
// the account they were made under.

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

  /** Sign-out: forgets the credentials (stored and in memory) and opens the sign-in form. */
  async signOut(): Promise<void> {
    this.d.api.clearAuth();
    if (!(await removeSignIn(this.d.store))) this.d.log.warn('Sign-out could not remove the stored credentials.');
    this.d.state.set({
      currentUser: null,
      isSettingsOpen: false,
      isTermsOpen: false,
      startAfterTerms: false,
      isLoginOpen: true,
      sleepPause: null,
    });
    this.d.clearAccountScreen();
    this.d.onAccountChanged();
  }
}
