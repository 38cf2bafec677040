// The day panel: today's total against the 8-hour goal and the first four
// entries of the list.
import { useEffect, useState } from 'react';
import { Clock, DollarSign } from 'lucide-react';
import type { TimeEntry } from '../../service/types';
import { DAY_GOAL_HOURS, dayTotal, entryHours } from '../format';
import { useLive, type Live } from '../live';
import { Panel } from './Panel';

export interface DayPanelProps {
  entries: TimeEntry[];
  /** The running session's time (0 while idle). */
  currentElapsedSeconds: Live<number>;
}

/**
 * The local date, renewed at each local midnight: "today" changes then even
 * while nothing runs (the total of the day before must not stay on show).
 */
function useLocalDay(): string {
  const [day, setDay] = useState(() => new Date().toDateString());
  useEffect(() => {
    const now = new Date();
    const next = new Date(now.getFullYear(), now.getMonth(), now.getDate() + 1);
    // A little past midnight, so the new date is surely read.
    const handle = setTimeout(() => setDay(new Date().toDateString()), next.getTime() - now.getTime() + 50);
    return () => clearTimeout(handle);
  }, [day]);
  return day;
}

/**
 * The day's total as shown: its texts and the bar change a few times an
 * hour, so the running time's seconds render nothing here until one of them
 * changes (the snapshot is the shown text, compared by value).
 */
function useShownTotal(entries: TimeEntry[], current: Live<number>) {
  const day = useLocalDay();
  const key = useLive(current, (seconds) => {
    const t = dayTotal(entries, seconds);
    return `${t.hoursText} ${t.percent} ${day}`;
  });
  const [hoursText, percent] = key.split(' ');
  return { hoursText: hoursText!, percent: Number(percent) };
}

export function DayPanel({ entries, currentElapsedSeconds }: DayPanelProps) {
  const total = useShownTotal(entries, currentElapsedSeconds);
  return (
    <Panel
      testId="day-panel"
      icon={Clock}
      title="Today's Tracked Time"
      aside={
        <div data-testid="day-total" className="font-mono text-sm font-bold whitespace-pre">
          {`${total.hoursText} hrs `}
          <span className="text-[10px] font-medium text-slate-500 dark:text-zinc-400">{`/ ${DAY_GOAL_HOURS}h goal`}</span>
        </div>
      }
    >

      <div className="mt-3 h-1.5 rounded-full overflow-hidden bg-slate-100 dark:bg-zinc-900">
        <div
          data-testid="day-bar"
          className="h-full rounded-full bg-gradient-to-r from-emerald-500 to-teal-400 transition-[width] duration-500"
          style={{ width: `${total.percent}%` }}
        />
      </div>
      <div className="mt-1.5 flex items-center justify-between text-[10px] text-slate-500 dark:text-zinc-400">
        <span data-testid="day-percent" className="font-mono">{`${total.percent}% completed`}</span>
        <span className="font-mono">{`Target: ${DAY_GOAL_HOURS.toFixed(1)} hrs/day`}</span>
      </div>

      {entries.length > 0 && (
        <ul className="mt-3 pt-3 border-t border-slate-100 dark:border-zinc-800/80 space-y-2">
          {entries.slice(0, 4).map((entry) => (
            <li key={String(entry.id)} data-testid="day-entry" className="flex items-center gap-3">
              <div className="flex-1 min-w-0">
                <div className="text-xs font-semibold truncate">
                  {entry.notes || entry.project?.name || 'Work Session'}
                </div>
                <div className="flex items-center text-[10px] text-slate-500 dark:text-zinc-400 truncate">
                  <span className="truncate">{entry.project?.name || 'General Project'}</span>
                  {entry.isBillable && (
                    <span className="flex items-center shrink-0 text-emerald-600 dark:text-emerald-500 whitespace-pre">
                      {' · '}
                      <DollarSign className="size-2.5" />
                      {' Billable'}
                    </span>
                  )}
                  {entry.endedAfterSleep === true && (
                    <span data-testid="day-entry-late" className="shrink-0 text-amber-600 dark:text-amber-500 whitespace-pre">
                      {' · ended after a sleep'}
                    </span>
                  )}
                </div>
              </div>
              <span className="font-mono text-xs font-semibold text-slate-600 dark:text-zinc-300">
                {`${entryHours(entry.durationSeconds)}h`}
              </span>
            </li>
          ))}
        </ul>
      )}
    </Panel>
  );
}
