// The CPU of a recording from the microphone in the real window, and of its parts beside their
// floors. A sound server of the test's own has a virtual microphone that a recording client feeds
// with speech in real time. A window's CPU is that of the program and every process below it (the
// web and network processes), read from /proc over 10 s windows after the state has settled; each
// figure is the median of the windows.
//
// The parts are measured by adding them one by one on Settings (where nothing moves): the
// microphone open, then an audio graph from it to the speakers, then the recorder layer's own
// recorder; the hand-over of the samples to the host and their encoding alone (the page sends the
// layer's batches of silence at the same pace without capturing); then Home recording as a user
// does it, with the level bars held still, and paused. The floors: the same capture and encoding
// without the window (the sound server's recording client piped into the host's encoder) and the
// same level bars in a bare WebKitGTK window.
//
// RECORDING_LABEL names the build; RECORDING_PARTS=0 measures the recording on Home alone.
import { execFileSync, spawn, type ChildProcess } from 'node:child_process';
import { join } from 'node:path';
import { test, hostBinary } from '../../web/e2e/host/fixtures.ts';
import type { WebDriverSession } from '../../web/test/webdriver.ts';
import { makeSpeechWav } from '../../web/test/speech.ts';
import { appPid, measure, median, sleep, type Windows } from './cpu.mts';

const WINDOWS = Number(process.env.RECORDING_WINDOWS ?? 3);
const WINDOW_MS = 10_000;
const SETTLE_MS = 5_000;
const LABEL = process.env.RECORDING_LABEL ?? 'this build';
const PARTS = process.env.RECORDING_PARTS !== '0';
const GOAL_CORES = 0.3;

const bareWindow = join(hostBinary, '..', 'tolmi_bench_bare_window');
const floorEncoder = join(hostBinary, '../../bench/recording-floor');

const SPEECH =
  'The quarterly report shows steady growth in every region. Our team will review the numbers ' +
  'on Monday morning, and then we will decide which projects move forward this spring.';

/** A speech file long enough for the whole run: the sentence again and again. */
function longSpeech(): string {
  const once = makeSpeechWav(SPEECH, { sampleRate: 48000, trailingSilence: 0.5 });
  const long = once.replace(/\.wav$/, '-long.wav');
  execFileSync('sox', [once, long, 'repeat', '120']);
  return long;
}

async function settledWindows(roots: number[]): Promise<Windows> {
  await sleep(SETTLE_MS);
  return measure(roots, WINDOWS, WINDOW_MS);
}

// Page scripts for the parts on Settings. Each leaves what it started in window.__benchRunning,
// which STOP_PART ends.
const MICROPHONE = `
  const done = arguments[arguments.length - 1];
  navigator.mediaDevices.getUserMedia({ audio: true }).then((stream) => {
    window.__benchRunning = { stop: () => stream.getTracks().forEach((track) => track.stop()) };
    done('ok');
  }, (error) => done('error: ' + error.message));`;

// The recorder layer's graph without its tap: the microphone through a silent gain to the speakers.
const AUDIO_GRAPH = `
  const done = arguments[arguments.length - 1];
  navigator.mediaDevices.getUserMedia({ audio: true }).then((stream) => {
    const context = new AudioContext();
    const silence = context.createGain();
    silence.gain.value = 0;
    context.createMediaStreamSource(stream).connect(silence);
    silence.connect(context.destination);
    window.__benchRunning = { stop: () => { stream.getTracks().forEach((track) => track.stop()); context.close(); } };
    done(context.state);
  }, (error) => done('error: ' + error.message));`;

const LAYER_RECORDER = `
  const done = arguments[arguments.length - 1];
  navigator.mediaDevices.getUserMedia({ audio: true }).then((stream) => {
    const recorder = new MediaRecorder(stream, { mimeType: 'audio/webm;codecs=opus' });
    const stopped = new Promise((resolve) => recorder.addEventListener('stop', resolve));
    recorder.start();
    window.__benchRunning = {
      stop: async () => { recorder.stop(); await stopped; stream.getTracks().forEach((track) => track.stop()); },
    };
    done(String(MediaRecorder).includes('[native code]') ? 'error: not the layer' : 'ok');
  }, (error) => done('error: ' + error.message));`;

