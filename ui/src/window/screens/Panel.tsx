// The card frame of the main area's panels (activity, today's time): a title
// row with the icon and the title at the left and `aside` at the right, then
// the panel's own content.
import type { ReactNode } from 'react';
import type { LucideIcon } from 'lucide-react';

export interface PanelProps {
  testId: string;
  icon: LucideIcon;
  title: ReactNode;
  aside: ReactNode;
  children: ReactNode;
}

export function Panel({ testId, icon: Icon, title, aside, children }: PanelProps) {
  return (
    <section
      data-testid={testId}
      className="rounded-2xl border p-4 bg-white border-slate-200 shadow-sm dark:bg-zinc-950 dark:border-zinc-800 dark:shadow-none"
    >
      <div className="flex items-center justify-between">
        <div className="flex items-center gap-2 text-xs font-semibold text-slate-700 dark:text-zinc-300">
          <Icon className="size-4 text-slate-500 dark:text-zinc-500" />
          {title}
        </div>
        {aside}
      </div>
      {children}
    </section>
  );
}
