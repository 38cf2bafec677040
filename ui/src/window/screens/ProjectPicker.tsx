// The project picker: the selected project and task on a button, and a
// list of projects with their tasks that drops over the window. Its only
// own state is whether the list is open.
import { useEffect, useRef, useState } from 'react';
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

  const choose = (project: Project, task: Task | null) => {
    onSelect(project, task);
    setOpen(false);
  };

  return (
    <section ref={rootRef} className="relative" data-testid="project-picker">
      <div className="text-[10px] font-bold uppercase tracking-[0.14em] mb-2 text-slate-500 dark:text-zinc-500">
        Assigned Project &amp; Task
      </div>
      <button
        type="button"
        data-testid="picker-button"
        aria-expanded={open}
        aria-disabled={isTracking}
        onClick={() => {
          if (!isTracking) setOpen((o) => !o);
        }}
        className={`w-full flex items-center gap-3 p-3 rounded-xl border text-left transition-all
          bg-white border-slate-200 shadow-sm dark:bg-zinc-950 dark:border-zinc-800 dark:shadow-none
          ${isTracking ? 'opacity-50 cursor-not-allowed' : 'hover:border-slate-300 dark:hover:border-zinc-700'}
          ${open ? 'ring-2 ring-slate-900/10 dark:ring-white/10' : ''}`}
      >
        <span className="size-9 shrink-0 grid place-items-center rounded-lg bg-slate-100 text-slate-600 dark:bg-zinc-900 dark:text-zinc-300">
          <Briefcase className="size-4" />
        </span>
        <span className="flex-1 min-w-0">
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
              <span className="font-mono text-[11px] text-slate-500 dark:text-zinc-500">
                {`${selectedProject.code ?? ''} · ${selectedProject.clientName || 'General'}`}
              </span>
            ) : (
              <span className="italic text-xs text-slate-400 dark:text-zinc-500">No project selected</span>
            )}
          </span>
        </span>
        <ChevronDown
          className={`size-4 shrink-0 text-slate-400 dark:text-zinc-500 transition-transform ${open ? 'rotate-180' : ''}`}
        />
      </button>

      {open && (
        <div
          data-testid="picker-list"
          role="listbox"
          className="absolute left-0 right-0 top-full mt-2 z-30 max-h-64 overflow-y-auto rounded-xl border p-1.5
            bg-white border-slate-200 shadow-xl dark:bg-zinc-950 dark:border-zinc-800 dark:shadow-black/60"
        >
          {projects.map((project) => {
            const projectChosen = selectedProject?.id === project.id && !selectedTask;
            const tasks = project.tasks ?? [];
            return (
              <div key={String(project.id)} data-testid="picker-project">
                <button
                  type="button"
                  role="option"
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
                      className="block text-[11px] min-h-[1em] truncate text-slate-500 dark:text-zinc-500"
                    >
                      {project.clientName}
                    </span>
                  </span>
                  {projectChosen && <Check className="size-4 shrink-0 text-emerald-500" />}
                </button>
                {tasks.length > 0 && (
                  <div className="ml-4 pl-2 my-0.5 border-l border-slate-200 dark:border-zinc-800 space-y-0.5">
                    {tasks.map((task) => {
                      const taskChosen = selectedTask?.id === task.id;
                      return (
                        <button
                          key={String(task.id)}
                          type="button"
                          role="option"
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
                                  : 'bg-slate-100 text-slate-500 dark:bg-zinc-800 dark:text-zinc-400'}`}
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
