/*
 * Fixtures for tests of the real host window (Playwright project "host").
 *
 * Each test gets a private environment, torn down after it:
 *   hostEnv   a temporary HOME with XDG_DATA_HOME, XDG_CONFIG_HOME, XDG_CACHE_HOME, XDG_RUNTIME_DIR
 *             (mode 700) and user-dirs for Documents, Desktop and Downloads. `appData` is the
 *             application folder ($XDG_DATA_HOME/com.tolmi.app); it is not created.
 *   display   an Xvfb display of its own (":N").
 *   bus       "disabled:" by default: no session bus. With `test.use({ secrets: true })` a private
 *             session bus (dbus-daemon --session) with an unlocked gnome-keyring (secrets only).
 *   pulse     null by default. With `test.use({ pulseAudio: true })` a PulseAudio server with a
 *             null sink "speakers" (default sink), a sink "micfeed" and a virtual microphone "mic"
 *             over its monitor (default source); play speech into the microphone with
 *             `paplay --device=micfeed <wav>` under `env`.
 *   env       the environment variables for any program started in it (HOME, XDG_*, DISPLAY,
 *             DBUS_SESSION_BUS_ADDRESS, PULSE_SERVER when pulse runs).
 *   driver    WebKitWebDriver on a free loopback port: { url, log() } (log holds the driver's and
 *             the app's output, including the page's console in the test build). With
 *             `test.use({ mainThreadCheck: true })` the host it starts ends at once, with a
 *             "main-thread check:" line, when a WebKit or JavaScriptCore object is let go off
 *             its main thread (host/tests/functional/main_thread_check.cpp). With
 *             `test.use({ hostVariables: { NAME: 'value' } })` the host it starts also gets these
 *             variables (JavaScriptCore's JSC_… options, sanitizer options).
 *   app       a WebDriver session on the automation test build of the host (its window "main"),
 *             started with `appArgs` (default none).
 *   otherProfile  a second home (inside the first) on the same display and session bus, with a
 *             WebKitWebDriver of its own: another data folder sharing the first one's keyring.
 *   launch    starts the shipped executable itself (no driver): launch() → HostProcess, with
 *             exited (its exit code) and output(). Processes still running after the test are
 *             ended by their pid.
 *
 * The executables come from the CMake build in build/ci (scripts/test builds before Playwright).
 */
import { test as base, expect } from '@playwright/test';
import { spawn, type ChildProcess } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { WebDriverSession, waitForDriver } from '../../test/webdriver';

const root = resolve(fileURLToPath(new URL('.', import.meta.url)), '../../..');
export const hostBinary = join(root, 'build/ci/host/tolmi');
// A benchmark may point the tests at another build's automation binary, to compare two builds.
export const automationBinary =
  process.env.TOLMI_AUTOMATION_BINARY ?? join(root, 'build/ci/host/tolmi_automation');
const mainThreadCheckLibrary = join(root, 'build/ci/host/libtolmi_main_thread_check.so');
export const appIdentifier = 'com.tolmi.app';

export interface HostEnvironment {
  home: string;
  dataHome: string;
  configHome: string;
  cacheHome: string;
  runtimeDir: string;
  documents: string;
  desktop: string;
  downloads: string;
  appData: string;
}

export interface PulseServer {
  server: string; // PULSE_SERVER value
  sink: string;
  micFeed: string;
  source: string;
}

export interface Driver {
  url: string;
  log(): string;
}

export interface HostProcess {
  process: ChildProcess;
  exited: Promise<number | null>;
  output(): string;
}

interface Options {
  secrets: boolean;
  pulseAudio: boolean;
  mainThreadCheck: boolean;
  hostVariables: Record<string, string>;
  appArgs: string[];
}

interface Fixtures {
  hostEnv: HostEnvironment;
  display: string;
  bus: string;
  pulse: PulseServer | null;
  env: NodeJS.ProcessEnv;
  driver: Driver;
  app: WebDriverSession;
  launch: (args?: string[]) => HostProcess;
  otherProfile: OtherProfile;
}

/** A second user of the same display and session bus: its own home, data folder and driver. */
export interface OtherProfile {
  hostEnv: HostEnvironment;
  env: NodeJS.ProcessEnv;
  driver: Driver;
}

// Collects a child's output and ends it by its pid when the test is over.
class Processes {
  private readonly children: ChildProcess[] = [];

  spawn(command: string, args: string[], env: NodeJS.ProcessEnv, stdio: 'pipe' | 'ignore' = 'pipe') {
    const child = spawn(command, args, { env, stdio: ['pipe', stdio, stdio] });
    this.children.push(child);
    let output = '';
    child.stdout?.on('data', (chunk: Buffer) => (output += chunk.toString()));
    child.stderr?.on('data', (chunk: Buffer) => (output += chunk.toString()));
    const exited = new Promise<number | null>((done) => child.on('exit', (code) => done(code)));
    return { process: child, exited, output: () => output };
  }

  adopt(child: ChildProcess): void {
    this.children.push(child);
  }

