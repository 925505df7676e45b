import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { SCHEMA_SQL } from '../../src/library/database';
import type { WebDriverSession } from '../../test/webdriver';
import { expect, test, type HostProcess } from './fixtures';
import {
  appReady,
  closeWindowTool,
  hostPid,
  inPage,
  processEnded,
  sqlite,
  tolmiWindows,
  waitForMainWindow,
  waitUntil,
} from './road-helpers';

// A query that never ends and holds one row at a time: the host stays busy, its memory does not grow.
const ENDLESS =
  'WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c) SELECT count(*) AS n FROM c';

// The host's processes whose parent is `pid`, by the name the kernel keeps (15 characters at most).
function childrenNamed(pid: number, name: string): number[] {
  const found: number[] = [];
  for (const entry of execFileSync('ps', ['-o', 'pid=,comm=', '--ppid', String(pid)], {
    encoding: 'utf8',
  }).split('\n')) {
    const [child, comm] = entry.trim().split(/\s+/);
    if (comm && name.startsWith(comm)) found.push(Number(child));
  }
  return found;
}

// Ends every web process of the host `pid` as soon as it has become one (it carries its own name
// once it runs), until the host ends or `timeoutMs` is over. Busy on purpose: the window between
// a web process's start and its first word to the host is short.
function killEachWebProcessAtBirth(pid: number, timeoutMs: number): void {
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    let threads: string[];
    try {
      if (/\) [ZX] /.test(readFileSync(`/proc/${pid}/stat`, 'utf8'))) return;
      threads = readdirSync(`/proc/${pid}/task`);
    } catch {
      return; // ended
    }
    for (const thread of threads) {
      let children = '';
      try {
        children = readFileSync(`/proc/${pid}/task/${thread}/children`, 'utf8');
      } catch {
        // the thread ended meanwhile
      }
      for (const child of children.split(' ').filter(Boolean)) {
        try {
          if (readFileSync(`/proc/${child}/comm`, 'utf8').startsWith('WebKitWebProces')) process.kill(Number(child), 'SIGKILL');
        } catch {
          // gone already
        }
      }
    }
  }
}

function endWebProcess(host: HostProcess, before = 0): number {
  const web = childrenNamed(host.process.pid ?? 0, 'WebKitWebProcess').find((pid) => pid !== before) ?? 0;
  expect(web).toBeGreaterThan(0);
  process.kill(web, 'SIGKILL');
  return web;
}

// How many pixels of the window have the reload notice's own background colour, which the app
// itself never uses.
function noticePixels(env: NodeJS.ProcessEnv, window: string): number {
  const shot = execFileSync('import', ['-window', window, 'png:-'], { env, maxBuffer: 64 * 1024 * 1024 });
  const histogram = execFileSync('convert', ['png:-', '-format', '%c', 'histogram:info:-'], {
    input: shot,
    maxBuffer: 64 * 1024 * 1024,
    encoding: 'utf8',
  });
  const line = histogram.split('\n').find((entry) => entry.includes('#1F2937'));
  return line ? Number(line.trim().split(':')[0]) : 0;
}

// The CPU time a process has used so far, in clock ticks (user + system).
function cpuTicks(pid: number): number {
  const fields = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return Number(fields[11]) + Number(fields[12]);
}

const insertRecording = (id: string) =>
  `INSERT INTO recordings (id, name, duration, status) VALUES ('${id}', 'Recording ${id}', 72, 'completed');`;

// The list of recordings that the page mirrors into its web storage (stored as UTF-16).
function mirror(appData: string): string {
  const file = join(appData, 'webview/data/localstorage/tolmi_localhost_0.localstorage');
  if (!existsSync(file)) return '';
  try {
    const hex = sqlite(
      file,
      "SELECT hex(value) FROM ItemTable WHERE key = 'tolmi-recordings-cache'",
    );
    return Buffer.from(hex, 'hex').toString('utf16le');
  } catch {
    return ''; // not written yet
  }
}

// A library with one recording `id`, as the page stores it, and the shipped host started on it;
// answers once the page has mirrored the library.
async function launchWithLibrary(launch: () => HostProcess, env: NodeJS.ProcessEnv, appData: string, id: string) {
  const database = join(appData, 'tolmi.db');
  mkdirSync(appData, { recursive: true });
  sqlite(database, `${SCHEMA_SQL} ${insertRecording(id)}`);
  const host = launch();
  const window = await waitForMainWindow(env, host);
  await waitUntil('the page to mirror the library', () => mirror(appData).includes(`"${id}"`), 30_000);
  return { database, host, window };
}

async function openKeptTable(app: WebDriverSession, rows: number): Promise<void> {
  await inPage(
    app,
    `const db = 'sqlite:tolmi.db';
     await host.invoke('sql.load', { db });
     await host.invoke('sql.execute', { db, query: 'CREATE TABLE IF NOT EXISTS kept (n INTEGER)', values: [] });
     for (let n = 0; n < args[0]; n++)
       await host.invoke('sql.execute', { db, query: 'INSERT INTO kept VALUES ($1)', values: [n] });`,
    [rows],
  );
}

