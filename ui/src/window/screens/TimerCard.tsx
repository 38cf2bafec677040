// The timer card: status row with the "% Active" badge, the running time,
// the start/stop button, the notes field and the billable switch with the
// input count.
import { useLayoutEffect } from 'react';
import { Activity, DollarSign, FileText, Moon, Play, Square } from 'lucide-react';
import type { TrackerMetrics } from '../../service/types';
import { formatElapsed } from '../format';
import { useLive, type Live } from '../live';
import { motionBeat, useMotionMark } from '../motion';
import { pauseText, type SleepPause } from '../sleepPause';

export interface TimerCardProps {
  isTracking: boolean;
  /** A start or stop is under way: the button shows it and presses are ignored meanwhile. */
  isBusy: boolean;
  /** The running time; only the time text follows it. */
  elapsed: Live<number>;
  /** The native counters; only the badge and the input count follow them. */
  metrics: Live<TrackerMetrics>;
  notes: string;
  isBillable: boolean;
  onToggleTimer(): void;
  onNotesChange(notes: string): void;
  onBillableChange(isBillable: boolean): void;
  /** The sleep that ended the last session, shown under the timer until the next start. */
  sleepPause?: SleepPause | null;
  onResume?(): void;
}

export function TimerCard(props: TimerCardProps) {
  const { isTracking, isBusy, notes, isBillable } = props;
  const ring = useMotionMark<HTMLSpanElement>('status-ring');
  const spin = useMotionMark<HTMLSpanElement>('motion-spin');

  return (
    <section
      data-testid="timer-card"
      data-tracking={isTracking}
      className={`rounded-2xl border p-4 transition-all
        ${isTracking
          ? 'bg-white border-emerald-300 shadow-lg shadow-emerald-500/10 dark:bg-zinc-950 dark:border-emerald-500/40 dark:shadow-emerald-500/10'
          : 'bg-white border-slate-200 shadow-sm dark:bg-zinc-950 dark:border-zinc-800 dark:shadow-none'}`}
    >
      <div className="flex items-center justify-between h-6">
        <div className="flex items-center gap-2">
          <span className="relative flex size-2">
            {isTracking && <span ref={ring} className="status-ring absolute inset-0 rounded-full bg-emerald-500" />}
            <span className={`relative size-2 rounded-full ${isTracking ? 'bg-emerald-500' : 'bg-slate-300 dark:bg-zinc-600'}`} />
          </span>
          <span
            data-testid="status-label"
            className={`text-[10px] font-bold uppercase tracking-[0.14em]
              ${isTracking ? 'text-emerald-700 dark:text-emerald-400' : 'text-slate-500 dark:text-zinc-400'}`}
          >
            {isTracking ? 'Active Work Session' : 'Ready to Track'}
          </span>
        </div>
        {isTracking && <ActivityBadge metrics={props.metrics} />}
      </div>

      {/* The play symbol is white in the dark theme and black in the light one.
          The button is never disabled: a press during a start or stop is
          ignored by the controller, and the button shows why (dimmed, a
          turning ring, aria-busy). */}
      <div className="flex items-center justify-between gap-3 mt-3">
        <ElapsedTime elapsed={props.elapsed} />
        <button
          type="button"
          data-testid="start-stop"
          aria-label={isTracking ? 'Stop tracking' : 'Start tracking'}
          aria-busy={isBusy}
          onClick={props.onToggleTimer}
          className={`relative size-14 shrink-0 grid place-items-center rounded-2xl transition-all
            ${isBusy ? 'cursor-wait' : 'active:scale-95'}
            ${isTracking
              ? 'bg-red-500 hover:bg-red-600 text-white shadow-lg shadow-red-500/30'
              : 'bg-slate-100 text-black ring-1 ring-slate-300 hover:bg-slate-200 shadow-md shadow-slate-900/10 dark:bg-zinc-800 dark:text-white dark:ring-white/10 dark:hover:bg-zinc-700 dark:shadow-black/40'}`}
        >
          {isTracking ? (
            <Square aria-hidden="true" className={`size-5 fill-current ${isBusy ? 'opacity-40' : ''}`} />
          ) : (
            <Play aria-hidden="true" className={`size-6 fill-current translate-x-px ${isBusy ? 'opacity-40' : ''}`} />
          )}
          {isBusy && (
            <span
              data-testid="start-stop-busy"
              ref={spin}
              aria-hidden="true"
              className="absolute inset-2 rounded-full border-2 border-current border-t-transparent motion-spin"
            />
          )}
        </button>
      </div>

      {props.sleepPause && (
        <div className="flex items-center justify-between gap-2 mt-3">
          <span data-testid="sleep-pause" className="flex items-center gap-1.5 text-xs text-slate-500 dark:text-zinc-400">
            <Moon className="size-3.5 shrink-0" />
            {pauseText(props.sleepPause)}
          </span>
          <button
            type="button"
            data-testid="sleep-resume"
            onClick={props.onResume}
            className="shrink-0 text-xs font-semibold px-2.5 py-1 rounded-md border transition-colors
              border-slate-300 text-slate-700 hover:bg-slate-100
              dark:border-zinc-700 dark:text-zinc-200 dark:hover:bg-zinc-900"
          >
            Resume
          </button>
        </div>
      )}

      <div className="mt-4 pt-3 border-t border-slate-100 dark:border-zinc-800/80 space-y-2.5">
        <label className="focus-frame flex items-center gap-2 px-3 py-2 rounded-lg border transition-colors
          bg-slate-50 border-slate-200 focus-within:border-slate-400
          dark:bg-black dark:border-zinc-800 dark:focus-within:border-zinc-600">
          <FileText aria-hidden="true" className="size-4 shrink-0 text-slate-500 dark:text-zinc-400" />
          <input
            data-testid="notes"
            type="text"
            aria-label="Notes"
            value={notes}
            onChange={(e) => props.onNotesChange(e.target.value)}
            placeholder="What deliverable are you working on?"
            className="flex-1 min-w-0 bg-transparent text-sm outline-none placeholder:text-slate-500 dark:placeholder:text-zinc-400"
          />
        </label>
        <div className="flex items-center justify-between">
          <button
            type="button"
            data-testid="billable"
            aria-pressed={isBillable}
            onClick={() => props.onBillableChange(!isBillable)}
            className={`flex items-center gap-1 text-xs font-semibold px-2 py-1 -ml-2 rounded-md transition-colors
              hover:bg-slate-100 dark:hover:bg-zinc-900
              ${isBillable ? 'text-emerald-700 dark:text-emerald-400' : 'text-slate-600 dark:text-zinc-400'}`}
          >
            <DollarSign aria-hidden="true" className="size-3.5" />
            {isBillable ? 'Billable Work' : 'Non-Billable'}
          </button>
          <span data-testid="inputs" className="font-mono text-[10px] text-slate-500 dark:text-zinc-400">
            <InputCount metrics={props.metrics} />
          </span>
        </div>
      </div>
    </section>
  );
}

