// Facts about a process and all its descendants, read from /proc: the
// processor time they have used and their proportional memory (PSS).
// Processes that end between two readings drop out of both sides.
import { readFileSync, readdirSync } from 'node:fs';

const TICKS_PER_SECOND = 100; // USER_HZ on Linux

function readStat(pid: number | string): { ppid: number; ticks: number } | null {
  try {
    const text = readFileSync(`/proc/${pid}/stat`, 'utf8');
    // The command name is in parentheses and may itself hold spaces or ")".
    const fields = text.slice(text.lastIndexOf(')') + 2).split(' ');
    return { ppid: Number(fields[1]), ticks: Number(fields[11]) + Number(fields[12]) };
  } catch {
    return null;
  }
}

/** The process ids of `root` and every process below it. */
export function processTree(root: number): number[] {
  const children = new Map<number, number[]>();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    const stat = readStat(name);
    if (!stat) continue;
    const list = children.get(stat.ppid) ?? [];
    list.push(Number(name));
    children.set(stat.ppid, list);
  }
  const out: number[] = [];
  const queue = [root];
  while (queue.length) {
    const pid = queue.shift()!;
    out.push(pid);
    queue.push(...(children.get(pid) ?? []));
  }
  return out;
}

/** Processor seconds (user + system) used so far by each process of the tree. */
export function cpuSeconds(root: number): Map<number, number> {
  const out = new Map<number, number>();
  for (const pid of processTree(root)) {
    const stat = readStat(pid);
    if (stat) out.set(pid, stat.ticks / TICKS_PER_SECOND);
  }
  return out;
}

/**
 * Share of one core used by the tree over `seconds`: the processor time used
 * in the window by the processes alive at both ends, over the wall time.
 */
export async function cpuShare(root: number, seconds: number): Promise<number> {
  const before = cpuSeconds(root);
  const t0 = performance.now();
  await new Promise((r) => setTimeout(r, seconds * 1000));
  const after = cpuSeconds(root);
  const wall = (performance.now() - t0) / 1000;
  let used = 0;
  for (const [pid, s] of after) if (before.has(pid)) used += s - before.get(pid)!;
  return used / wall;
}

/** Proportional set size of the whole tree, in bytes (smaps_rollup). */
export function pssBytes(root: number): number {
  let total = 0;
  for (const pid of processTree(root)) {
    try {
      const m = /^Pss:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'));
      if (m) total += Number(m[1]) * 1024;
    } catch {
      // ended meanwhile
    }
  }
  return total;
}

/** Anonymous memory of the whole tree, in bytes (smaps_rollup): the heaps, without mapped files. */
export function anonymousBytes(root: number): number {
  let total = 0;
  for (const pid of processTree(root)) {
    try {
      const m = /^Anonymous:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'));
      if (m) total += Number(m[1]) * 1024;
    } catch {
      // ended meanwhile
    }
  }
  return total;
}

/** PSS of each process of the tree by its command name, in bytes. */
export function pssByProcess(root: number): Record<string, number> {
  const out: Record<string, number> = {};
  for (const pid of processTree(root)) {
    try {
      const name = readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
      const m = /^Pss:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'));
      if (m) out[name] = (out[name] ?? 0) + Number(m[1]) * 1024;
    } catch {
      // ended meanwhile
    }
  }
  return out;
}
