import { execFileSync } from 'node:child_process';
import { createServer } from 'node:http';
import type { AddressInfo } from 'node:net';
import { mkdirSync, readFileSync, readdirSync, statSync, existsSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import type { WebDriverSession } from '../../test/webdriver';
import { test, expect } from './fixtures';
import { hostPid, waitForWindow, xdotool } from './road-helpers';

// The bridge through the real window: every request goes from the page's bridge object over
// the script message handler or the byte endpoint into the host and back.

type Outcome<T> = { value?: T; error?: string };

/** Runs an async function body in the page with `host` bound to the bridge object. */
async function inPage<T>(app: WebDriverSession, body: string, args: unknown[] = []): Promise<T> {
  const outcome = await app.executeAsync<Outcome<T>>(
    `const done = arguments[arguments.length - 1];
     const args = Array.prototype.slice.call(arguments, 0, -1);
     const host = window.__TOLMI_HOST__;
     (async () => { ${body} })().then(
       (value) => done({ value: value === undefined ? null : value }),
       (error) => done({ error: String((error && error.message) || error) }));`,
    args,
  );
  if (outcome.error !== undefined) throw new Error(outcome.error);
  return outcome.value as T;
}

/** The error text a request is rejected with, or "<resolved>" when it is not. */
async function rejection(app: WebDriverSession, body: string, args: unknown[] = []): Promise<string> {
  try {
    await inPage(app, body, args);
    return '<resolved>';
  } catch (error) {
    return (error as Error).message;
  }
}

async function hostReady(app: WebDriverSession): Promise<void> {
  await app.waitFor(`return !!window.__TOLMI_HOST__ && document.querySelector('#root')?.children.length > 0`);
}

function filesBelow(folder: string): string[] {
  if (!existsSync(folder)) return [];
  return readdirSync(folder, { withFileTypes: true }).flatMap((entry) => {
    const path = join(folder, entry.name);
    return entry.isDirectory() ? filesBelow(path) : entry.isFile() ? [path] : [];
  });
}

test.describe('path and file requests', () => {
  test('answer through the real transport within the file scope', async ({ app, hostEnv }) => {
    await hostReady(app);
    const dir = await inPage<string>(app, `return host.invoke('path.resolve_directory', { directory: 14 });`);
    expect(dir).toBe(hostEnv.appData);

    const file = await inPage<string>(app, `return host.invoke('path.join', { paths: [args[0], 'recordings/', 'a.webm'] });`, [dir]);
    expect(file).toBe(join(hostEnv.appData, 'recordings', 'a.webm'));
    expect(await inPage(app, `return host.invoke('path.join', { paths: ['a', '..'] });`)).toBe('.');

    expect(await inPage(app, `return host.invoke('fs.exists', { path: args[0] });`, [file])).toBe(false);
    expect(
      await inPage(app, `return host.invoke('fs.mkdir', { path: args[0], options: { recursive: true } });`, [join(dir, 'recordings')]),
    ).toBeNull();

    // 5 MB of every byte value through the byte endpoint, written exactly.
    const size = 5 * 1024 * 1024;
    expect(
      await inPage(
        app,
        `const bytes = new Uint8Array(${size});
         for (let i = 0; i < bytes.length; i++) bytes[i] = (i * 7 + (i >> 11)) & 255;
         return host.invokeBytes('fs.write_file', bytes.buffer, { 'X-Tolmi-Path': encodeURIComponent(args[0]), 'X-Tolmi-Options': '{}' });`,
        [file],
      ),
    ).toBeNull();
    const written = readFileSync(file);
    expect(written.length).toBe(size);
    const expected = Buffer.alloc(size);
    for (let i = 0; i < size; i++) expected[i] = (i * 7 + (i >> 11)) & 255;
    expect(written.equals(expected)).toBe(true);
    expect(await inPage(app, `return host.invoke('fs.exists', { path: 'file://' + args[0] });`, [file])).toBe(true);

    // A text file keeps its bytes: no byte-order mark, line breaks as sent.
    const text = join(hostEnv.documents, 'deep', 'er', 'notes.txt');
    mkdirSync(join(hostEnv.documents, 'deep', 'er'), { recursive: true });
    await inPage(
      app,
      `return host.invokeBytes('fs.write_text_file', new TextEncoder().encode('h\\u00e9llo\\r\\nworld\\n').buffer,
         { 'X-Tolmi-Path': encodeURIComponent(args[0]) });`,
      [text],
    );
    expect(readFileSync(text)).toEqual(Buffer.from('h\u00e9llo\r\nworld\n', 'utf8'));

    expect(await inPage(app, `return host.invoke('fs.remove', { path: args[0] });`, [file])).toBeNull();
    expect(existsSync(file)).toBe(false);
  });

  test('are refused with the host error texts', async ({ app, hostEnv }) => {
    await hostReady(app);
    const outside = join(hostEnv.home, 'elsewhere', 'x.txt');
    const missing = join(hostEnv.documents, 'missing.txt');
    const nul = join(hostEnv.documents, 'nul');
    const cases: Array<[string, string, unknown[]]> = [
      [`return host.invoke('fs.exists', { path: args[0] });`, `forbidden path: "${outside}"`, [outside]],
      [
        `return host.invoke('fs.remove', { path: args[0] + '/../../etc' });`,
        `traversing folders is not allowed: "${hostEnv.documents}/../../etc"`,
        [hostEnv.documents],
      ],
      [`return host.invoke('fs.remove', { path: args[0] });`, `cannot read metadata of "${missing}": No such file or directory`, [missing]],
      [`return host.invoke('fs.exists', { path: 'https://example.com/a' });`, 'not a file path or file URL: "https://example.com/a"', []],
      [`return host.invoke('window.create', {});`, 'command window.create not found', []],
      [
        `return host.invokeBytes('fs.write_file', new ArrayBuffer(1), { 'X-Tolmi-Path': encodeURIComponent(args[0]) });`,
        `forbidden path: "${outside}"`,
        [outside],
      ],
      [`return host.invokeBytes('fs.write_file', new ArrayBuffer(1), {});`, 'fs.write_file: missing argument "path"', []],
      [`return host.invokeBytes('fs.write_file', new Blob(['x']), {});`, 'a byte request needs an ArrayBuffer body', []],
      // A NUL would end the path early: ".../nul\0.txt" would act on ".../nul".
      [
        `return host.invokeBytes('fs.write_file', new ArrayBuffer(1), { 'X-Tolmi-Path': encodeURIComponent(args[0]) + '%00.txt' });`,
        `the path may not hold a NUL character: "${nul}\\0.txt"`,
        [nul],
      ],
      [`return host.invoke('fs.exists', { path: args[0] });`, `the path may not hold a NUL character: "${nul}\\0.txt"`, [`${nul}\0.txt`]],
      [
        `return host.invoke('fs.remove', { path: args[0] });`,
        `an allowed folder itself may not be removed, only what lies below it: "${hostEnv.downloads}"`,
        [hostEnv.downloads],
      ],
    ];
    for (const [body, error, args] of cases) expect(await rejection(app, body, args), body).toBe(error);
    expect(existsSync(join(hostEnv.home, 'elsewhere'))).toBe(false);
    expect(existsSync(nul)).toBe(false);
    expect(existsSync(hostEnv.downloads)).toBe(true);
  });

  test('without the run key are dropped unanswered', async ({ app, hostEnv }) => {
    await hostReady(app);
    const target = join(hostEnv.documents, 'planted.txt');
    // Past the bridge object: the message handler is not in the page's script world at all
    // (only the host's relay sees it), and the endpoint wants the key.
    expect(await inPage(app, `return typeof window.webkit?.messageHandlers?.tolmiBridge;`)).toBe('undefined');
    const fetched = await rejection(
      app,
      `await fetch('tolmi://localhost/__bridge/fs.write_file', { method: 'POST', body: new ArrayBuffer(1),
         headers: { 'X-Tolmi-Path': encodeURIComponent(args[0]), 'X-Tolmi-Key': 'guess' } });`,
      [target],
    );
    expect(fetched).not.toBe('<resolved>');
    expect(existsSync(target)).toBe(false);
    // The page cannot find the key on the bridge object.
    expect(await inPage(app, `return Object.keys(host).sort().join(',') + '|' + Object.isFrozen(host);`)).toBe('invoke,invokeBytes|true');
  });
});

test.describe('the run key', () => {
  test('no page script sees it while the bridge builds its requests', async ({ app, hostEnv }) => {
    await hostReady(app);
    const file = join(hostEnv.documents, 'trapped.txt');
    // Every trap keeps the texts it can reach from the object it was called on.
    const seen = await inPage<unknown[]>(
      app,
      `const seen = [];
       const looked = new WeakSet();
       const look = (object) => {
         if (object === null || typeof object !== 'object' || looked.has(object)) return;
         looked.add(object);
         for (const name of Reflect.ownKeys(object)) {
           const value = Object.getOwnPropertyDescriptor(object, name).value;
           if (typeof value === 'string') seen.push(value);
           else look(value);
         }
       };
       const undo = [];
       const trap = (target, name, descriptor) => {
         const before = Object.getOwnPropertyDescriptor(target, name);
         Object.defineProperty(target, name, { configurable: true, ...descriptor });
         undo.push(() => (before ? Object.defineProperty(target, name, before) : delete target[name]));
       };
       trap(Object.prototype, 'toJSON', { value() { look(this); return this; } });
       // A getter on every object that sees whom it is asked for, and keeps what is set.
       const spy = (name) => trap(Object.prototype, name, {
         get() { look(this); return undefined; },
         set(value) { look(this); Object.defineProperty(this, name, { value, writable: true, enumerable: true, configurable: true }); },
       });
       ['signal', 'mode', 'credentials', 'referrer', 'keepalive', 'priority', 'detail', 'bubbles', 'X-Tolmi-Path', Symbol.iterator]
         .forEach(spy);
       const outcome = [];
       try {
         outcome.push(await host.invoke('fs.exists', { path: args[0] }).catch((error) => error.message));
         outcome.push(await host.invokeBytes('fs.write_text_file', new TextEncoder().encode('x').buffer,
           { 'X-Tolmi-Path': encodeURIComponent(args[0]) }).catch((error) => error.message));
       } finally {
         for (const restore of undo.reverse()) restore();
       }
       return [...outcome, ...seen];`,
      [file],
    );
    expect(seen.filter((text) => typeof text === 'string' && /[0-9a-f]{32}/.test(text))).toEqual([]);
    expect(seen.slice(0, 2)).toEqual([false, null]);
    expect(readFileSync(file, 'utf8')).toBe('x');
  });

  test("a sandboxed frame of the host's own pages cannot reach the handler", async ({ app, hostEnv }) => {
    await hostReady(app);
    const target = join(hostEnv.documents, 'from-frame');
    await inPage(
      app,
      `const frame = document.createElement('iframe');
       frame.sandbox = 'allow-scripts';
       frame.src = '/sandboxed';
       frame.id = 'sandboxed';
       const loaded = new Promise((done) => frame.addEventListener('load', done));
       document.body.append(frame);
       await loaded;`,
    );
    await app.switchToFrame(await app.find('#sandboxed'));
    const reached = await app.executeAsync<string[]>(
      `const done = arguments[arguments.length - 1];
       const target = arguments[0];
       const tries = [];
       const attempt = async (name, run) => {
         try { tries.push(name + ': ' + String(await run())); } catch (error) { tries.push(name + ': refused'); }
       };
       (async () => {
         await attempt('origin', () => self.origin);
         await attempt('handler', () => typeof window.webkit?.messageHandlers?.tolmiBridge);
         await attempt('parent bridge', () => parent.__TOLMI_HOST__.invoke('fs.mkdir', { path: target, options: { recursive: true } }));
         await attempt('parent document', () => parent.document.title);
         await attempt('byte endpoint', () => fetch('tolmi://localhost/__bridge/fs.mkdir', { method: 'POST', body: new ArrayBuffer(0),
           headers: { 'X-Tolmi-Path': encodeURIComponent(target), 'X-Tolmi-Options': '{"recursive":true}' } }).then((r) => r.status));
       })().then(() => done(tries));`,
      [target],
    );
    await app.switchToParentFrame();
    expect(reached.slice(0, 4)).toEqual(['origin: null', 'handler: undefined', 'parent bridge: refused', 'parent document: refused']);
    expect(reached[4]).not.toBe('byte endpoint: 200');
    expect(existsSync(target)).toBe(false);
  });
});

test.describe('page input past the host bounds', () => {
  test('a large write lands whole under its name, with nothing left beside it', async ({ app, hostEnv }) => {
    await hostReady(app);
    const folder = join(hostEnv.appData, 'recordings');
    mkdirSync(folder, { recursive: true });
    const file = join(folder, 'long.webm');
    const size = 48 * 1024 * 1024;
    for (const round of [1, 2]) {
      // The second round replaces the first file with other bytes.
      expect(
        await inPage(
          app,
          `const bytes = new Uint8Array(${size});
           for (let i = 0; i < bytes.length; i += 4096) bytes[i] = (i / 4096 + args[1]) & 255;
           return host.invokeBytes('fs.write_file', bytes.buffer, { 'X-Tolmi-Path': encodeURIComponent(args[0]) });`,
          [file, round],
        ),
      ).toBeNull();
      const written = readFileSync(file);
      expect(written.length).toBe(size);
      let mismatches = 0;
      for (let i = 0; i < size; i += 4096) if (written[i] !== ((i / 4096 + round) & 255)) mismatches++;
      expect(mismatches).toBe(0);
      expect(readdirSync(folder)).toEqual(['long.webm']);
    }
  });

  test('a large POST without the run key is dropped and writes nothing', async ({ app, hostEnv }) => {
    await hostReady(app);
    const target = join(hostEnv.documents, 'keyless.bin');
    const fetched = await rejection(
      app,
      `await fetch('tolmi://localhost/__bridge/fs.write_file', { method: 'POST', body: new ArrayBuffer(32 * 1024 * 1024),
         headers: { 'X-Tolmi-Path': encodeURIComponent(args[0]) } });`,
      [target],
    );
    expect(fetched).not.toBe('<resolved>');
    expect(readdirSync(hostEnv.documents)).toEqual([]);
    // The host is still there and answers.
    expect(await inPage(app, `return host.invoke('fs.exists', { path: args[0] });`, [target])).toBe(false);
  });

  test('nesting past the bound is refused through either transport and the host stays up', async ({ app, hostEnv }) => {
    await hostReady(app);
    // Deep, though no deeper than the page's own JSON.stringify goes (a million levels overflow its stack).
    const deep = `let deep = 1; for (let i = 0; i < 5000; i++) deep = [deep];`;
    const refused = 'the request nests deeper than 16 levels of objects and lists';
    await inPage(app, `return host.invoke('sql.load', { db: 'sqlite:tolmi.db' });`);
    const cases: Array<[string, string]> = [
      [`${deep} return host.invoke('sql.select', { db: 'sqlite:tolmi.db', query: 'SELECT ? AS v', values: [deep] });`, refused],
      [`${deep} return host.invoke('dialog.message', { message: deep });`, refused],
      [`${deep} return host.invoke('dialog.save', { options: { defaultPath: 'a.txt', filters: deep } });`, refused],
      [
        `return host.invokeBytes('fs.write_file', new ArrayBuffer(1), { 'X-Tolmi-Path': encodeURIComponent(args[0]),
           'X-Tolmi-Args': encodeURIComponent('{"v":' + '['.repeat(100000) + ']'.repeat(100000) + '}') });`,
        'X-Tolmi-Args nests deeper than 16 levels of objects and lists',
      ],
      [
        `return host.invokeBytes('fs.write_file', new ArrayBuffer(1), { 'X-Tolmi-Path': encodeURIComponent(args[0]),
           'X-Tolmi-Options': '{"v":' + '['.repeat(100000) + ']'.repeat(100000) + '}' });`,
        'X-Tolmi-Options nests deeper than 16 levels of objects and lists',
      ],
    ];
    const target = join(hostEnv.documents, 'deep.txt');
    for (const [body, error] of cases) expect(await rejection(app, body, [target]), body.slice(0, 120)).toBe(error);
    expect(existsSync(target)).toBe(false);
    // What the front end sends still goes through.
    expect(await inPage(app, `return host.invoke('sql.select', { db: 'sqlite:tolmi.db', query: 'SELECT ? AS v', values: ['x'] });`)).toEqual([
      { v: 'x' },
    ]);
    expect(await inPage(app, `return host.invoke('path.join', { paths: ['a', 'b'] });`)).toBe('a/b');
  });
});

test.describe('steady concurrent requests', () => {
  // A WebKit or JavaScriptCore object let go off the main thread ends the host at once, instead
  // of now and then, far from its cause.
  test.use({ mainThreadCheck: true });

  test('awaited loops of selects, joins and writes for seconds, then a burst: all answered, the host stays up', async ({
    app,
    hostEnv,
  }) => {
    await hostReady(app);
    const pid = hostPid(hostEnv.home);
    const target = join(hostEnv.documents, 'steady.bin');
    // Each reply passes worker threads on its way back; the page's loops keep several of them
    // in flight at every moment, which is what once let the host end mid-run.
    const run = await inPage<{ answered: number[]; burst: number; wrong: string[] }>(
      app,
      `const db = 'sqlite:tolmi.db';
       await host.invoke('sql.load', { db });
       const wrong = [];
       const until = Date.now() + 6000;
       // Many rows: the answer's rows are let go on the worker after the reply went out.
       const select = (n) => host.invoke('sql.select', { db, values: [n], query:
         'WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c LIMIT 1000) SELECT $1 AS n, i FROM c' });
       const small = (n) => host.invoke('sql.select', { db, query: 'SELECT $1 AS n', values: [n] });
       const check = (what, got, want) => { if (got !== want && wrong.length < 5) wrong.push(what + ': ' + got); };
       const loop = async (kind) => {
         let answered = 0;
         for (; Date.now() < until; answered++) {
           if (kind === 'select') check('select', (await select(answered))[0].n, answered);
           else if (kind === 'join') check('join', await host.invoke('path.join', { paths: ['a', String(answered)] }), 'a/' + answered);
           else check('write', await host.invokeBytes('fs.write_file', new Uint8Array([answered & 255]).buffer,
             { 'X-Tolmi-Path': encodeURIComponent(args[0]) }), null);
         }
         return answered;
       };
       const answered = await Promise.all(['select', 'select', 'join', 'join', 'write'].map(loop));
       const burst = await Promise.all(Array.from({ length: 2000 }, (_, n) =>
         n % 2 ? small(n).then((rows) => rows[0].n === n) : host.invoke('path.join', { paths: ['b', String(n)] }).then((p) => p === 'b/' + n)));
       return { answered, burst: burst.filter(Boolean).length, wrong };`,
      [target],
    );
    expect(run.wrong).toEqual([]);
    for (const count of run.answered) expect(count).toBeGreaterThan(0);
    expect(run.burst).toBe(2000);
    // Replies released late, after the page stopped asking, must not end the host either.
    await new Promise((done) => setTimeout(done, 1000));
    expect(readFileSync(`/proc/${pid}/stat`, 'utf8')).not.toMatch(/\) [ZX] /);
    expect(await inPage(app, `return host.invoke('path.join', { paths: ['still', 'here'] });`)).toBe('still/here');
  });
});

