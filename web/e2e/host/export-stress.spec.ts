import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import type { WebDriverSession } from '../../test/webdriver';
import { test, expect, type Driver } from './fixtures';
import { appReady, hostPid, inPage, waitForWindow, xdotool } from './road-helpers';

// The export road in the real window, over and over, with the recorder's media requests, SQL and
// path requests running beside it, JavaScriptCore's collector made to run often and the
// main-thread check preloaded: the host must stay up through every round, through the idle
// time after them (the web view lets its script context go after ten seconds without messages)
// and through a save dialog left open across that time. scripts/bench.d/export-stress runs the
// same test for many more rounds and under other collector settings.

const rounds = Number(process.env.TOLMI_EXPORT_STRESS_ROUNDS ?? 3);
// "NAME=value,NAME=value": the collector settings of a longer run.
const collector =
  process.env.TOLMI_EXPORT_STRESS_JSC ??
  'JSC_useZombieMode=true,JSC_slowPathAllocsBetweenGCs=10,JSC_forceGCSlowPaths=true';
const collectorVariables = Object.fromEntries(
  collector
    .split(',')
    .filter(Boolean)
    .map((pair) => pair.split('=', 2) as [string, string]),
);
// How long the web view keeps its script context without messages, and a margin.
const contextIdleMs = 11_500;
// The replies of the page's loops go ahead of input and drawing on the host's main thread, and
// with the collector running every few allocations each costs a collection: a dialog answers
// its keys later than it would at rest.
const dialogWaitMs = 45_000;

test.describe('the export road under stress', () => {
  // A run against a sanitizer build (TOLMI_AUTOMATION_BINARY) hands its options on to the host.
  const sanitizers = Object.fromEntries(
    ['ASAN_OPTIONS', 'UBSAN_OPTIONS'].flatMap((name) =>
      process.env[name] ? [[name, process.env[name]]] : [],
    ),
  );
  test.use({
    mainThreadCheck: true,
    hostVariables: { ...collectorVariables, ...sanitizers, JSC_dumpOptions: '1' },
  });
  test.setTimeout(60_000 + rounds * 20_000);

  test('save, replace question, write and message box, among media, SQL and path requests: the host stays up', async ({
    app,
    env,
    driver,
    hostEnv,
  }) => {
    await appReady(app);
    const pid = hostPid(hostEnv.home);
    // The host took the collector settings: JavaScriptCore lists what it was given once a first
    // message has started it.
    expect(await inPage(app, `return host.invoke('path.join', { paths: ['a', 'b'] });`)).toBe(
      'a/b',
    );
    for (const name of Object.keys(collectorVariables))
      await expect.poll(() => driver.log(), { timeout: 10_000 }).toContain(`${name.slice(4)}=`);

    const folder = join(hostEnv.home, 'exports');
    mkdirSync(folder);
    const target = join(folder, 'transcript.txt');
    writeFileSync(target, 'before');

    for (let round = 0; round < rounds; round++) {
      await startLoad(app);
      // Declined at the replace question, the chooser comes back and is cancelled: null.
      expect(await exportOnce(app, env, driver, target, 'decline')).toEqual({ v: null });
      // Confirmed, the file is written through the byte endpoint and a message box says so.
      const chosen = await exportOnce(app, env, driver, target, 'replace');
      expect(chosen).toEqual({ v: target });
      const text = `[00:0${round}] Speaker 1: round ${round}`;
      expect(
        await inPage(
          app,
          `return host.invokeBytes('fs.write_text_file', new TextEncoder().encode(args[1]).buffer,
          { 'X-Tolmi-Path': encodeURIComponent(args[0]) });`,
          [target, text],
        ),
      ).toBeNull();
      expect(readFileSync(target, 'utf8')).toBe(text);
      await messageBox(app, env, `Exported round ${round}`);
      const load = await stopLoad(app);
      expect(load.errors).toEqual([]);
      for (const kind of ['media', 'sql', 'path'] as const)
        expect(load.counts[kind], kind).toBeGreaterThan(0);
    }

    // Nothing for longer than the web view keeps its script context: it lets it go.
    await new Promise((done) => setTimeout(done, contextIdleMs));
    expectUp(pid);
    // A save dialog open across that time: its answer is made after the context it was asked
    // in has been let go, and the next message makes a new one.
    await startSave(app);
    const [dialog] = await waitForWindow(env, '^Save File$', 1, dialogWaitMs);
    await new Promise((done) => setTimeout(done, contextIdleMs));
    await chooseInDialog(env, dialog, target, 'replace');
    expect(await savedAnswer(app)).toEqual({ v: target });
    expect(
      await inPage(app, `return host.invoke('path.join', { paths: ['after', 'idle'] });`),
    ).toBe('after/idle');
    await new Promise((done) => setTimeout(done, contextIdleMs));
    expectUp(pid);
    expect(
      await inPage(app, `return host.invoke('path.join', { paths: ['still', 'here'] });`),
    ).toBe('still/here');
    expect(driver.log()).not.toContain('main-thread check:');
    expect(driver.log()).not.toMatch(/ERROR: AddressSanitizer|runtime error:/);
  });
});

function expectUp(pid: number) {
  expect(readFileSync(`/proc/${pid}/stat`, 'utf8')).not.toMatch(/\) [ZX] /);
}

