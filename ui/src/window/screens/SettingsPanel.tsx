// "Desktop Preferences": the user card with sign-out, the privacy switch,
// the service's base URL, the launch-at-login box and, where the desktop
// needs the user before it tells the tracker the focused application, one
// line saying what to do. The component stays
// mounted while closed so that its own state (the URL text being edited and,
// outside the shell, the launch flag) lives as long as the window; it draws
// nothing while closed.
import { useEffect, useId, useRef, useState } from 'react';
import { Check, LogOut, Server, Shield, X } from 'lucide-react';
import type { UserProfile } from '../../service/types';
import type { SignOutPrompt } from '../sessionState';
import { notSentBeforeSignOutText, sendingBeforeSignOutText } from '../signInFlow';
import { PLACEHOLDER_EMAIL, PLACEHOLDER_NAME, panelInitials } from '../format';
import { useDialog } from './dialog';
import { LaunchAtLoginRow, type LaunchAtLoginPort } from './LaunchAtLoginRow';

export interface SettingsPanelProps {
  isOpen: boolean;
  onClose(): void;
  isPrivacyMode: boolean;
  onTogglePrivacy(on: boolean): void;
  currentUser: UserProfile | null;
  onLogout(): void;
  getServerUrl(): string;
  /** Saves the address; resolves with the text to show under the field, or null when taken (the owner then closes the panel). */
  saveServerUrl(url: string): Promise<string | null>;
  /** Sign-out under way (sending, or asking because records are left). */
  signOutPrompt?: SignOutPrompt | null;
  onConfirmSignOut?(): void;
  onCancelSignOut?(): void;
  /** Offline records made under other accounts, sent when that account signs in again. */
  otherAccountsCount?: number;
  /** Records of an earlier version that belong to no account, and lists of it that cannot be read. */
  unownedCount?: number;
  unreadableLegacyLists?: number;
  onClaimUnowned?(): void;
  /** The autostart entry, inside the shell; without it the launch box is the panel's own flag. */
  launchAtLoginPort?: LaunchAtLoginPort;
  /** What the user must do before the desktop reports the focused application; read at each opening. */
  focusNotice?: () => Promise<string | null>;
}

function claimText(n: number): string {
  return `Send ${n} ${n === 1 ? 'record' : 'records'} from an earlier version with this account`;
}

function unreadableText(n: number): string {
  return `${n} ${n === 1 ? 'list' : 'lists'} of offline records from an earlier version cannot be read; kept as stored`;
}