test.describe('dialogs', () => {
  test('the save dialog admits the chosen file and nothing beside it', async ({ app, env, hostEnv }) => {
    await hostReady(app);
    const outside = join(hostEnv.home, 'exports');
    mkdirSync(outside);
    await app.execute(`
      window.__saved = 'pending';
      window.__TOLMI_HOST__.invoke('dialog.save', { options: Object.freeze({ defaultPath: 'transcription-1.txt',
        filters: [{ name: 'Text Files', extensions: ['txt'] }] }) })
        .then((path) => { window.__saved = path; }, (error) => { window.__saved = 'error: ' + error.message; });`);
    const [dialog] = await waitForWindow(env, '^Save File$');
    // A path outside the four folders, typed without its extension.
    xdotool(env, 'windowfocus', '--sync', dialog);
    xdotool(env, 'key', '--window', dialog, 'ctrl+a');
    xdotool(env, 'type', '--delay', '5', join(outside, 'export'));
    xdotool(env, 'key', 'Return');
    const chosen = await app.waitFor<string>(`return window.__saved !== 'pending' && window.__saved;`);
    expect(chosen).toBe(join(outside, 'export.txt'));

    expect(
      await inPage(app, `return host.invokeBytes('fs.write_text_file', new TextEncoder().encode('[00:00] Speaker 1: hi').buffer,
        { 'X-Tolmi-Path': encodeURIComponent(args[0]) });`, [chosen]),
    ).toBeNull();
    expect(readFileSync(chosen, 'utf8')).toBe('[00:00] Speaker 1: hi');
    const neighbour = join(outside, 'other.txt');
    expect(
      await rejection(app, `return host.invokeBytes('fs.write_text_file', new ArrayBuffer(1),
        { 'X-Tolmi-Path': encodeURIComponent(args[0]) });`, [neighbour]),
    ).toBe(`forbidden path: "${neighbour}"`);
    expect(existsSync(neighbour)).toBe(false);
  });

  test('the save dialog asks before replacing the file that the extension makes', async ({ app, env, hostEnv }) => {
    await hostReady(app);
    const folder = join(hostEnv.home, 'exports');
    mkdirSync(folder);
    writeFileSync(join(folder, 'report.txt'), 'old report');
    const save = () =>
      app.execute(`
        window.__saved = 'pending';
        window.__TOLMI_HOST__.invoke('dialog.save', { options: { defaultPath: 'transcription-1.txt',
          filters: [{ name: 'Text Files', extensions: ['txt'] }] } })
          .then((path) => { window.__saved = path; }, (error) => { window.__saved = 'error: ' + error.message; });`);
    const typeName = async (name: string) => {
      const [dialog] = await waitForWindow(env, '^Save File$');
      xdotool(env, 'windowfocus', '--sync', dialog);
      xdotool(env, 'key', '--window', dialog, 'ctrl+a');
      xdotool(env, 'type', '--delay', '5', join(folder, name));
      xdotool(env, 'key', 'Return');
    };
    const answer = () => app.waitFor<{ v: string | null }>(`return window.__saved !== 'pending' ? { v: window.__saved } : false;`);

    // "report" becomes report.txt, which exists: the question comes first. Declining it goes
    // back to the dialog with the final name; cancelling that answers null.
    await save();
    await typeName('report');
    const [question] = await waitForWindow(env, '^Replace File$');
    expect(await app.execute(`return window.__saved;`)).toBe('pending');
    xdotool(env, 'windowfocus', '--sync', question);
    xdotool(env, 'key', 'Escape');
    const [again] = await waitForWindow(env, '^Save File$');
    xdotool(env, 'windowfocus', '--sync', again);
    xdotool(env, 'key', 'Escape');
    expect(await answer()).toEqual({ v: null });
    expect(readFileSync(join(folder, 'report.txt'), 'utf8')).toBe('old report');

    // Confirmed, the final name is the answer.
    await save();
    await typeName('report');
    const [replace] = await waitForWindow(env, '^Replace File$');
    xdotool(env, 'windowfocus', '--sync', replace);
    xdotool(env, 'key', 'alt+r');
    expect(await answer()).toEqual({ v: join(folder, 'report.txt') });

    // The dots a name ends with give way to the extension; a new name asks nothing.
    for (const [typed, final] of [
      ['notes.', 'notes.txt'],
      ['summary.txt.', 'summary.txt'],
    ]) {
      await save();
      await typeName(typed);
      expect(await answer(), typed).toEqual({ v: join(folder, final) });
    }
  });

  test('alert returns at once and shows a box titled Tolmi', async ({ app, env }) => {
    await hostReady(app);
    // The script goes on after alert: if alert waited for the box, this would never return.
    expect(await app.execute(`alert('Please add a model with an API key in Settings first.'); return 'went on';`)).toBe('went on');
    const windows = await waitForWindow(env, '^Tolmi$', 2);
    expect(windows).toHaveLength(2);
    const box = windows.find((id) => !xdotool(env, 'getwindowgeometry', id).includes('1200x800')) ?? windows[1];
    xdotool(env, 'windowfocus', '--sync', box);
    xdotool(env, 'key', 'Escape');
    await expect.poll(() => xdotool(env, 'search', '--onlyvisible', '--name', '^Tolmi$').split('\n').filter(Boolean).length).toBe(1);
  });

  test('a reply for a page that has been reloaded is dropped with a warning', async ({ app, env, driver }) => {
    await hostReady(app);
    await app.execute(`alert('before the reload');`);
    const windows = await waitForWindow(env, '^Tolmi$', 2);
    await app.refresh();
    await hostReady(app);
    const box = windows.find((id) => !xdotool(env, 'getwindowgeometry', id).includes('1200x800')) ?? windows[1];
    xdotool(env, 'windowfocus', '--sync', box);
    xdotool(env, 'key', 'Escape');
    await expect
      .poll(() => driver.log())
      .toContain('Tolmi: a reply of the host was dropped because the page that asked for it has been reloaded');
  });
});

