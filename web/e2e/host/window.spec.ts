import { execFileSync, spawnSync } from 'node:child_process';
import { join } from 'node:path';
import { test, expect, hostBinary, type HostProcess } from './fixtures';

const closeWindowTool = join(hostBinary, '..', 'tolmi_close_window');

// Window ids of the top-level windows titled "Tolmi" on the display.
function tolmiWindows(env: NodeJS.ProcessEnv): string[] {
  try {
    return execFileSync('xdotool', ['search', '--onlyvisible', '--name', '^Tolmi$'], { env, encoding: 'utf8' })
      .split('\n')
      .filter(Boolean);
  } catch {
    return []; // xdotool answers 1 when nothing matches
  }
}

async function waitForWindows(env: NodeJS.ProcessEnv, count: number, host: HostProcess[]): Promise<string[]> {
  const deadline = Date.now() + 20_000;
  for (;;) {
    const found = tolmiWindows(env);
    if (found.length >= count) return found;
    for (const h of host)
      if (h.process.exitCode !== null) throw new Error(`the host ended early:\n${h.output()}`);
    if (Date.now() > deadline) throw new Error(`found ${found.length} Tolmi windows, expected ${count}`);
    await new Promise((done) => setTimeout(done, 100));
  }
}

function windowSize(env: NodeJS.ProcessEnv, id: string): { width: number; height: number } {
  const info = execFileSync('xwininfo', ['-id', id], { env, encoding: 'utf8' });
  const width = Number(/Width: (\d+)/.exec(info)?.[1]);
  const height = Number(/Height: (\d+)/.exec(info)?.[1]);
  return { width, height };
}

const activeNavEntry = `
  const active = document.querySelector('a.sidebar-item.active');
  return active ? active.getAttribute('href') : null;`;

test.describe('the shipped executable', () => {
  test('opens one 1200 x 800 window "Tolmi" with a 900 x 600 minimum and ends with 0 on close', async ({ launch, env }) => {
    const host = launch(['--ignored', 'argument']);
    const [id] = await waitForWindows(env, 1, [host]);
    expect(windowSize(env, id)).toEqual({ width: 1200, height: 800 });
    const hints = execFileSync('xprop', ['-id', id, 'WM_NORMAL_HINTS', 'WM_WINDOW_ROLE'], { env, encoding: 'utf8' });
    expect(hints).toContain('program specified minimum size: 900 by 600');
    expect(hints).not.toContain('maximum size');
    expect(hints).toContain('WM_WINDOW_ROLE(STRING) = "main"');
    // The window icon: the 32-pixel mark.
    const icon = execFileSync('xprop', ['-id', id, '_NET_WM_ICON'], { env, encoding: 'utf8' });
    expect(icon).toContain('Icon (32 x 32):');

    execFileSync(closeWindowTool, [id], { env });
    expect(await host.exited).toBe(0);
    // The web view's media layer may note that it found no capture device; nothing may go wrong.
    expect(host.output()).not.toMatch(/CRITICAL|WARNING|error/);
  });

  test('started twice gives two independent windows', async ({ launch, env }) => {
    const first = launch();
    const second = launch();
    const windows = await waitForWindows(env, 2, [first, second]);
    expect(windows).toHaveLength(2);

    execFileSync(closeWindowTool, [windows[0]], { env });
    const firstCode = await Promise.race([first.exited, second.exited]);
    expect(firstCode).toBe(0);
    // The other process keeps its window open.
    await new Promise((done) => setTimeout(done, 300));
    expect(tolmiWindows(env)).toEqual([windows[1]]);
    execFileSync(closeWindowTool, [windows[1]], { env });
    expect(await first.exited).toBe(0);
    expect(await second.exited).toBe(0);
  });

  test('without a display ends with 101 and says why', async ({ env }) => {
    const result = spawnSync(hostBinary, [], { env: { ...env, DISPLAY: '' }, encoding: 'utf8' });
    expect(result.status).toBe(101);
    expect(result.stderr).toBe('error while running Tolmi: cannot open the display\n');
  });
});

test.describe('the window under WebDriver', () => {
  test('serves the Home screen on tolmi://localhost/', async ({ app }) => {
    await app.waitFor(`return document.readyState === 'complete' && document.querySelector('#root')?.children.length > 0`);
    expect(await app.url()).toBe('tolmi://localhost/');
    expect(await app.title()).toBe('Tolmi');
    expect(await app.waitFor<string>(activeNavEntry)).toBe('/');
    const rect = await app.windowRect();
    expect({ width: rect.width, height: rect.height }).toEqual({ width: 1200, height: 800 });
    const shot = await app.screenshot();
    expect(shot.subarray(1, 4).toString('latin1')).toBe('PNG');
    await test.info().attach('home', { body: shot, contentType: 'image/png' });
  });

  test('a full load of /history is answered with the page and shows the History route', async ({ app }) => {
    await app.waitFor(activeNavEntry);
    await app.navigate('tolmi://localhost/history');
    await app.refresh();
    expect(await app.waitFor<string>(`const a = document.querySelector('a.sidebar-item.active'); return a && a.getAttribute('href') === '/history' && '/history'`)).toBe('/history');
    expect(await app.url()).toBe('tolmi://localhost/history');
    const served = await app.executeAsync<{ type: string | null; isPage: boolean }>(`
      const done = arguments[arguments.length - 1];
      fetch('/history').then(async (r) => done({ type: r.headers.get('content-type'), isPage: (await r.text()).includes('<div id="root">') }));`);
    expect(served).toEqual({ type: 'text/html', isPage: true });
  });

  test('refuses to navigate away from the host pages', async ({ app }) => {
    await app.waitFor(activeNavEntry);
    await app.execute(`window.location.href = 'http://127.0.0.1:9/'; return null;`);
    await new Promise((done) => setTimeout(done, 500));
    expect(await app.url()).toBe('tolmi://localhost/');
    const framed = await app.executeAsync<string>(`
      const done = arguments[arguments.length - 1];
      const frame = document.createElement('iframe');
      frame.src = 'data:text/html,<p>foreign</p>';
      document.body.appendChild(frame);
      setTimeout(() => { let t; try { t = frame.contentDocument ? frame.contentDocument.body.innerHTML : 'no access'; } catch { t = 'blocked'; } done(t); }, 500);`);
    expect(framed).not.toContain('foreign');
  });
});

test.describe('the window with a sound server', () => {
  test.use({ pulseAudio: true });

  test('grants the microphone to the host page without asking', async ({ app }) => {
    await app.waitFor(activeNavEntry);
    const result = await app.executeAsync<string>(`
      const done = arguments[arguments.length - 1];
      navigator.mediaDevices.getUserMedia({ audio: true }).then(
        (stream) => { const n = stream.getAudioTracks().length; stream.getTracks().forEach((t) => t.stop()); done('tracks ' + n); },
        (error) => done(error.name + ': ' + error.message));`);
    expect(result).toBe('tracks 1');
  });
});
