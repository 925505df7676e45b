import { execFileSync, spawn, type ChildProcess } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { WebDriverSession } from '../../test/webdriver';
import { makeSpeechWav } from '../../test/speech';
import { test, expect } from './fixtures';

// Recording in the real window: a PulseAudio server of the test's own, a virtual microphone fed
// with espeak-ng speech, and the host's recorder layer standing in for the web view's
// MediaRecorder. The page does what the recorder hook does with the platform's objects.

interface Recorded {
  events: string[];
  type: string;
  chunkTypes: string[];
  base64: string;
  layer: boolean;
  audioTracks: number;
  error?: string;
}

interface Plan {
  source: 'microphone' | 'both' | 'system-audio';
  // Milliseconds: record, pause, record, ... (an even index records, an odd one pauses).
  steps: number[];
}

// Runs in the page. Starts from a click on a button of its own, so that display capture has the
// user gesture it needs, and leaves the recorder's events and the blob as base64 in the page.
const RECORD_IN_PAGE = `
const plan = arguments[0];
window.__tolmiRecorded = null;
window.__tolmiStarted = false;
const done = (result) => { window.__tolmiRecorded = result; };
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const button = document.createElement('button');
button.id = 'tolmi-test-record';
button.textContent = 'record';
button.style.cssText = 'position:fixed;left:0;top:0;width:80px;height:40px;z-index:99999';
document.body.appendChild(button);
button.addEventListener('click', async () => {
  const streams = [];
  let context = null;
  try {
    let recorded;
    if (plan.source !== 'system-audio') {
      const mic = await navigator.mediaDevices.getUserMedia({ audio: true });
      streams.push(mic);
      recorded = mic;
    }
    if (plan.source !== 'microphone') {
      const display = await navigator.mediaDevices.getDisplayMedia({ video: true, audio: true });
      streams.push(display);
      display.getVideoTracks().forEach((track) => track.stop());
      if (display.getAudioTracks().length === 0) throw new Error('no system audio track');
      recorded = display;
    }
    if (plan.source === 'both') {
      context = new AudioContext();
      const destination = context.createMediaStreamDestination();
      for (const stream of streams) context.createMediaStreamSource(stream).connect(destination);
      recorded = destination.stream;
    }
    const type = MediaRecorder.isTypeSupported('audio/webm;codecs=opus') ? 'audio/webm;codecs=opus' : 'audio/webm';
    const recorder = new MediaRecorder(recorded, { mimeType: type });
    const events = [];
    const chunks = [];
    recorder.addEventListener('dataavailable', (event) => {
      events.push('dataavailable');
      if (event.data.size > 0) chunks.push(event.data);
    });
    recorder.onstop = () => events.push('stop');
    recorder.onerror = () => events.push('error');
    const stopped = new Promise((resolve) => recorder.addEventListener('stop', resolve));
    recorder.start();
    window.__tolmiStarted = true;
    for (let i = 0; i < plan.steps.length; i++) {
      if (i > 0) i % 2 === 1 ? recorder.pause() : recorder.resume();
      await sleep(plan.steps[i]);
    }
    recorder.stop();
    await stopped;
    const bytes = new Uint8Array(await new Blob(chunks, { type }).arrayBuffer());
    let binary = '';
    for (let at = 0; at < bytes.length; at += 0x8000) binary += String.fromCharCode(...bytes.subarray(at, at + 0x8000));
    done({
      events,
      type,
      chunkTypes: chunks.map((chunk) => chunk.type),
      base64: btoa(binary),
      layer: !String(MediaRecorder).includes('[native code]'),
      audioTracks: recorded.getAudioTracks().length,
    });
  } catch (error) {
    done({ error: String((error && error.message) || error) });
  } finally {
    streams.forEach((stream) => stream.getTracks().forEach((track) => track.stop()));
    if (context) context.close();
  }
}, { once: true });
`;

async function hostReady(app: WebDriverSession): Promise<void> {
  await app.waitFor(
    `return !!window.__TOLMI_HOST__ && document.querySelector('#root')?.children.length > 0`,
  );
}

