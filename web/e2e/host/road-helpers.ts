// Driving the app's own screens in the real window through WebDriver: clicks on buttons and links
// by their text, typing into labelled fields, and picking a file on Home.
import { execFileSync } from 'node:child_process';
import { readdirSync, readFileSync, readlinkSync } from 'node:fs';
import { basename, join } from 'node:path';
import { Element, WebDriverSession } from '../../test/webdriver';
import { automationBinary, hostBinary, type Driver, type HostProcess } from './fixtures';

const ELEMENT_KEY = 'element-6066-11e4-a52e-4f735466cecf';

/**
 * Puts rows into the app's own library: waits until the app's first load has made the tables,
 * then sends each statement through the page's bridge, as the app's own connection.
 */
export async function seedLibrary(app: WebDriverSession, statements: string[]): Promise<void> {
  const seeded = await app.executeAsync<{ error?: string }>(
    `const [statements, done] = arguments;
     const sql = (command, query) =>
       window.__TOLMI_HOST__.invoke(command, { db: 'sqlite:tolmi.db', query, values: [] });
     (async () => {
       for (const deadline = Date.now() + 20000; ; ) {
         const found = await sql('sql.select', "SELECT count(*) AS n FROM sqlite_master WHERE name = 'segments'").catch(() => []);
         if (found[0]?.n === 1) break;
         if (Date.now() > deadline) throw new Error('the app made no library tables');
         await new Promise((resolve) => setTimeout(resolve, 100));
       }
       for (const statement of statements) await sql('sql.execute', statement);
     })().then(() => done({}), (error) => done({ error: String(error && error.message || error) }));`,
    [statements],
  );
  if (seeded.error !== undefined) throw new Error(seeded.error);
}

/**
 * Ends the app, starts it again through the same driver (the same home, data folder and key
 * store) and hands the new session to `steps`; the new session ends after them.
 */
export async function startAgain(
  app: WebDriverSession,
  driver: Driver,
  steps: (again: WebDriverSession) => Promise<void>,
): Promise<void> {
  await app.delete();
  const again = await WebDriverSession.create(driver.url, { binary: automationBinary });
  try {
    await appReady(again);
    await steps(again);
  } finally {
    await again.delete().catch(() => {});
  }
}

export async function appReady(app: WebDriverSession): Promise<void> {
  await app.waitFor(
    `return !!window.__TOLMI_HOST__ && document.querySelector('#root')?.children.length > 0`,
    [],
    20_000,
  );
}

/** The first element matching `selector` whose text or label is `text`, once it is there. */
export async function findByText(
  app: WebDriverSession,
  selector: string,
  text: string,
  match: 'whole' | 'part' = 'whole',
): Promise<Element> {
  const found = await app.waitFor<Record<string, string>>(
    `const [selector, text, match] = arguments;
     return Array.from(document.querySelectorAll(selector)).find((el) => {
       const own = el.textContent.trim();
       return own === text || (match === 'part' && own.includes(text)) ||
         el.getAttribute('aria-label') === text;
     }) || null;`,
    [selector, text, match],
  );
  return new Element(app, found[ELEMENT_KEY]);
}

/** A real click on a button or link by its text, through the driver. */
export async function click(
  app: WebDriverSession,
  text: string,
  selector = 'button, a',
  match: 'whole' | 'part' = 'whole',
) {
  await (await findByText(app, selector, text, match)).click();
}

/**
 * Waits for two frames: a box that has just come into the list is laid out (the library screens
 * skip boxes out of view) before the driver looks at where it is.
 */
export async function nextFrames(app: WebDriverSession) {
  await app.executeAsync(
    'const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));',
  );
}

/** Sidebar navigation inside the page. */
export async function goTo(app: WebDriverSession, label: string) {
  await click(app, label, 'aside a');
}

/** Types into the field labelled `label` (or with that placeholder) as a user's input would. */
export async function fill(app: WebDriverSession, label: string, value: string) {
  await app.waitFor(
    `const [label, value] = arguments;
     const byLabel = Array.from(document.querySelectorAll('label')).find((l) => l.textContent.trim() === label);
     const field = byLabel ? document.getElementById(byLabel.htmlFor) : document.querySelector('input[placeholder="' + label + '"]');
     if (!field) return false;
     const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
     setter.call(field, value);
     field.dispatchEvent(new Event('input', { bubbles: true }));
     return true;`,
    [label, value],
  );
}

/**
 * Adds the first model entry on Settings through the two-step dialog: the provider type button
 * whose text holds `type`, then the fields (the endpoint only when given).
 */
export async function addFirstModel(
  app: WebDriverSession,
  {
    type,
    name,
    apiKey,
    endpoint,
  }: { type: string; name: string; apiKey: string; endpoint?: string },
) {
  await goTo(app, 'Settings');
  await click(app, 'Add Your First Model');
  await click(app, type, 'button', 'part');
  await fill(app, 'Model Name', name);
  await fill(app, 'API Key', apiKey);
  if (endpoint !== undefined) await fill(app, 'API Endpoint', endpoint);
  await (await app.findAll('[role=dialog] button')).at(-1)?.click();
}

