// The CPU of the real window at rest: Tolmi on Home (the record button pulses), Tolmi on Settings
// (nothing moves) and a bare WebKitGTK window that shows only the pulsing button drawn the same
// way, each settled and then read over 10 s windows. A window's CPU is the user and system time
// of the program and every process below it (the web and network processes), from /proc.
import { spawn } from 'node:child_process';
import { join } from 'node:path';
import { test, hostBinary } from '../../web/e2e/host/fixtures.ts';
import { appPid, measure, median, sleep } from './cpu.mts';

const WINDOWS = Number(process.env.IDLE_WINDOWS ?? 3);
const WINDOW_MS = 10_000;
const SETTLE_MS = 10_000;
const LABEL = process.env.IDLE_LABEL ?? 'this build';
const GOALS = { cores: 0.15, overBare: 1.5 };

const bareWindow = join(hostBinary, '..', 'tolmi_bench_bare_window');

/** Cores used by `root` and its descendants over each of WINDOWS consecutive windows. */
const cores = async (root: number) => (await measure([root], WINDOWS, WINDOW_MS)).cores;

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
