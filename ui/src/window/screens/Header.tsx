// The window's 56-pixel header: window dots, logo and name, the fixed
// "macOS" badge, and at the right the sync badge, the theme button, the
// privacy badge and the preferences button.
import { useEffect, useState } from 'react';
import { Moon, RefreshCw, Settings, Shield, Sun, Wifi, WifiOff } from 'lucide-react';
import type { SyncStatus, UserProfile } from '../../service/types';
import { headerInitials } from '../format';
import { useMotionMark } from '../motion';

/** Where the header gets the offline queue's statuses from. */
export interface SyncFeed {
  /** The current status; read once, for the badge before the queue publishes one. */
  getStatus(): SyncStatus;
  /** Calls `listener` with every status the queue publishes; returns the unsubscribe. */
  subscribe(listener: (status: SyncStatus) => void): () => void;
}

export interface HeaderProps {
  sync: SyncFeed;
  theme: string;
  isPrivacyMode: boolean;
  currentUser: UserProfile | null;
  onToggleTheme(): void;
  onOpenSettings(): void;
}

export function Header({ sync, theme, isPrivacyMode, currentUser, onToggleTheme, onOpenSettings }: HeaderProps) {
  const [status, setStatus] = useState<SyncStatus>(() => ({ ...sync.getStatus(), isSyncing: false }));
  useEffect(() => sync.subscribe(setStatus), [sync]);
  const dark = theme === 'dark';
  const initials = headerInitials(currentUser?.fullName);

  return (
    <header
      data-testid="header"
      className="h-14 shrink-0 flex items-center justify-between gap-2 px-3 border-b
        bg-white/90 border-slate-200 dark:bg-black/90 dark:border-zinc-800/80"
    >
      <div className="flex items-center gap-2 min-w-0">
        <div className="flex shrink-0 items-center gap-1.5" aria-hidden="true">
          <span className="size-2.5 rounded-full bg-[#ff5f57]" />
          <span className="size-2.5 rounded-full bg-[#febc2e]" />
          <span className="size-2.5 rounded-full bg-[#28c840]" />
        </div>
        {/* One line only: in a narrow window with every badge shown on the
            right, the "macOS" badge wraps out of sight instead of overlapping. */}
        <div className="flex flex-wrap items-center gap-x-1.5 h-5 min-w-0 overflow-hidden">
          <img src="/logo.png" alt="Kestrova" className="size-4 shrink-0 rounded-sm" />
          {/* The window's one top heading: every main screen has one. */}
          <h1 className="font-bold text-[13px] leading-5 tracking-tight">Kestrova</h1>
          <span
            className="text-[9px] leading-none font-semibold tracking-wide px-1 py-1 rounded
              bg-slate-100 text-slate-600 border border-slate-200
              dark:bg-zinc-900 dark:text-zinc-400 dark:border-zinc-800"
          >
            macOS
          </span>
        </div>
      </div>

      <div className="flex shrink-0 items-center gap-0.5">
        <SyncBadge status={status} />
        <button
          type="button"
          data-testid="theme-button"
          title={dark ? 'Switch to Light Theme' : 'Switch to Dark Theme'}
          aria-label={dark ? 'Switch to Light Theme' : 'Switch to Dark Theme'}
          onClick={onToggleTheme}
          className="size-7 grid place-items-center rounded-lg transition-colors
            text-slate-600 hover:bg-slate-100 dark:hover:bg-zinc-900"
        >
          {dark ? <Sun aria-hidden="true" className="size-4 text-amber-400" /> : <Moon aria-hidden="true" className="size-4" />}
        </button>
        {isPrivacyMode && (
          <span
            data-testid="privacy-badge"
            role="img"
            aria-label="Privacy Blur Active"
            title="Privacy Blur Active"
            className="flex items-center gap-1 text-[10px] font-semibold px-1.5 py-0.5 rounded-full
              bg-emerald-50 text-emerald-700 border border-emerald-200
              dark:bg-emerald-500/10 dark:text-emerald-400 dark:border-emerald-500/30"
          >
            <Shield aria-hidden="true" className="size-3" />
            Blur
          </span>
        )}
        <button
          type="button"
          data-testid="preferences-button"
          title="Open Preferences"
          aria-label={`Open Preferences, ${initials}`}
          onClick={onOpenSettings}
          className="flex items-center gap-1 pl-0.5 pr-1.5 py-0.5 rounded-full border transition-colors
            border-slate-200 hover:bg-slate-100 dark:border-zinc-800 dark:hover:bg-zinc-900"
        >
          <span
            data-testid="header-initials"
            className="size-6 rounded-full grid place-items-center text-[10px] font-bold
              bg-slate-900 text-white dark:bg-white dark:text-black"
          >
            {initials}
          </span>
          <Settings aria-hidden="true" className="size-3.5 text-slate-500 dark:text-zinc-400" />
        </button>
      </div>
    </header>
  );
}

function SyncBadge({ status }: { status: SyncStatus }) {
  const pulse = useMotionMark<HTMLSpanElement>('motion-pulse');
  const spin = useMotionMark<SVGSVGElement>('motion-spin');
  const base = 'flex items-center gap-1 text-[10px] font-semibold px-1.5 py-0.5 rounded-full border whitespace-nowrap';
  if (!status.isOnline) {
    return (
      <span
        data-testid="sync-badge"
        ref={pulse}
        role="status"
        title="Working in Offline Mode. Proof-of-work records are safely stored locally and will auto-sync on reconnect."
        className={`${base} motion-pulse bg-amber-50 text-amber-700 border-amber-200
          dark:bg-amber-500/10 dark:text-amber-400 dark:border-amber-500/30`}
      >
        <WifiOff aria-hidden="true" className="size-3" />
        {status.pendingCount > 0 ? `Offline (${status.pendingCount})` : 'Offline'}
      </span>
    );
  }
  if (status.isSyncing) {
    return (
      <span
        data-testid="sync-badge"
        role="status"
        title="Syncing offline proof-of-work records to cloud backend..."
        className={`${base} bg-sky-50 text-sky-700 border-sky-200
          dark:bg-sky-500/10 dark:text-sky-400 dark:border-sky-500/30`}
      >
        <RefreshCw ref={spin} aria-hidden="true" className="size-3 motion-spin" />
        Syncing...
      </span>
    );
  }
  if (status.pendingCount > 0) {
    return (
      <span
        data-testid="sync-badge"
        role="status"
        title={`${status.pendingCount} records buffered locally`}
        className={`${base} bg-emerald-50 text-emerald-700 border-emerald-200
          dark:bg-emerald-500/10 dark:text-emerald-400 dark:border-emerald-500/30`}
      >
        <Wifi aria-hidden="true" className="size-3" />
        {`${status.pendingCount} queued`}
      </span>
    );
  }
  return null;
}