export function SettingsPanel(props: SettingsPanelProps) {
  const { isOpen, onClose, isPrivacyMode, onTogglePrivacy, currentUser, onLogout, getServerUrl, saveServerUrl } = props;
  const signOutPrompt = props.signOutPrompt ?? null;
  const otherAccountsCount = props.otherAccountsCount ?? 0;
  const { launchAtLoginPort, focusNotice } = props;
  const [urlText, setUrlText] = useState('');
  const [notice, setNotice] = useState<string | null>(null);
  const [urlError, setUrlError] = useState('');
  const urlErrorId = useId();
  const [launchAtLogin, setLaunchAtLogin] = useState(true);
  const dialogRef = useRef<HTMLDivElement>(null);
  const titleId = useId();
  // Modal while open: focus stays inside, Escape closes like the cross, and
  // focus goes back to the preferences button afterwards.
  useDialog(dialogRef, { active: isOpen, onEscape: onClose });

  // Every opening starts from the base URL in use; an unsaved edit is lost.
  useEffect(() => {
    if (isOpen) {
      setUrlText(getServerUrl());
      setUrlError('');
    }
  }, [isOpen, getServerUrl]);

  useEffect(() => {
    if (!isOpen || !focusNotice) return;
    let live = true;
    void focusNotice().then((text) => {
      if (live) setNotice(text);
    });
    return () => {
      live = false;
    };
  }, [isOpen, focusNotice]);

  if (!isOpen) return null;

  const save = async () => {
    const trimmed = urlText.trim();
    if (trimmed !== '' && trimmed !== getServerUrl()) {
      // Taken: the panel is closed by its owner (a new address signs out first, which may ask).
      setUrlError((await saveServerUrl(trimmed)) ?? '');
      return;
    }
    onClose();
  };

  const name = currentUser?.fullName || PLACEHOLDER_NAME;
  const email = currentUser?.email || PLACEHOLDER_EMAIL;

  return (
    <div
      data-testid="settings"
      ref={dialogRef}
      role="dialog"
      aria-modal="true"
      aria-labelledby={titleId}
      tabIndex={-1}
      className="overlay-dark fixed inset-0 z-50 flex items-center justify-center p-4 bg-black/70 text-white overflow-y-auto"
    >
      <div className="w-full max-w-sm rounded-2xl border border-zinc-800 bg-zinc-950 p-5 shadow-2xl shadow-black">
        <div className="flex items-center justify-between">
          <h2 id={titleId} className="text-base font-bold tracking-tight">Desktop Preferences</h2>
          <button
            type="button"
            data-testid="settings-close"
            aria-label="Close"
            onClick={onClose}
            className="size-8 grid place-items-center rounded-lg text-zinc-400 hover:bg-zinc-900 hover:text-white"
          >
            <X aria-hidden="true" className="size-4" />
          </button>
        </div>

        <div className="mt-4 flex items-center gap-3 rounded-xl border border-zinc-800 bg-black p-3">
          <span
            data-testid="panel-initials"
            className="size-10 shrink-0 grid place-items-center rounded-lg bg-gradient-to-br from-zinc-700 to-zinc-900 text-sm font-bold"
          >
            {panelInitials(currentUser?.fullName)}
          </span>
          <div className="flex-1 min-w-0">
            <div data-testid="panel-name" className="text-sm font-semibold truncate">{name}</div>
            <div data-testid="panel-email" className="text-[11px] text-zinc-400 truncate">{email}</div>
          </div>
          <button
            type="button"
            data-testid="logout"
            title="Log Out / Switch User"
            aria-label="Log Out / Switch User"
            onClick={onLogout}
            className="size-9 grid place-items-center rounded-lg text-red-400 hover:bg-red-500/10"
          >
            <LogOut aria-hidden="true" className="size-4" />
          </button>
        </div>
        {signOutPrompt?.phase === 'sending' && (
          <p data-testid="sign-out-sending" role="status" className="mt-2 text-[11px] text-zinc-300">
            {sendingBeforeSignOutText(signOutPrompt.count)}
          </p>
        )}
        {signOutPrompt?.phase === 'confirm' && (
          <div data-testid="sign-out-question" role="alert" className="mt-2 rounded-xl border border-amber-500/40 bg-amber-500/10 p-3">
            <p className="text-[11px] text-amber-300">{notSentBeforeSignOutText(signOutPrompt.count)}</p>
            <div className="mt-2 flex gap-2">
              <button
                type="button"
                data-testid="sign-out-confirm"
                onClick={props.onConfirmSignOut}
                className="flex-1 rounded-lg bg-red-500/90 py-1.5 text-xs font-bold text-white hover:bg-red-500"
              >
                Sign out
              </button>
              <button
                type="button"
                data-testid="sign-out-cancel"
                onClick={props.onCancelSignOut}
                className="flex-1 rounded-lg border border-zinc-700 py-1.5 text-xs font-semibold text-zinc-200 hover:bg-zinc-900"
              >
                Cancel
              </button>
            </div>
          </div>
        )}
        {otherAccountsCount > 0 && (
          <p data-testid="other-accounts" className="mt-2 text-[11px] text-amber-400">
            {`${otherAccountsCount} offline ${otherAccountsCount === 1 ? 'record waits' : 'records wait'} for another account to sign in`}
          </p>
        )}

        {(props.unownedCount ?? 0) > 0 && currentUser && (
          <button
            type="button"
            data-testid="claim-earlier"
            onClick={props.onClaimUnowned}
            className="mt-2 w-full rounded-lg border border-amber-500/40 py-1.5 text-[11px] font-semibold text-amber-300 hover:bg-amber-500/10"
          >
            {claimText(props.unownedCount ?? 0)}
          </button>
        )}
        {(props.unreadableLegacyLists ?? 0) > 0 && (
          <p data-testid="unreadable-earlier" className="mt-2 text-[11px] text-amber-400">
            {unreadableText(props.unreadableLegacyLists ?? 0)}
          </p>
        )}

        <label className="mt-3 flex items-center gap-3 rounded-xl border border-zinc-800 p-3 cursor-pointer">
          <Shield aria-hidden="true" className="size-5 shrink-0 text-emerald-400" />
          <span className="flex-1 min-w-0">
            <span className="block text-sm font-semibold">Privacy Blur Mode</span>
            <span className="block text-[11px] text-zinc-400">Blur screenshots on local capture</span>
          </span>
          <input
            type="checkbox"
            data-testid="privacy-box"
            checked={isPrivacyMode}
            onChange={(e) => onTogglePrivacy(e.target.checked)}
            className="size-4 accent-emerald-500"
          />
        </label>

        <label className="mt-3 block">
          <span className="flex items-center gap-1.5 text-[11px] font-semibold text-zinc-400">
            <Server aria-hidden="true" className="size-3.5" />
            Backend Server URL
          </span>
          <input
            type="text"
            data-testid="server-url"
            value={urlText}
            onChange={(e) => {
              setUrlText(e.target.value);
              setUrlError('');
            }}
            spellCheck={false}
            aria-invalid={urlError !== ''}
            aria-describedby={urlError !== '' ? urlErrorId : undefined}
            className="mt-1 w-full rounded-lg border border-zinc-800 bg-black px-3 py-2 font-mono text-xs text-zinc-200 outline-none focus:border-zinc-500"
          />
        </label>
        {urlError !== '' && (
          <p id={urlErrorId} data-testid="server-url-error" className="mt-1 text-[11px] text-red-400">
            {urlError}
          </p>
        )}

        <LaunchAtLoginRow port={launchAtLoginPort} localValue={launchAtLogin} onLocalChange={setLaunchAtLogin} />

        {notice && (
          <p data-testid="focus-notice" className="mt-3 text-[11px] text-amber-400">
            {notice}
          </p>
        )}

        <button
          type="button"
          data-testid="settings-save"
          onClick={() => void save()}
          className="mt-4 w-full flex items-center justify-center gap-2 rounded-lg bg-white py-2.5 text-sm font-bold text-black hover:bg-zinc-200"
        >
          <Check aria-hidden="true" className="size-4" />
          Save Preferences
        </button>
      </div>
    </div>
  );
}
