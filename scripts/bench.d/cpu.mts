// The CPU of a window: the user and system time of a program and every process below it (the web
// and network processes), read from /proc over windows of time.
import { readdirSync, readFileSync } from 'node:fs';

const TICKS = 100; // getconf CLK_TCK on Linux

function statFields(pid: number): string[] {
  const stat = readFileSync(`/proc/${pid}/stat`, 'latin1');
  return stat.slice(stat.lastIndexOf(')') + 2).split(' ');
}

/** Parent of each process, from /proc/<pid>/stat (the field after the parenthesised name). */
function parents(): Map<number, number> {
  const found = new Map<number, number>();
  for (const entry of readdirSync('/proc').filter((name) => /^\d+$/.test(name))) {
    try {
      found.set(Number(entry), Number(statFields(Number(entry))[1]));
    } catch {
      // ended meanwhile
    }
  }
  return found;
}

export function withDescendants(root: number): number[] {
  const tree = parents();
  const all = [root];
  for (let i = 0; i < all.length; i++) for (const [pid, parent] of tree) if (parent === all[i]) all.push(pid);
  return all;
}

/** User and system ticks of one process, 0 once it has gone. */
function ownTicks(pid: number): number {
  try {
    const fields = statFields(pid);
    return Number(fields[11]) + Number(fields[12]); // utime, stime: fields 14 and 15
  } catch {
    return 0;
  }
}

/** User and system ticks of `root` and the processes below it. */
export function ticks(root: number): number {
  return withDescendants(root).reduce((sum, pid) => sum + ownTicks(pid), 0);
}

export const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

export interface Windows {
  /** Cores of the whole tree in each window. */
  cores: number[];
  /** Cores of each process of the tree, by its command name, in the window of the median. */
  byProcess: Map<string, number>;
}

/**
 * Cores used by the trees of `roots` together over each of `count` consecutive windows of
 * `windowMs`, with the share of each process in the median window.
 */
export async function measure(roots: number[], count: number, windowMs: number): Promise<Windows> {
  const cores: number[] = [];
  const shares: Map<string, number>[] = [];
  for (let i = 0; i < count; i++) {
    const pids = roots.flatMap(withDescendants);
    const before = new Map(pids.map((pid) => [pid, ownTicks(pid)]));
    const started = Date.now();
    await sleep(windowMs);
    const seconds = (Date.now() - started) / 1000;
    const share = new Map<string, number>();
    let sum = 0;
    for (const pid of pids) {
      const used = (ownTicks(pid) - before.get(pid)!) / TICKS / seconds;
      if (used < 0) continue;
      sum += used;
      let name = String(pid);
      try {
        name = readFileSync(`/proc/${pid}/comm`, 'latin1').trim();
      } catch {
        // gone: its time until then still counts
      }
      share.set(name, (share.get(name) ?? 0) + used);
    }
    cores.push(sum);
    shares.push(share);
  }
  const order = cores.map((value, index) => ({ value, index })).sort((a, b) => a.value - b.value);
  return { cores, byProcess: shares[order[Math.floor(order.length / 2)].index] };
}

export const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

/** The pid of the program the driver started: the one whose command is the automation build. */
export function appPid(home: string): number {
  for (const entry of readdirSync('/proc').filter((name) => /^\d+$/.test(name))) {
    try {
      const environ = readFileSync(`/proc/${entry}/environ`, 'latin1').split('\0');
      if (!environ.includes(`HOME=${home}`)) continue;
      if (readFileSync(`/proc/${entry}/comm`, 'latin1').startsWith('tolmi_automatio')) return Number(entry);
    } catch {
      // gone, or not ours to read
    }
  }
  throw new Error('the app is not running');
}