test.describe('secrets', () => {
  test.use({ secrets: true });

  test('round trip through the Secret Service, never into a file', async ({ app, env, hostEnv }) => {
    await hostReady(app);
    const key = 'sk-tolmi-functional-7f3a9c';
    expect(await inPage(app, `return host.invoke('secrets.get', { id: 'model-1' });`)).toBeNull();
    expect(await inPage(app, `return host.invoke('secrets.set', { id: 'model-1', secret: args[0] });`, [key])).toBeNull();
    expect(await inPage(app, `return host.invoke('secrets.set', { id: 'model-2', secret: 'other' });`)).toBeNull();
    expect(await inPage(app, `return host.invoke('secrets.get', { id: 'model-1' });`)).toBe(key);
    expect(await inPage(app, `return host.invoke('secrets.list', {});`)).toEqual(['model-1', 'model-2']);

    // The keyring holds it under the application's schema and the entry's id.
    const lookup = execFileSync('secret-tool', ['lookup', 'xdg:schema', 'com.tolmi.app.ApiKey', 'id', 'model-1'], { env, encoding: 'utf8' });
    expect(lookup).toBe(key);
    for (const file of filesBelow(hostEnv.appData)) {
      if (statSync(file).size > 64 * 1024 * 1024) continue;
      expect(readFileSync(file).includes(key), file).toBe(false);
    }

    expect(await inPage(app, `return host.invoke('secrets.delete', { id: 'model-1' });`)).toBeNull();
    expect(await inPage(app, `return host.invoke('secrets.delete', { id: 'model-1' });`)).toBeNull();
    expect(await inPage(app, `return host.invoke('secrets.list', {});`)).toEqual(['model-2']);
    expect(await inPage(app, `return host.invoke('secrets.get', { id: 'model-1' });`)).toBeNull();
  });
});