// The layer's batches (200 ms of 48 kHz mono floats), one request after the other, at their pace.
const HAND_OVER = `
  const done = arguments[arguments.length - 1];
  const host = window.__TOLMI_HOST__;
  host.invoke('media.open', { rate: 48000, channels: 1, sampleFormat: 'f32le' }).then(({ session }) => {
    const args = { 'X-Tolmi-Args': encodeURIComponent(JSON.stringify({ session })) };
    let chain = Promise.resolve();
    const timer = setInterval(() => {
      const batch = new Float32Array(9600);
      chain = chain.then(() => host.invokeBytes('media.append', batch.buffer, args));
    }, 200);
    window.__benchRunning = {
      stop: async () => { clearInterval(timer); await chain; await host.invoke('media.abort', { session }); },
    };
    done('ok');
  }, (error) => done('error: ' + error.message));`;

const STOP_PART = `
  const done = arguments[arguments.length - 1];
  Promise.resolve(window.__benchRunning?.stop()).then(() => done('ok'), (error) => done('error: ' + error.message));
  window.__benchRunning = null;`;

async function part(app: WebDriverSession, pid: number, script: string): Promise<Windows> {
  const started = await app.executeAsync<string>(script);
  if (started.startsWith('error')) throw new Error(started);
  const found = await settledWindows([pid]);
  const stopped = await app.executeAsync<string>(STOP_PART);
  if (stopped !== 'ok') throw new Error(stopped);
  return found;
}

/** A program started in the test's environment, measured, then ended by its pid. */
async function program(command: string, args: string[], env: NodeJS.ProcessEnv): Promise<Windows> {
  const child = spawn(command, args, { env, stdio: 'ignore' });
  try {
    return await settledWindows([child.pid!]);
  } finally {
    child.kill('SIGTERM');
  }
}

/** The sound server's recording client piped into the host's encoder, outside any window. */
async function captureAndEncoding(env: NodeJS.ProcessEnv, source: string): Promise<{ both: Windows; capture: Windows }> {
  const record = ['--format=float32le', '--rate=48000', '--channels=1', `--device=${source}`, '--raw', '--latency-msec=30'];
  const capture = await program('parec', record, env);
  const client = spawn('parec', record, { env, stdio: ['ignore', 'pipe', 'ignore'] });
  const encoder = spawn(floorEncoder, [], { env, stdio: ['pipe', 'ignore', 'inherit'] });
  client.stdout!.pipe(encoder.stdin!);
  try {
    return { both: await settledWindows([client.pid!, encoder.pid!]), capture };
  } finally {
    client.kill('SIGTERM');
    await new Promise((done) => encoder.once('exit', done));
  }
}

test.use({ pulseAudio: true });

test('CPU while recording', async ({ app, hostEnv, env, pulse }) => {
  const wav = longSpeech();
  const feed: ChildProcess = spawn('paplay', ['--latency-msec=30', `--device=${pulse!.micFeed}`, wav], { env, stdio: 'ignore' });
  try {
    await app.waitFor(
      `return !!window.__TOLMI_HOST__ && document.querySelector('main h1')?.textContent === 'Welcome back'`,
      [],
      20_000,
    );
    const pid = appPid(hostEnv.home);
    const seen = new Map<string, Windows>();

    if (PARTS) {
      await app.click('aside a[href="/settings"]');
      await app.waitFor(`return document.querySelector('main h1')?.textContent === 'Settings'`);
      seen.set('settings', await settledWindows([pid]));
      seen.set('microphone', await part(app, pid, MICROPHONE));
      seen.set('graph', await part(app, pid, AUDIO_GRAPH));
      seen.set('layer', await part(app, pid, LAYER_RECORDER));
      seen.set('handOver', await part(app, pid, HAND_OVER));
      await app.click('aside a[href="/"]');
      await app.waitFor(`return document.querySelector('main h1')?.textContent === 'Welcome back'`);
      seen.set('home', await settledWindows([pid]));
    }

    await app.click('button[aria-label="Start recording"]');
    await app.waitFor(`return document.querySelectorAll('.waveform-bar').length === 5`, [], 20_000);
    seen.set('recording', await settledWindows([pid]));
    // The recording really runs: its clock has moved.
    const clock = await app.execute<string>(`return document.querySelector('[role="timer"]')?.textContent ?? ''`);
    if (!/^00:[1-9]/.test(clock) && !/^0[1-9]:/.test(clock)) throw new Error(`the clock shows "${clock}"`);

    if (PARTS) {
      await app.execute(
        `const s = document.createElement('style'); s.id = 'bench-still';
         s.textContent = '.waveform-bar { animation: none !important; }'; document.head.append(s); return null;`,
      );
      seen.set('still', await settledWindows([pid]));
      await app.execute(`document.getElementById('bench-still').remove(); return null;`);
      await app.click('button[aria-label="Pause recording"]');
      await app.waitFor(`return !!document.querySelector('button[aria-label="Resume recording"]')`);
      seen.set('paused', await settledWindows([pid]));

      seen.set('bareBars', await program(bareWindow, ['bars'], env));
      seen.set('bare', await program(bareWindow, [], env));
    }
    const floor = await captureAndEncoding(env, pulse!.source);
    seen.set('floor', floor.both);
    seen.set('floorCapture', floor.capture);

    report(seen);
  } finally {
    feed.kill('SIGTERM');
  }
});

