// The CPU of the real window at rest: Tolmi on Home (the record button pulses), Tolmi on Settings
// (nothing moves) and a bare WebKitGTK window that shows only the pulsing button drawn the same
// way, each settled and then read over 10 s windows. A window's CPU is the user and system time
// of the program and every process below it (the web and network processes), from /proc.
import { spawn } from 'node:child_process';
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { test, hostBinary } from '../../web/e2e/host/fixtures.ts';

const WINDOWS = Number(process.env.IDLE_WINDOWS ?? 3);
const WINDOW_MS = 10_000;
const SETTLE_MS = 10_000;
const LABEL = process.env.IDLE_LABEL ?? 'this build';
const GOALS = { cores: 0.15, overBare: 1.5 };
const TICKS = 100; // getconf CLK_TCK on Linux

const bareWindow = join(hostBinary, '..', 'tolmi_bench_bare_window');

/** Parent of each process, from /proc/<pid>/stat (the field after the parenthesised name). */
function parents(): Map<number, number> {
  const found = new Map<number, number>();
  for (const entry of readdirSync('/proc').filter((name) => /^\d+$/.test(name))) {
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'latin1');
      found.set(Number(entry), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch {
      // ended meanwhile
    }
  }
  return found;
}

function withDescendants(root: number): number[] {
  const tree = parents();
  const all = [root];
  for (let i = 0; i < all.length; i++) for (const [pid, parent] of tree) if (parent === all[i]) all.push(pid);
  return all;
}

/** User and system ticks of `root` and the processes below it. */
function ticks(root: number): number {
  let sum = 0;
  for (const pid of withDescendants(root)) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, 'latin1');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      sum += Number(fields[11]) + Number(fields[12]); // utime, stime: fields 14 and 15
    } catch {
      // ended meanwhile
    }
  }
  return sum;
}

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

/** Cores used by `root` and its descendants over each of WINDOWS consecutive windows. */
async function cores(root: number): Promise<number[]> {
  const found: number[] = [];
  for (let i = 0; i < WINDOWS; i++) {
    const before = ticks(root);
    const started = Date.now();
    await sleep(WINDOW_MS);
    found.push((ticks(root) - before) / TICKS / ((Date.now() - started) / 1000));
  }
  return found;
}

/** The pid of the program the driver started: the one whose command is the automation build. */
function appPid(home: string): number {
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

test('CPU at rest', async ({ app, hostEnv, env }) => {
  await app.waitFor(
    `return !!window.__TOLMI_HOST__ && document.querySelector('main h1')?.textContent === 'Welcome back'`,
    [],
    20_000,
  );
  const pid = appPid(hostEnv.home);
  await sleep(SETTLE_MS);
  const home = await cores(pid);

  await app.click('aside a[href="/settings"]');
  await app.waitFor(`return document.querySelector('main h1')?.textContent === 'Settings'`);
  await sleep(SETTLE_MS);
  const settings = await cores(pid);

  const bare = spawn(bareWindow, ['pulse'], { env, stdio: 'ignore' });
  let bareCores: number[];
  try {
    await sleep(SETTLE_MS);
    bareCores = await cores(bare.pid!);
  } finally {
    bare.kill('SIGTERM');
  }

  const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
  const list = (values: number[]) => values.map((v) => v.toFixed(2)).join(', ');
  const detail = (values: number[]) => `median of ${WINDOWS} windows of 10 s (${list(values)})`;
  const line = (what: string, value: number, goal: string, met: boolean | null, values: string) =>
    `  ${what.padEnd(44)} ${value.toFixed(2).padStart(6)}  ${goal.padEnd(22)} ${met === null ? '      ' : met ? 'met   ' : 'MISSED'}  ${values}`;
  const [onHome, onSettings, onBare] = [median(home), median(settings), median(bareCores)];
  console.log(
    [
      `${LABEL}:`,
      line('Tolmi on Home, cores', onHome, `goal <= ${GOALS.cores} cores`, onHome <= GOALS.cores, detail(home)),
      line('Tolmi on Settings, cores', onSettings, `goal <= ${GOALS.cores} cores`, onSettings <= GOALS.cores, detail(settings)),
      line('bare window with the pulsing button, cores', onBare, 'baseline', null, detail(bareCores)),
      line('Tolmi on Home over the bare window', onHome / onBare, `goal <= ${GOALS.overBare} times`,
        onHome <= GOALS.overBare * onBare, ''),
    ].join('\n'),
  );
});