// Starts the recording; `started` settles once the recorder runs, `recorded` with the result.
async function startRecording(
  app: WebDriverSession,
  plan: Plan,
): Promise<{ recorded: Promise<Recorded> }> {
  await hostReady(app);
  await app.execute(RECORD_IN_PAGE, [plan]);
  await app.click('#tolmi-test-record');
  await app.waitFor(`return window.__tolmiStarted || window.__tolmiRecorded`);
  return { recorded: finished(app, plan) };
}

async function finished(app: WebDriverSession, plan: Plan): Promise<Recorded> {
  const seconds = plan.steps.reduce((sum, ms) => sum + ms, 0) / 1000;
  const recorded = await app.waitFor<Recorded>(
    `return window.__tolmiRecorded`,
    [],
    (seconds + 15) * 1000,
  );
  if (recorded.error) throw new Error(`recording in the page failed: ${recorded.error}`);
  return recorded;
}

// Plays a WAV into a sink of the test's sound server, paced in real time as a device would.
function play(env: NodeJS.ProcessEnv, device: string, wav: string): ChildProcess {
  return spawn('paplay', ['--latency-msec=30', `--device=${device}`, wav], {
    env,
    stdio: 'ignore',
  });
}

function soundServerSources(env: NodeJS.ProcessEnv): string[] {
  const listed = execFileSync('pactl', ['list', 'short', 'sources'], { env, encoding: 'utf8' });
  return listed
    .split('\n')
    .filter(Boolean)
    .map((line) => line.split('\t')[1]);
}

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

interface Decoded {
  seconds: number;
  samples: Int16Array; // mono, 16 kHz
  container: string;
  codec: string;
  containerSeconds: number;
}

const DECODE_RATE = 16000;

