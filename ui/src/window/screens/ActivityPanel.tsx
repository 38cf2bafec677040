// The activity panel: the foreground application, the "Snapshot" button,
// and the last capture's preview with its blur button.
import { Camera, Eye, EyeOff, Monitor } from 'lucide-react';
import type { ActiveAppInfo } from '../../service/types';
import { useMotionMark } from '../motion';
import { Panel } from './Panel';

export interface ActivityPanelProps {
  /** While idle nothing is polled: the row says so instead of a stale or pending application. */
  isTracking: boolean;
  activeWindow: ActiveAppInfo | null;
  screenshotUrl: string | null;
  isPrivacyMode: boolean;
  onManualCapture(): void;
  onPrivacyChange(on: boolean): void;
}

export function ActivityPanel({ isTracking, activeWindow, screenshotUrl, isPrivacyMode, onManualCapture, onPrivacyChange }: ActivityPanelProps) {
  const pulse = useMotionMark<HTMLSpanElement>('motion-pulse');
  return (
    <Panel
      testId="activity-panel"
      icon={Monitor}
      title="Active Application"
      aside={
        <button
          type="button"
          data-testid="snapshot"
          title="Capture instant screen snapshot"
          onClick={onManualCapture}
          className="flex items-center gap-1.5 text-[11px] font-semibold px-2.5 py-1 rounded-lg border transition-colors
            border-slate-200 text-slate-600 hover:bg-slate-100
            dark:border-zinc-800 dark:text-zinc-300 dark:hover:bg-zinc-900"
        >
          <Camera aria-hidden="true" className="size-3.5" />
          Snapshot
        </button>
      }
    >
      <div className="mt-3 flex items-center gap-2 px-3 py-2 rounded-lg bg-slate-50 dark:bg-black border border-slate-100 dark:border-zinc-900">
        {isTracking ? (
          <>
            <span ref={pulse} className="size-1.5 shrink-0 rounded-full bg-emerald-500 motion-pulse" />
            <span data-testid="app-name" className="flex-1 min-w-0 truncate text-xs font-semibold">
              {activeWindow?.app_name || 'Detecting Active Window...'}
            </span>
            <span data-testid="app-title" className="max-w-[130px] truncate text-[11px] text-slate-500 dark:text-zinc-400">
              {activeWindow?.title || 'Desktop Session'}
            </span>
          </>
        ) : (
          <>
            <span className="size-1.5 shrink-0 rounded-full bg-slate-300 dark:bg-zinc-600" />
            <span data-testid="app-name" className="flex-1 min-w-0 truncate text-xs font-semibold text-slate-600 dark:text-zinc-400">
              Not tracking
            </span>
          </>
        )}
      </div>

      {screenshotUrl && (
        <div
          data-testid="preview"
          className="relative mt-3 aspect-video overflow-hidden rounded-xl border border-slate-200 bg-slate-100 dark:border-zinc-800 dark:bg-zinc-900"
        >
          <img
            src={screenshotUrl}
            alt="Screen capture preview"
            className={`size-full object-cover transition-[filter,transform] duration-300
              ${isPrivacyMode ? 'blur-[12px] scale-110' : ''}`}
          />
          <button
            type="button"
            data-testid="blur-button"
            aria-label="Blur"
            aria-pressed={isPrivacyMode}
            onClick={() => onPrivacyChange(!isPrivacyMode)}
            className="absolute bottom-2 right-2 flex items-center gap-1 text-[10px] font-semibold px-2 py-1 rounded-md
              bg-black/70 text-white backdrop-blur border border-white/10 hover:bg-black/80"
          >
            {isPrivacyMode ? (
              <>
                <EyeOff aria-hidden="true" className="size-3 text-amber-400" />
                Blur: On
              </>
            ) : (
              <>
                <Eye aria-hidden="true" className="size-3" />
                Blur: Off
              </>
            )}
          </button>
        </div>
      )}
    </Panel>
  );
}
