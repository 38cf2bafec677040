// Facts about top-level windows as the X server and the window manager see
// them: managed windows with their process ids, inner size, size hints;
// closing and resizing through the window manager like a user would.

import { x, type Display } from './display';

export interface ManagedWindow {
  id: string; // "0x01a00007"
  pid: number;
  title: string;
}

export interface SizeHints {
  minWidth?: number;
  minHeight?: number;
  maxWidth?: number;
  maxHeight?: number;
}

/** Top-level windows that the window manager manages (wmctrl -l -p). */
export function managedWindows(display: Display): ManagedWindow[] {
  const out = x(display, 'wmctrl', ['-l', '-p']);
  return out
    .split('\n')
    .filter((l) => l.trim())
    .map((line) => {
      const m = /^(0x[0-9a-f]+)\s+-?\d+\s+(\d+)\s+\S+\s?(.*)$/i.exec(line);
      if (!m) throw new Error(`unexpected wmctrl line: ${line}`);
      return { id: m[1]!, pid: Number(m[2]), title: m[3] ?? '' };
    });
}

export function windowsOf(display: Display, pid: number): ManagedWindow[] {
  return managedWindows(display).filter((w) => w.pid === pid);
}

/** The inner (client) size of a window, in pixels. */
export function innerSize(display: Display, id: string): { width: number; height: number } {
  const out = x(display, 'xwininfo', ['-id', id]);
  const width = Number(/Width:\s+(\d+)/.exec(out)?.[1]);
  const height = Number(/Height:\s+(\d+)/.exec(out)?.[1]);
  return { width, height };
}

export function sizeHints(display: Display, id: string): SizeHints {
  const out = x(display, 'xprop', ['-id', id, 'WM_NORMAL_HINTS']);
  const min = /minimum size: (\d+) by (\d+)/.exec(out);
  const max = /maximum size: (\d+) by (\d+)/.exec(out);
  return {
    minWidth: min ? Number(min[1]) : undefined,
    minHeight: min ? Number(min[2]) : undefined,
    maxWidth: max ? Number(max[1]) : undefined,
    maxHeight: max ? Number(max[2]) : undefined,
  };
}

/** The window that currently has the window manager's focus (_NET_ACTIVE_WINDOW), as "0x..." */
export function activeWindow(display: Display): string | null {
  const out = x(display, 'xprop', ['-root', '_NET_ACTIVE_WINDOW']);
  const m = /window id # (0x[0-9a-f]+)/i.exec(out);
  if (!m || Number(m[1]) === 0) return null;
  return `0x${Number(m[1]).toString(16).padStart(8, '0')}`;
}

/** Asks the window manager to close the window (as the title bar's close button does). */
export function closeWindow(display: Display, id: string): void {
  x(display, 'wmctrl', ['-i', '-c', id]);
}

/** Asks for a new inner size through the window manager (ConfigureRequest); it applies the hints. */
export function requestSize(display: Display, id: string, width: number, height: number): void {
  x(display, 'xdotool', ['windowsize', id, String(width), String(height)]);
}

/** Same window id written the way wmctrl and xprop write it. */
export function sameWindow(a: string | null, b: string | null): boolean {
  return a !== null && b !== null && Number(a) === Number(b);
}