test.describe('the end of a run', () => {
  test('closing the window while a statement runs ends the host and keeps every answered statement', async ({
    app,
    env,
    hostEnv,
  }) => {
    await appReady(app);
    await openKeptTable(app, 20);
    const pid = hostPid(hostEnv.home);
    // Sent and never awaited: the page is gone before it could be answered.
    await app.execute(
      `window.__TOLMI_HOST__.invoke('sql.select', { db: 'sqlite:tolmi.db', query: arguments[0], values: [] }); return null;`,
      [ENDLESS],
    );
    // The statement is running once the host keeps a CPU busy.
    const before = cpuTicks(pid);
    await waitUntil('the statement to run', () => cpuTicks(pid) - before > 20, 10_000);

    const window = await waitForMainWindow(env);
    execFileSync(closeWindowTool, [window], { env });
    await waitUntil(
      'the host to end',
      () => processEnded(pid),
      15_000,
    );

    const database = join(hostEnv.appData, 'tolmi.db');
    expect(sqlite(database, 'PRAGMA integrity_check; SELECT count(*), sum(n) FROM kept;')).toBe(
      'ok\n20|190',
    );
  });
});

test.describe('a web process that ends', () => {
  test('is noticed once on the error output and the page comes back on Home with the library', async ({
    launch,
    env,
    hostEnv,
  }) => {
    const { database, host, window } = await launchWithLibrary(launch, env, hostEnv.appData, 'kept');
    // Only a page that loads again can show this one: a dead page's last frame stays as it was.
    sqlite(database, insertRecording('added'));

    endWebProcess(host);
    // The page that loads again reads the whole library from the database and mirrors it.
    await waitUntil(
      'the page to load the library again',
      () => mirror(hostEnv.appData).includes('"added"'),
      30_000,
    );
    expect(mirror(hostEnv.appData)).toContain('"kept"');

    expect(host.output().match(/.*the web process ended.*\n/g)).toEqual([
      'tolmi: the web process ended (it crashed); loading the page again\n',
    ]);
    execFileSync(closeWindowTool, [window], { env });
    expect(await host.exited).toBe(0);
  });

  test('the page loaded again says so; the third end within a minute gives the error page instead', async ({
    launch,
    env,
    hostEnv,
  }) => {
    const { database, host, window } = await launchWithLibrary(launch, env, hostEnv.appData, 'r0');
    expect(noticePixels(env, window)).toBe(0);

    // Each time a page that comes back reads a recording that only it can have seen.
    for (const added of ['r1', 'r2']) {
      sqlite(database, insertRecording(added));
      endWebProcess(host);
      await waitUntil('the page to load again', () => mirror(hostEnv.appData).includes(`"${added}"`), 30_000);
      await waitUntil('the notice', () => noticePixels(env, window) > 5000, 15_000);
    }

    // The third end within the minute: no reload, the error page.
    sqlite(database, insertRecording('r3'));
    const third = endWebProcess(host);
    await waitUntil('the error page', () => host.output().includes('showing an error page'), 15_000);
    await waitUntil('the notice to go', () => noticePixels(env, window) === 0, 15_000);
    // The error page's own process ending loads nothing again.
    await waitUntil(
      "the error page's web process",
      () => childrenNamed(host.process.pid ?? 0, 'WebKitWebProcess').some((pid) => pid !== third),
      15_000,
    );
    endWebProcess(host, third);
    await waitUntil('the end to be noticed', () => host.output().includes('the web process of the error page ended'), 15_000);
    expect(host.output().match(/.*the web process.*\n/g)).toEqual([
      'tolmi: the web process ended (it crashed); loading the page again\n',
      'tolmi: the web process ended (it crashed); loading the page again\n',
      'tolmi: the web process ended (it crashed) 3 times within a minute; showing an error page instead of the page\n',
      'tolmi: the web process of the error page ended (it crashed)\n',
    ]);
    expect(mirror(hostEnv.appData)).not.toContain('"r3"');
    execFileSync(closeWindowTool, [window], { env });
    expect(await host.exited).toBe(0);
  });

  test('one that dies while it starts ends the host with the stopped line and 101', async ({ launch }) => {
    const host = launch();
    // Each web process is ended the moment it is there, before it could tell the host it runs.
    killEachWebProcessAtBirth(host.process.pid ?? 0, 30_000);
    expect(await host.exited).toBe(101);
    expect(host.output()).toMatch(/^Tolmi stopped: readPIDFromPeer: .*$/m);
  });
});

test.describe('the dialogs of the window', () => {
  test('a message box is owned by the window "main"', async ({ app, env }) => {
    await appReady(app);
    const main = await waitForMainWindow(env);
    await app.execute(`alert('owned by the window'); return null;`);
    let box: string | undefined;
    await waitUntil(
      'the message box',
      () => (box = tolmiWindows(env).find((id) => id !== main)) !== undefined,
      10_000,
    );
    const transientFor = execFileSync('xprop', ['-id', box as string, 'WM_TRANSIENT_FOR'], {
      env,
      encoding: 'utf8',
    });
    expect(Number(/window id # (0x[0-9a-f]+)/.exec(transientFor)?.[1])).toBe(Number(main));
  });
});