  async stopAll(): Promise<void> {
    for (const child of this.children.reverse()) {
      if (child.exitCode !== null || child.signalCode !== null) continue;
      const gone = new Promise((done) => child.once('exit', done));
      child.kill('SIGTERM');
      const timer = setTimeout(() => child.kill('SIGKILL'), 3000);
      await gone;
      clearTimeout(timer);
    }
  }
}

async function freePort(): Promise<number> {
  return new Promise((done, fail) => {
    const server = createServer();
    server.on('error', fail);
    server.listen(0, '127.0.0.1', () => {
      const address = server.address();
      const port = typeof address === 'object' && address ? address.port : 0;
      server.close(() => done(port));
    });
  });
}

async function until(what: string, check: () => boolean, timeoutMs = 10_000): Promise<void> {
  const deadline = Date.now() + timeoutMs;
  while (!check()) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((done) => setTimeout(done, 25));
  }
}

// Processes started in this test's environment that are not our own children (the app that
// WebKitWebDriver starts, the web view's helper processes): found by their HOME.
function processesIn(home: string): number[] {
  const found: number[] = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry) || Number(entry) === process.pid) continue;
    try {
      if (readFileSync(`/proc/${entry}/environ`, 'latin1').split('\0').includes(`HOME=${home}`)) found.push(Number(entry));
    } catch {
      // gone already, or not ours to read
    }
  }
  return found;
}

async function endProcessesIn(home: string): Promise<void> {
  const deadline = Date.now() + 5000;
  while (processesIn(home).length && Date.now() < deadline) await new Promise((done) => setTimeout(done, 50));
  for (const pid of processesIn(home)) {
    try {
      process.kill(pid, 'SIGKILL');
    } catch {
      // ended meanwhile
    }
  }
}

// WebKit's own compositing switch goes through, so that a benchmark can compare the web view's
// two ways of drawing.
const baseEnv = (): NodeJS.ProcessEnv => ({
  PATH: process.env.PATH ?? '/usr/bin:/bin',
  LANG: 'C.UTF-8',
  NO_AT_BRIDGE: '1',
  ...(process.env.WEBKIT_DISABLE_COMPOSITING_MODE === undefined
    ? {}
    : { WEBKIT_DISABLE_COMPOSITING_MODE: process.env.WEBKIT_DISABLE_COMPOSITING_MODE }),
});

// A home folder with the XDG folders and user-dirs that the host looks for.
function makeHome(home: string): HostEnvironment {
  const env: HostEnvironment = {
    home,
    dataHome: join(home, '.local/share'),
    configHome: join(home, '.config'),
    cacheHome: join(home, '.cache'),
    runtimeDir: join(home, 'run'),
    documents: join(home, 'Documents'),
    desktop: join(home, 'Desktop'),
    downloads: join(home, 'Downloads'),
    appData: join(home, '.local/share', appIdentifier),
  };
  for (const dir of [env.dataHome, env.configHome, env.cacheHome, env.runtimeDir, env.documents, env.desktop, env.downloads])
    mkdirSync(dir, { recursive: true });
  chmodSync(env.runtimeDir, 0o700);
  writeFileSync(
    join(env.configHome, 'user-dirs.dirs'),
    ['XDG_DOCUMENTS_DIR="$HOME/Documents"', 'XDG_DESKTOP_DIR="$HOME/Desktop"', 'XDG_DOWNLOAD_DIR="$HOME/Downloads"', ''].join('\n'),
  );
  return env;
}

async function startDriver(processes: Processes, env: NodeJS.ProcessEnv): Promise<Driver & { stop(): Promise<void> }> {
  const port = await freePort();
  const driver = processes.spawn('WebKitWebDriver', [`--port=${port}`, '--host=local'], env);
  const url = `http://127.0.0.1:${port}`;
  await waitForDriver(url);
  const stop = async () => {
    if (driver.process.exitCode !== null || driver.process.signalCode !== null) return;
    driver.process.kill('SIGTERM');
    await driver.exited;
  };
  return { url, log: driver.output, stop };
}