test('secrets without a Secret Service fail with a clear error', async ({ app }) => {
  await hostReady(app);
  const error = await rejection(app, `return host.invoke('secrets.set', { id: 'model-1', secret: 'sk-not-in-errors' });`);
  expect(error).toMatch(/^no Secret Service is available: /);
  expect(error).not.toContain('sk-not-in-errors');
});

test.describe('provider requests', () => {
  test('reach a local server that sends no CORS headers, and only the allowed ones', async ({ app }) => {
    // A self-hosted speech-to-text server of the simplest kind: no CORS headers at all.
    const received: string[] = [];
    const server = createServer((request, response) => {
      received.push(`${request.method} ${request.headers.host}`);
      request.resume();
      request.on('end', () => {
        response.writeHead(200, { 'Content-Type': 'application/json' });
        response.end(JSON.stringify({ text: 'hello', words: [] }));
      });
    });
    await new Promise<void>((done) => server.listen(0, '0.0.0.0', done));
    const port = (server.address() as AddressInfo).port;
    try {
      await hostReady(app);
      const send = `const form = new FormData();
        form.append('file', new Blob([new Uint8Array([26, 69, 223, 163])], { type: 'audio/webm' }), 'recording.webm');
        form.append('model', 'whisper-1');
        const response = await fetch(args[0], { method: 'POST', headers: { Authorization: 'Bearer sk-local' }, body: form });
        return (await response.json()).text;`;
      expect(await inPage(app, send, [`http://127.0.0.1:${port}/v1/audio/transcriptions`])).toBe('hello');
      expect(await inPage(app, send, [`http://localhost:${port}/v1/audio/transcriptions`])).toBe('hello');
      // Another address of the same machine is not on the list: the view's CORS check stands.
      expect(await rejection(app, send, [`http://127.0.0.2:${port}/v1/audio/transcriptions`])).toBe('Load failed');
    } finally {
      server.close();
    }
    expect(received.filter((line) => line.startsWith('POST'))).toHaveLength(2);
  });
});
