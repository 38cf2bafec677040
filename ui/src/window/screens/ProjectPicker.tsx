// The project picker: the selected project and task on a button, and a
// list of projects with their tasks that drops over the window. Its only
// own state is whether the list is open.
//
// Keyboard: the button opens the list (Enter, Space, or the down and up
// arrows); in the list the arrows, Home and End move between the rows (every
// project and task row is an option), Enter or Space chooses, Escape closes
// without a choice and Tab closes and goes on; focus comes back to the
// button whenever the list closes from inside.
import { useEffect, useId, useRef, useState, type KeyboardEvent } from 'react';
import { Briefcase, Check, CheckCircle2, ChevronDown } from 'lucide-react';
import type { Project, Task } from '../../service/types';

export interface ProjectPickerProps {
  projects: Project[];
  selectedProject: Project | null;
  selectedTask: Task | null;
  isTracking: boolean;
  onSelect(project: Project, task: Task | null): void;
}

export function ProjectPicker({ projects, selectedProject, selectedTask, isTracking, onSelect }: ProjectPickerProps) {
  const [open, setOpen] = useState(false);
  const rootRef = useRef<HTMLDivElement>(null);
  const buttonRef = useRef<HTMLButtonElement>(null);
  const listRef = useRef<HTMLDivElement>(null);
  const ids = useId();
  const labelId = `${ids}-label`;
  const listId = `${ids}-list`;
  // Which row gets focus when the list opens: the chosen one (else the first), or the last.
  const openAt = useRef<'selected' | 'last'>('selected');

  // A press anywhere outside the picker closes the list without a choice.
  useEffect(() => {
    if (!open) return;
    const onDown = (event: MouseEvent) => {
      if (rootRef.current && !rootRef.current.contains(event.target as Node)) setOpen(false);
    };
    document.addEventListener('mousedown', onDown);
    return () => document.removeEventListener('mousedown', onDown);
  }, [open]);

  // A session that starts while the list is open closes it.
  useEffect(() => {
    if (isTracking) setOpen(false);
  }, [isTracking]);

  const options = () => Array.from(listRef.current?.querySelectorAll<HTMLElement>('[role="option"]') ?? []);

  // On opening, focus goes to a row so that the arrows work at once.
  useEffect(() => {
    if (!open) return;
    const rows = options();
    const target =
      openAt.current === 'last'
        ? rows[rows.length - 1]
        : (rows.find((row) => row.getAttribute('aria-selected') === 'true') ?? rows[0]);
    (target ?? listRef.current)?.focus();
  }, [open]);

  const close = (refocus: boolean) => {
    setOpen(false);
    if (refocus) buttonRef.current?.focus();
  };

  const choose = (project: Project, task: Task | null) => {
    onSelect(project, task);
    close(listRef.current?.contains(document.activeElement) ?? false);
  };

  const openWith = (at: 'selected' | 'last') => {
    if (isTracking) return;
    openAt.current = at;
    setOpen(true);
  };

  const onButtonKeyDown = (event: KeyboardEvent) => {
    if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
      event.preventDefault();
      if (!open) openWith(event.key === 'ArrowDown' ? 'selected' : 'last');
      else options()[0]?.focus();
    } else if (event.key === 'Escape' && open) {
      event.preventDefault();
      close(true);
    }
  };

  const onListKeyDown = (event: KeyboardEvent) => {
    const rows = options();
    const at = rows.indexOf(document.activeElement as HTMLElement);
    const move = (to: number) => {
      event.preventDefault();
      rows[Math.max(0, Math.min(rows.length - 1, to))]?.focus();
    };
    switch (event.key) {
      case 'ArrowDown':
        return move(at < 0 ? 0 : at + 1);
      case 'ArrowUp':
        return move(at < 0 ? rows.length - 1 : at - 1);
      case 'Home':
        return move(0);
      case 'End':
        return move(rows.length - 1);
      case 'Escape':
        event.preventDefault();
        event.stopPropagation();
        return close(true);
      case 'Tab':
        // Focus goes back to the button first, so the browser's Tab moves on from there.
        return close(true);
    }
  };

  return (
    <section ref={rootRef} className="relative" data-testid="project-picker">
      <div id={labelId} className="text-[10px] font-bold uppercase tracking-[0.14em] mb-2 text-slate-500 dark:text-zinc-400">
        Assigned Project &amp; Task
      </div>
      <button
        type="button"
        data-testid="picker-button"
        ref={buttonRef}
        aria-haspopup="listbox"
        aria-expanded={open}
        aria-controls={open ? listId : undefined}
        aria-labelledby={`${labelId} ${ids}-value`}
        aria-disabled={isTracking}
        onClick={() => {
          if (open) close(false);
          else openWith('selected');
        }}
        onKeyDown={onButtonKeyDown}
        className={`w-full flex items-center gap-3 p-3 rounded-xl border text-left transition-all
          bg-white border-slate-200 shadow-sm dark:bg-zinc-950 dark:border-zinc-800 dark:shadow-none
          ${isTracking ? 'opacity-50 cursor-not-allowed' : 'hover:border-slate-300 dark:hover:border-zinc-700'}
          ${open ? 'ring-2 ring-slate-900/10 dark:ring-white/10' : ''}`}
      >
        <span className="size-9 shrink-0 grid place-items-center rounded-lg bg-slate-100 text-slate-600 dark:bg-zinc-900 dark:text-zinc-300">
          <Briefcase className="size-4" />
        </span>
        <span id={`${ids}-value`} className="flex-1 min-w-0">
          <span data-testid="picker-line1" className="block text-sm font-semibold truncate">
            {selectedProject ? selectedProject.name : 'Select a Project...'}
          </span>
          <span data-testid="picker-line2" className="block mt-0.5 truncate">
            {selectedTask ? (
              <span className="flex items-center gap-1 text-xs text-slate-600 dark:text-zinc-400">
                <CheckCircle2 className="size-3 shrink-0 text-emerald-500" />
                <span className="truncate">{selectedTask.name}</span>
              </span>
            ) : selectedProject ? (
              <span className="font-mono text-[11px] text-slate-500 dark:text-zinc-400">
                {`${selectedProject.code ?? ''} · ${selectedProject.clientName || 'General'}`}
              </span>
            ) : (
              <span className="italic text-xs text-slate-500 dark:text-zinc-400">No project selected</span>
            )}
          </span>
        </span>
        <ChevronDown
          className={`size-4 shrink-0 text-slate-500 dark:text-zinc-500 transition-transform ${open ? 'rotate-180' : ''}`}
        />
      </button>

      {open && (
        <div
          data-testid="picker-list"
          id={listId}
          ref={listRef}
          role="listbox"
          aria-labelledby={labelId}
          tabIndex={-1}
          onKeyDown={onListKeyDown}
          className="absolute left-0 right-0 top-full mt-2 z-30 max-h-64 overflow-y-auto rounded-xl border p-1.5
            bg-white border-slate-200 shadow-xl dark:bg-zinc-950 dark:border-zinc-800 dark:shadow-black/60"
        >
          {projects.map((project) => {
            const projectChosen = selectedProject?.id === project.id && !selectedTask;
            const tasks = project.tasks ?? [];
            return (
              <div key={String(project.id)} data-testid="picker-project" role="none">
                <button
                  type="button"
                  role="option"
                  tabIndex={-1}
                  aria-selected={projectChosen}
                  onClick={() => choose(project, null)}
                  className={`w-full flex items-center gap-2 px-3 py-2 rounded-lg text-left transition-colors
                    ${projectChosen
                      ? 'bg-slate-100 dark:bg-zinc-900'
                      : 'hover:bg-slate-50 dark:hover:bg-zinc-900/60'}`}
                >
                  <span className="flex-1 min-w-0">
                    <span className="block text-sm font-semibold truncate">{project.name}</span>
                    <span
                      data-testid="picker-project-client"
                      className="block text-[11px] min-h-[1em] truncate text-slate-500 dark:text-zinc-400"
                    >
                      {project.clientName}
                    </span>
                  </span>
                  {projectChosen && <Check className="size-4 shrink-0 text-emerald-500" />}
                </button>
                {tasks.length > 0 && (
                  <div role="none" className="ml-4 pl-2 my-0.5 border-l border-slate-200 dark:border-zinc-800 space-y-0.5">
                    {tasks.map((task) => {
                      const taskChosen = selectedTask?.id === task.id;
                      return (
                        <button
                          key={String(task.id)}
                          type="button"
                          role="option"
                          tabIndex={-1}
                          data-testid="picker-task"
                          aria-selected={taskChosen}
                          onClick={() => choose(project, task)}
                          className={`w-full flex items-center gap-2 px-2.5 py-1.5 rounded-md text-left text-xs transition-colors
                            ${taskChosen
                              ? 'bg-slate-900 text-white dark:bg-white dark:text-black'
                              : 'text-slate-700 hover:bg-slate-50 dark:text-zinc-300 dark:hover:bg-zinc-900/60'}`}
                        >
                          <span className="flex-1 truncate">{task.name}</span>
                          {task.priority && (
                            <span
                              className={`text-[9px] font-bold uppercase tracking-wider px-1.5 py-0.5 rounded
                                ${taskChosen
                                  ? 'bg-white/20 dark:bg-black/10'
                                  : 'bg-slate-100 text-slate-600 dark:bg-zinc-800 dark:text-zinc-300'}`}
                            >
                              {task.priority}
                            </span>
                          )}
                        </button>
                      );
                    })}
                  </div>
                )}
              </div>
            );
          })}
        </div>
      )}
    </section>
  );
}