/** Chooses a file in Home's file picker, as the picker would hand it over. */
export async function pickFile(app: WebDriverSession, path: string, type = 'audio/wav') {
  const base64 = readFileSync(path).toString('base64');
  await app.execute(
    `const [base64, name, type] = arguments;
     const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
     const transfer = new DataTransfer();
     transfer.items.add(new File([bytes], name, { type }));
     const input = document.querySelector('input[type=file]');
     input.files = transfer.files;
     input.dispatchEvent(new Event('change', { bubbles: true }));`,
    [base64, path.split('/').pop(), type],
  );
}

/** Waits until the main area's text holds `text`. */
export async function waitForText(app: WebDriverSession, text: string, timeoutMs = 20_000) {
  await app.waitFor(
    `return document.querySelector('main')?.textContent.includes(arguments[0])`,
    [text],
    timeoutMs,
  );
}

export function sqlite(databasePath: string, query: string): string {
  return execFileSync('sqlite3', ['-separator', '|', databasePath, query], {
    encoding: 'utf8',
  }).trim();
}

/**
 * Runs an async function body in the page with the bridge object as `host` and the extra
 * arguments as `args`; resolves with its value or rejects with the page's error text.
 */
export async function inPage<T>(
  app: WebDriverSession,
  body: string,
  args: unknown[] = [],
): Promise<T> {
  const outcome = await app.executeAsync<{ value?: T; error?: string }>(
    `const done = arguments[arguments.length - 1];
     const args = Array.prototype.slice.call(arguments, 0, -1);
     const host = window.__TOLMI_HOST__;
     (async () => { ${body} })().then(
       (value) => done({ value }),
       (error) => done({ error: String((error && error.message) || error) }));`,
    args,
  );
  if (outcome.error !== undefined) throw new Error(outcome.error);
  return outcome.value as T;
}

/** The host's own process: the automation build running with the test's private HOME. */
export function hostPid(home: string): number {
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (basename(readlinkSync(`/proc/${entry}/exe`)) !== basename(automationBinary)) continue;
      const environ = readFileSync(`/proc/${entry}/environ`, 'utf8').split('\0');
      if (environ.includes(`HOME=${home}`)) return Number(entry);
    } catch {
      // a process that ended meanwhile, or one of another user
    }
  }
  throw new Error('the host process was not found');
}

/** Runs xdotool in the test's display; its output, or '' when a search finds nothing. */
export function xdotool(env: NodeJS.ProcessEnv, ...args: string[]): string {
  try {
    return execFileSync('xdotool', args, { env, encoding: 'utf8' }).trim();
  } catch {
    return ''; // xdotool answers 1 when a search finds nothing
  }
}

/** The ids of `count` visible windows whose name matches `name`, once they are there. */
export async function waitForWindow(
  env: NodeJS.ProcessEnv,
  name: string,
  count = 1,
  timeoutMs = 15_000,
): Promise<string[]> {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const found = xdotool(env, 'search', '--onlyvisible', '--name', name).split('\n').filter(Boolean);
    if (found.length >= count) return found;
    if (Date.now() > deadline) throw new Error(`no ${count} visible window(s) named ${name} (found ${found.length})`);
    await new Promise((done) => setTimeout(done, 100));
  }
}

/** The test aid that closes a window as its close box does. */
export const closeWindowTool = join(hostBinary, '..', 'tolmi_close_window');

export async function waitUntil(what: string, check: () => boolean, timeoutMs: number): Promise<void> {
  const deadline = Date.now() + timeoutMs;
  while (!check()) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((done) => setTimeout(done, 50));
  }
}

/** The ids of the visible windows titled "Tolmi": the window "main" and its message boxes. */
export function tolmiWindows(env: NodeJS.ProcessEnv): string[] {
  return xdotool(env, 'search', '--onlyvisible', '--name', '^Tolmi$').split('\n').filter(Boolean);
}

/** The window "main", once it is shown; fails at once when `host` ends first. */
export async function waitForMainWindow(env: NodeJS.ProcessEnv, host?: HostProcess): Promise<string> {
  let found: string | undefined;
  await waitUntil(
    'the window',
    () => {
      if (host && host.process.exitCode !== null)
        throw new Error(`the host ended early:\n${host.output()}`);
      return (found = tolmiWindows(env)[0]) !== undefined;
    },
    20_000,
  );
  return found as string;
}

/** Whether the process `pid` has ended (gone, or a zombie its parent has not reaped yet). */
export function processEnded(pid: number): boolean {
  try {
    return /\) Z /.test(readFileSync(`/proc/${pid}/stat`, 'utf8'));
  } catch {
    return true;
  }
}