function report(seen: Map<string, Windows>): void {
  const cores = (key: string) => median(seen.get(key)?.cores ?? [NaN]);
  const list = (key: string) => (seen.get(key)?.cores ?? []).map((v) => v.toFixed(2)).join(', ');
  const shares = (key: string) =>
    [...(seen.get(key)?.byProcess ?? new Map<string, number>())]
      .filter(([, value]) => value >= 0.005)
      .sort((a, b) => b[1] - a[1])
      .map(([name, value]) => `${name} ${value.toFixed(2)}`)
      .join(', ');
  const figure = (value: number) => value.toFixed(2).padStart(6);
  const line = (what: string, value: number, tail: string) => `  ${what.padEnd(58)} ${figure(value)}  ${tail}`;
  const measured = (what: string, key: string) => line(what, cores(key), `(${list(key)}; ${shares(key)})`);

  const barsFloor = seen.has('bareBars') ? cores('bareBars') - cores('bare') : NaN;
  const whole = cores('recording');
  const floor = cores('floor') + (Number.isNaN(barsFloor) ? 0 : Math.max(barsFloor, 0));
  const lines = [
    `recording: ${whole.toFixed(2)} cores   floor ${floor.toFixed(2)} cores (the same capture and encoding without the window ${cores('floor').toFixed(2)}${
      Number.isNaN(barsFloor) ? '' : ` + the same bars in a bare window ${barsFloor.toFixed(2)}`
    })   goal <= ${GOAL_CORES} cores ${whole <= GOAL_CORES ? 'met' : 'MISSED'}   ${LABEL}`,
    `  median of ${WINDOWS} windows of ${WINDOW_MS / 1000} s while recording from the fed microphone on Home (${list('recording')}; ${shares('recording')})`,
  ];
  if (seen.has('settings')) {
    lines.push(
      '  each state, cores (the windows; the processes in the median window):',
      measured('Home at rest', 'home'),
      measured('Home, recording', 'recording'),
      measured('Home, recording with the level bars held still', 'still'),
      measured('Home, paused', 'paused'),
      measured('Settings at rest', 'settings'),
      measured('Settings, the microphone open', 'microphone'),
      measured('Settings, the microphone through an audio graph', 'graph'),
      measured("Settings, the recorder layer's recorder", 'layer'),
      measured('Settings, the hand-over and encoding alone (no capture)', 'handOver'),
      measured('floor: the recording client alone', 'floorCapture'),
      measured('floor: the recording client into the host encoder', 'floor'),
      measured('floor: bare window, the five level bars', 'bareBars'),
      measured('floor: bare window at rest', 'bare'),
      '  the parts, cores (each the difference of two states above) beside its floor:',
      line('the capture in the web view (microphone open)', cores('microphone') - cores('settings'),
        `floor ${cores('floorCapture').toFixed(2)} (the recording client alone)`),
      line('the audio graph that renders it', cores('graph') - cores('microphone'), 'floor 0 (none needed without the window)'),
      line('the AudioWorklet tap', cores('layer') - cores('graph') - (cores('handOver') - cores('settings')), 'floor 0'),
      line('the hand-over to the host (byte requests) and the encoder',
        cores('handOver') - cores('settings'),
        `floor ${(cores('floor') - cores('floorCapture')).toFixed(2)} (the host encoder fed from a pipe)`),
      line('the panel without the bars (the timer, the screen)', cores('still') - cores('layer'),
        'floor ~0 (one text change a second)'),
      line('the five level bars', cores('recording') - cores('still'),
        `floor ${(cores('bareBars') - cores('bare')).toFixed(2)} (the same bars in a bare window)`),
    );
  }
  console.log(lines.join('\n'));
}