export const test = base.extend<Options & Fixtures & { processes: Processes }>({
  secrets: [false, { option: true }],
  pulseAudio: [false, { option: true }],
  mainThreadCheck: [false, { option: true }],
  hostVariables: [{}, { option: true }],
  appArgs: [[], { option: true }],

  // Set up after the home folder, so that every process has ended before the folder goes.
  processes: async ({ hostEnv: _home }, provide) => {
    const processes = new Processes();
    await provide(processes);
    await processes.stopAll();
  },

  // eslint-disable-next-line no-empty-pattern
  hostEnv: async ({}, provide) => {
    const env = makeHome(mkdtempSync(join(tmpdir(), 'tolmi-host-')));
    const home = env.home;
    await provide(env);
    await endProcessesIn(home);
    rmSync(home, { recursive: true, force: true, maxRetries: 5 });
  },

  display: async ({ processes }, provide) => {
    // Xvfb picks a free display itself and writes its number to fd 3.
    const child = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x900x24', '-nolisten', 'tcp'], {
      stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
    });
    processes.adopt(child);
    let number = '';
    child.stdio[3]?.on('data', (chunk: Buffer) => (number += chunk.toString()));
    await until('Xvfb', () => number.includes('\n'));
    await provide(`:${number.trim()}`);
  },

  bus: async ({ secrets, hostEnv, processes }, provide) => {
    if (!secrets) {
      await provide('disabled:');
      return;
    }
    const env = { ...baseEnv(), HOME: hostEnv.home, XDG_RUNTIME_DIR: hostEnv.runtimeDir };
    const daemon = processes.spawn('dbus-daemon', ['--session', '--nofork', '--print-address'], env);
    await until('the session bus', () => daemon.output().includes('\n'));
    const address = daemon.output().split('\n')[0].trim();
    const keyring = processes.spawn(
      'gnome-keyring-daemon',
      ['--foreground', '--unlock', '--components=secrets'],
      { ...env, DBUS_SESSION_BUS_ADDRESS: address, XDG_DATA_HOME: hostEnv.dataHome, XDG_CONFIG_HOME: hostEnv.configHome },
    );
    keyring.process.stdin?.end('tolmi-test-password');
    await until('the keyring', () => existsSync(join(hostEnv.runtimeDir, 'keyring')));
    // The keyring owns its bus name once it has printed its control socket.
    await until('the keyring to answer', () => keyring.output().includes('GNOME_KEYRING_CONTROL'), 10_000).catch(() => {});
    await provide(address);
  },

  pulse: async ({ pulseAudio, hostEnv, processes }, provide) => {
    if (!pulseAudio) {
      await provide(null);
      return;
    }
    const socket = join(hostEnv.runtimeDir, 'pulse/native');
    mkdirSync(join(hostEnv.runtimeDir, 'pulse'), { recursive: true, mode: 0o700 });
    const script = join(hostEnv.home, 'test.pa');
    writeFileSync(
      script,
      [
        `load-module module-native-protocol-unix auth-anonymous=1 socket=${socket}`,
        'load-module module-null-sink sink_name=speakers rate=48000 channels=2 sink_properties=device.description=Speakers',
        'load-module module-null-sink sink_name=micfeed rate=48000 channels=1 sink_properties=device.description=Mic_Feed',
        'load-module module-remap-source source_name=mic master=micfeed.monitor channels=1 source_properties=device.description=Virtual_Mic',
        'set-default-sink speakers',
        'set-default-source mic',
        '',
      ].join('\n'),
    );
    const env = { ...baseEnv(), HOME: hostEnv.home, XDG_RUNTIME_DIR: hostEnv.runtimeDir };
    processes.spawn(
      'pulseaudio',
      ['--daemonize=no', '--exit-idle-time=-1', '--system=false', '--disallow-exit', '-n', '-F', script, `--log-target=file:${join(hostEnv.home, 'pulse.log')}`],
      env,
    );
    await until('PulseAudio', () => existsSync(socket));
    await provide({ server: `unix:${socket}`, sink: 'speakers', micFeed: 'micfeed', source: 'mic' });
  },

  env: async ({ hostEnv, display, bus, pulse }, provide) => {
    await provide({
      ...baseEnv(),
      HOME: hostEnv.home,
      XDG_DATA_HOME: hostEnv.dataHome,
      XDG_CONFIG_HOME: hostEnv.configHome,
      XDG_CACHE_HOME: hostEnv.cacheHome,
      XDG_RUNTIME_DIR: hostEnv.runtimeDir,
      DISPLAY: display,
      DBUS_SESSION_BUS_ADDRESS: bus,
      ...(pulse ? { PULSE_SERVER: pulse.server } : {}),
    });
  },

  driver: async ({ env, mainThreadCheck, hostVariables, processes }, provide) => {
    // The driver hands its environment on to the host it starts; the check acts in the host alone.
    const driverEnv = { ...env, ...hostVariables, ...(mainThreadCheck ? { LD_PRELOAD: mainThreadCheckLibrary } : {}) };
    const { url, log } = await startDriver(processes, driverEnv);
    await provide({ url, log });
  },

  otherProfile: async ({ hostEnv, env, processes }, provide) => {
    const other = makeHome(join(hostEnv.home, 'other-home'));
    const otherEnv = {
      ...env,
      HOME: other.home,
      XDG_DATA_HOME: other.dataHome,
      XDG_CONFIG_HOME: other.configHome,
      XDG_CACHE_HOME: other.cacheHome,
      XDG_RUNTIME_DIR: other.runtimeDir,
    };
    const { stop, ...driver } = await startDriver(processes, otherEnv);
    await provide({ hostEnv: other, env: otherEnv, driver });
    // The driver runs in the second home too: it goes first, then whatever it left.
    await stop();
    await endProcessesIn(other.home);
  },

  app: async ({ driver, appArgs }, provide, testInfo) => {
    const session = await WebDriverSession.create(driver.url, { binary: automationBinary, args: appArgs });
    await provide(session);
    if (testInfo.status !== testInfo.expectedStatus) await testInfo.attach('host output', { body: driver.log() });
    await session.delete().catch(() => {});
  },

  launch: async ({ env, processes }, provide) => {
    await provide((args: string[] = []) => processes.spawn(hostBinary, args, env));
  },
});

export { expect };