// Decodes the blob with GStreamer outside the host: what any player would make of the file.
function decode(webm: Buffer): Decoded {
  const folder = mkdtempSync(join(tmpdir(), 'tolmi-recorded-'));
  try {
    const file = join(folder, 'recording.webm');
    const raw = join(folder, 'recording.raw');
    writeFileSync(file, webm);
    execFileSync('gst-launch-1.0', [
      '-q',
      'filesrc',
      `location=${file}`,
      '!',
      'matroskademux',
      '!',
      'opusdec',
      '!',
      'audioconvert',
      '!',
      'audioresample',
      '!',
      `audio/x-raw,format=S16LE,channels=1,rate=${DECODE_RATE}`,
      '!',
      'filesink',
      `location=${raw}`,
    ]);
    const pcm = readFileSync(raw);
    const samples = new Int16Array(pcm.buffer, pcm.byteOffset, Math.floor(pcm.length / 2));
    const report = execFileSync('gst-discoverer-1.0', [file], { encoding: 'utf8' });
    const duration = /Duration: (\d+):(\d+):([\d.]+)/.exec(report);
    const containerSeconds = duration
      ? Number(duration[1]) * 3600 + Number(duration[2]) * 60 + Number(duration[3])
      : -1;
    const container = /container #\d+: (.+)/.exec(report)?.[1]?.trim() ?? '';
    const codec = /audio #\d+: (.+)/.exec(report)?.[1]?.trim() ?? '';
    return { seconds: samples.length / DECODE_RATE, samples, container, codec, containerSeconds };
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
}

// Root mean square of the decoded audio between two times, full scale = 1.
function rms(decoded: Decoded, fromSeconds: number, toSeconds: number): number {
  const from = Math.max(0, Math.floor(fromSeconds * DECODE_RATE));
  const to = Math.min(decoded.samples.length, Math.floor(toSeconds * DECODE_RATE));
  let sum = 0;
  for (let i = from; i < to; i++) sum += (decoded.samples[i] / 32768) ** 2;
  return to > from ? Math.sqrt(sum / (to - from)) : 0;
}

function expectWebmOpus(recorded: Recorded): Buffer {
  expect(recorded.layer).toBe(true);
  expect(recorded.type).toBe('audio/webm;codecs=opus');
  expect(recorded.events).toEqual(['dataavailable', 'stop']);
  expect(recorded.chunkTypes).toEqual(['audio/webm;codecs=opus']);
  const bytes = Buffer.from(recorded.base64, 'base64');
  expect([...bytes.subarray(0, 4)]).toEqual([0x1a, 0x45, 0xdf, 0xa3]); // EBML
  expect(bytes.includes('webm')).toBe(true);
  expect(bytes.includes('A_OPUS')).toBe(true);
  return bytes;
}

// Words enough for the longest recording here, with the feed's start-up lag.
const LONG_SPEECH =
  'The quarterly report shows steady growth in every region. Our team will review the numbers ' +
  'on Monday morning, and then we will decide which projects move forward this spring. ' +
  'Please send your comments before the meeting so that everyone can read them in advance.';
// The floor between a sound server's silence (zero) and quiet speech.
const SPEECH_FLOOR = 0.01;

test.describe('recorder layer in the real window', () => {
  test.use({ pulseAudio: true });
  test.setTimeout(90_000);

  test('microphone with a pause ends in WebM/Opus of the recorded length, with the speech in it', async ({
    app,
    env,
  }) => {
    const speech = makeSpeechWav(LONG_SPEECH, { sampleRate: 48000 });
    const feed = play(env, 'micfeed', speech);
    try {
      await sleep(1500); // the feed reaches the microphone after a varying delay
      const { recorded: recording } = await startRecording(app, {
        source: 'microphone',
        steps: [2000, 2000, 2000],
      });
      const recorded = await recording;
      const decoded = decode(expectWebmOpus(recorded));
      expect([decoded.container, decoded.codec]).toEqual(['WebM', 'Opus']);
      // 4 s recorded, the 2 s pause left out.
      expect(decoded.seconds).toBeGreaterThan(3.6);
      expect(decoded.seconds).toBeLessThan(4.4);
      expect(decoded.containerSeconds).toBeGreaterThan(3.6);
      expect(decoded.containerSeconds).toBeLessThan(4.4);
      // Speech on both sides of the pause.
      expect(rms(decoded, 0.2, 1.8)).toBeGreaterThan(SPEECH_FLOOR);
      expect(rms(decoded, 2.2, 3.8)).toBeGreaterThan(SPEECH_FLOOR);
    } finally {
      feed.kill();
    }
  });

  test('"Mic + System" mixes the microphone and what the computer plays', async ({ app, env }) => {
    // First the microphone speaks alone, then the computer plays a second voice alone.
    const first = makeSpeechWav('One two three four five six seven.', {
      sampleRate: 48000,
      rate: 140,
    });
    const second = makeSpeechWav('Eight nine ten eleven twelve thirteen.', {
      voice: 'en-us+f3',
      sampleRate: 48000,
      rate: 140,
    });
    const feeds: ChildProcess[] = [];
    try {
      const { recorded: recording } = await startRecording(app, { source: 'both', steps: [7000] });
      feeds.push(play(env, 'micfeed', first));
      await sleep(3500);
      feeds.push(play(env, 'speakers', second));
      const decoded = decode(expectWebmOpus(await recording));
      expect(decoded.seconds).toBeGreaterThan(6.3);
      expect(decoded.seconds).toBeLessThan(7.7);
      // Each voice is heard in its own part of the sequence.
      expect(rms(decoded, 0.5, 3.5)).toBeGreaterThan(SPEECH_FLOOR);
      expect(rms(decoded, 4.0, 7.0)).toBeGreaterThan(SPEECH_FLOOR);
    } finally {
      feeds.forEach((feed) => feed.kill());
    }
  });

  test('"System Audio" alone records what the computer plays', async ({ app, env }) => {
    const speech = makeSpeechWav(LONG_SPEECH, { voice: 'en-us+f3', sampleRate: 48000 });
    const feeds: ChildProcess[] = [];
    try {
      const { recorded: recording } = await startRecording(app, {
        source: 'system-audio',
        steps: [3000],
      });
      feeds.push(play(env, 'speakers', speech));
      const recorded = await recording;
      expect(recorded.audioTracks).toBe(1);
      const decoded = decode(expectWebmOpus(recorded));
      expect(decoded.seconds).toBeGreaterThan(2.7);
      expect(decoded.seconds).toBeLessThan(3.3);
      expect(rms(decoded, 1.5, 3.0)).toBeGreaterThan(SPEECH_FLOOR);

      // The source the host made for this is the host's to take away when it ends.
      expect(soundServerSources(env)).toContain('tolmi_system_audio');
      await app.closeWindow();
      await expect
        .poll(() => soundServerSources(env), { timeout: 15_000 })
        .not.toContain('tolmi_system_audio');
      expect(soundServerSources(env)).toContain('mic');
    } finally {
      feeds.forEach((feed) => feed.kill());
    }
  });
});

test.describe('recorder layer without a sound server', () => {
  test('the media requests refuse bad input with their reason, through the real bridge', async ({
    app,
  }) => {
    await hostReady(app);
    const outcome = await app.executeAsync<string[] | string>(
      `const done = arguments[arguments.length - 1];
       const host = window.__TOLMI_HOST__;
       const args = (session) => ({ 'X-Tolmi-Args': encodeURIComponent(JSON.stringify({ session })) });
       const reason = (promise) => promise.then((value) => 'resolved: ' + JSON.stringify(value), (error) => error.message);
       (async () => {
         const { session } = await host.invoke('media.open', { rate: 44100, channels: 2, sampleFormat: 'f32le' });
         const seen = [];
         seen.push(await reason(host.invoke('media.open', { rate: 44100, channels: 1, sampleFormat: 's16le' })));
         seen.push(await reason(host.invokeBytes('media.append', new ArrayBuffer(12), args(session))));
         seen.push(await reason(host.invokeBytes('media.append', new Float32Array(44100 * 2).buffer, args(session))));
         const file = await host.invokeBytes('media.finish', new ArrayBuffer(0), args(session));
         seen.push(file instanceof ArrayBuffer && new Uint8Array(file, 0, 4).join(','));
         seen.push(await reason(host.invokeBytes('media.append', new ArrayBuffer(8), args(session))));
         seen.push(await reason(host.invokeBytes('media.append', new ArrayBuffer(8), args('no-such-session'))));
         seen.push(await reason(host.invoke('media.abort', { session })));
         return seen;
       })().then(done, (error) => done('failed: ' + error.message));`,
    );
    expect(outcome).toEqual([
      'media.open: "sampleFormat" must be "f32le"',
      'media.append: the samples must be whole frames of 2 32-bit floats (12 bytes is not)',
      'resolved: null',
      '26,69,223,163', // a WebM file's EBML header
      expect.stringMatching(
        /^media\.append: the recording session "[0-9a-f]+" is already finished$/,
      ),
      'media.append: there is no recording session "no-such-session"',
      'resolved: null',
    ]);
  });

  test('the sessions of a page are closed once the window has loaded another', async ({ app }) => {
    await hostReady(app);
    const open = (count: number) =>
      app.executeAsync<string[]>(
        `const done = arguments[arguments.length - 1];
         const host = window.__TOLMI_HOST__;
         (async () => {
           const seen = [];
           for (let i = 0; i < arguments[0]; i++) {
             seen.push(await host.invoke('media.open', { rate: 48000, channels: 1, sampleFormat: 'f32le' })
               .then(() => 'open', (error) => error.message));
           }
           return seen;
         })().then(done);`,
        [count],
      );
    // The page leaves eight sessions open, as a page that went away mid-recording would.
    expect(await open(9)).toEqual([
      ...Array(8).fill('open'),
      'media.open: too many recording sessions are open (8)',
    ]);
    await app.refresh();
    await hostReady(app);
    expect(await open(8)).toEqual(Array(8).fill('open'));
  });

  test('display capture without system audio brings no audio track', async ({ app }) => {
    await hostReady(app);
    const tracks = await app.executeAsync<{ audio: number } | { error: string }>(
      `const done = arguments[arguments.length - 1];
       navigator.mediaDevices.getDisplayMedia({ video: true, audio: true }).then(
         (stream) => done({ audio: stream.getAudioTracks().length }),
         (error) => done({ error: error.name + ': ' + error.message }));`,
    );
    expect(tracks).toEqual({ audio: 0 });
  });
});