/**
 * The running time. Its second is the one change of the window while a
 * session runs, so the steps of the animated marks due about now are drawn
 * with it.
 */
function ElapsedTime({ elapsed }: { elapsed: Live<number> }) {
  const text = formatElapsed(useLive(elapsed));
  useLayoutEffect(motionBeat, [text]);
  return (
    <div data-testid="time-text" className="selectable font-mono font-bold text-[40px] leading-none tracking-tight tabular-nums">
      {text}
    </div>
  );
}

/** The tooltip of the badge and the count where input is not counted. */
export const NOT_MEASURED_TITLE = 'This desktop does not let the tracker count keyboard and mouse input';

// The counters arrive every second; these render only when their own figure changes.
// Where the desktop does not let the tracker count input, they say "not
// measured": a 0 % there would read as an idle user.
function ActivityBadge({ metrics }: { metrics: Live<TrackerMetrics> }) {
  const text = useLive(metrics, (m) => (m.input_counted === false ? 'not measured' : `${m.activity_score ?? 0}% Active`));
  const measured = text !== 'not measured';
  return (
    <span
      data-testid="activity-badge"
      title={measured ? undefined : NOT_MEASURED_TITLE}
      className={`flex items-center gap-1 text-[10px] font-semibold px-2 py-0.5 rounded-full border
        ${measured
          ? 'bg-emerald-50 text-emerald-700 border-emerald-200 dark:bg-emerald-500/10 dark:text-emerald-400 dark:border-emerald-500/30'
          : 'bg-slate-50 text-slate-600 border-slate-200 dark:bg-zinc-900 dark:text-zinc-400 dark:border-zinc-800'}`}
    >
      <Activity aria-hidden="true" className="size-3" />
      {text}
    </span>
  );
}

function InputCount({ metrics }: { metrics: Live<TrackerMetrics> }) {
  return useLive(metrics, (m) =>
    m.input_counted === false
      ? 'inputs not measured'
      : `${(m.mouse_events_count ?? 0) + (m.keyboard_events_count ?? 0)} inputs logged`,
  );
}