// Media sessions (open, appends, finish), SQL writes and reads, and path requests, each in a
// loop of its own in the page until `stopLoad`.
async function startLoad(app: WebDriverSession): Promise<void> {
  await app.execute(`
    const host = window.__TOLMI_HOST__;
    const state = { stop: false, errors: [], counts: { media: 0, sql: 0, path: 0 } };
    window.__load = state;
    const wrong = (what) => { if (state.errors.length < 5) state.errors.push(what); };
    const db = 'sqlite:stress.db';
    const samples = new Float32Array(4800).map((_, i) => Math.sin(i / 8) * 0.2);
    const media = async () => {
      while (!state.stop) {
        const { session } = await host.invoke('media.open', { rate: 48000, channels: 1, sampleFormat: 'f32le' });
        const args = { 'X-Tolmi-Args': encodeURIComponent(JSON.stringify({ session })) };
        for (let i = 0; i < 10; i++) await host.invokeBytes('media.append', samples.slice().buffer, args);
        const file = await host.invokeBytes('media.finish', new ArrayBuffer(0), args);
        if (!(file instanceof ArrayBuffer) || new Uint8Array(file, 0, 4).join(',') !== '26,69,223,163') wrong('media: no WebM file');
        state.counts.media++;
      }
    };
    const sql = async () => {
      await host.invoke('sql.load', { db });
      await host.invoke('sql.execute', { db, query: 'CREATE TABLE IF NOT EXISTS rows (n INTEGER, text TEXT)', values: [] });
      for (let n = 0; !state.stop; n++) {
        await host.invoke('sql.execute', { db, query: 'INSERT INTO rows VALUES ($1, $2)', values: [n, 'row ' + n] });
        const rows = await host.invoke('sql.select', { db, query: 'SELECT n, text FROM rows WHERE text = $1', values: ['row ' + n] });
        if (rows.length < 1 || rows[0].n !== n) wrong('sql: ' + JSON.stringify(rows));
        state.counts.sql++;
      }
    };
    const path = async () => {
      for (let n = 0; !state.stop; n++) {
        const joined = await host.invoke('path.join', { paths: ['a', String(n)] });
        if (joined !== 'a/' + n) wrong('path.join: ' + joined);
        if (typeof (await host.invoke('path.resolve_directory', { directory: 14 })) !== 'string') wrong('path.resolve_directory');
        state.counts.path++;
      }
    };
    state.done = Promise.all([media(), sql(), path()].map((loop) => loop.catch((error) => wrong(String(error && error.message || error)))));
    return null;`);
}

async function stopLoad(app: WebDriverSession) {
  return app.executeAsync<{ errors: string[]; counts: Record<'media' | 'sql' | 'path', number> }>(
    `const done = arguments[0];
     window.__load.stop = true;
     window.__load.done.then(() => done({ errors: window.__load.errors, counts: window.__load.counts }));`,
  );
}

async function startSave(app: WebDriverSession): Promise<void> {
  await app.execute(`
    window.__saved = 'pending';
    window.__TOLMI_HOST__.invoke('dialog.save', { options: { defaultPath: 'transcript.txt',
      filters: [{ name: 'Text Files', extensions: ['txt'] }] } })
      .then((path) => { window.__saved = path; }, (error) => { window.__saved = 'error: ' + error.message; });
    return null;`);
}

function savedAnswer(app: WebDriverSession) {
  return app.waitFor<{ v: string | null }>(
    `return window.__saved !== 'pending' ? { v: window.__saved } : false;`,
    [],
    dialogWaitMs,
  );
}

// Types the target's path into the chooser and answers the replace question that follows.
async function chooseInDialog(
  env: NodeJS.ProcessEnv,
  dialog: string,
  target: string,
  answer: 'decline' | 'replace',
) {
  xdotool(env, 'windowfocus', '--sync', dialog);
  xdotool(env, 'key', '--window', dialog, 'ctrl+a');
  xdotool(env, 'type', '--delay', '2', target.replace(/\.txt$/, ''));
  xdotool(env, 'key', 'Return');
  const [question] = await waitForWindow(env, '^Replace File$', 1, dialogWaitMs);
  xdotool(env, 'windowfocus', '--sync', question);
  if (answer === 'replace') {
    xdotool(env, 'key', 'alt+r');
    return;
  }
  xdotool(env, 'key', 'Escape');
  const [again] = await waitForWindow(env, '^Save File$', 1, dialogWaitMs);
  xdotool(env, 'windowfocus', '--sync', again);
  xdotool(env, 'key', 'Escape');
}

// One export's dialogs; the chooser prints nothing to the error output while it is open.
async function exportOnce(
  app: WebDriverSession,
  env: NodeJS.ProcessEnv,
  driver: Driver,
  target: string,
  answer: 'decline' | 'replace',
) {
  const before = driver.log().length;
  await startSave(app);
  const [dialog] = await waitForWindow(env, '^Save File$', 1, dialogWaitMs);
  await chooseInDialog(env, dialog, target, answer);
  const saved = await savedAnswer(app);
  expect(driver.log().slice(before)).not.toMatch(/Gtk-CRITICAL/);
  return saved;
}

async function messageBox(app: WebDriverSession, env: NodeJS.ProcessEnv, message: string) {
  await app.execute(
    `
    window.__message = 'pending';
    window.__TOLMI_HOST__.invoke('dialog.message', { message: arguments[0] }).then(
      () => { window.__message = 'closed'; }, (error) => { window.__message = 'error: ' + error.message; });
    return null;`,
    [message],
  );
  const windows = await waitForWindow(env, '^Tolmi$', 2, dialogWaitMs);
  const box =
    windows.find((id) => !xdotool(env, 'getwindowgeometry', id).includes('1200x800')) ?? windows[1];
  xdotool(env, 'windowfocus', '--sync', box);
  xdotool(env, 'key', 'Return');
  expect(
    await app.waitFor<string>(
      `return window.__message !== 'pending' && window.__message;`,
      [],
      dialogWaitMs,
    ),
  ).toBe('closed');
}
