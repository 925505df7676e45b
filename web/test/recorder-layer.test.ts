// The host's recorder layer (host/src/platform/gtk/recorder-layer.js) in jsdom, against a fake
// bridge object and a fake audio graph. The layer's own sample tap runs here too: the fake
// AudioWorklet evaluates the module the layer hands it and renders frames through it.
import { readFileSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const layerSource = readFileSync(
  resolve(dirname(fileURLToPath(import.meta.url)), '../../host/src/platform/gtk/recorder-layer.js'),
  'utf8',
);

const OPUS = 'audio/webm;codecs=opus';
const RATE = 48000;
const QUANTUM = 128;
/** Render quanta in `seconds` as FakeWorkletNode.render counts them. */
const quanta = (seconds: number) => Math.ceil((seconds * RATE) / QUANTUM);

type Call = {
  command: string;
  args?: Record<string, unknown>;
  frames?: number;
  headers?: Record<string, string>;
};

// The host side: answers the media requests and remembers them; a test may make one fail.
class FakeHost {
  calls: Call[] = [];
  failing: Record<string, string> = {};
  systemSource: string | null = 'Tolmi System Audio';
  held: (() => void)[] = [];
  holdAppends = false;
  private sessions = 0;

  invoke = async (command: string, args?: Record<string, unknown>) => {
    this.calls.push({ command, args });
    if (this.failing[command]) throw new Error(this.failing[command]);
    if (command === 'media.open') return { session: `s${++this.sessions}` };
    if (command === 'media.system_source') return this.systemSource;
    return null;
  };

  invokeBytes = async (command: string, body: ArrayBuffer, headers?: Record<string, string>) => {
    const args = JSON.parse(decodeURIComponent(headers?.['X-Tolmi-Args'] ?? '{}')) as Record<
      string,
      unknown
    >;
    this.calls.push({ command, args, frames: body.byteLength / 4 });
    if (command === 'media.append' && this.holdAppends)
      await new Promise<void>((go) => this.held.push(go));
    if (this.failing[command]) throw new Error(this.failing[command]);
    if (command === 'media.finish') {
      const frames = this.framesOf(String(args.session));
      return frames === 0 ? new ArrayBuffer(0) : new TextEncoder().encode(`webm:${frames}`).buffer;
    }
    return null;
  };

  framesOf(session: string): number {
    return this.calls
      .filter((c) => c.command === 'media.append' && c.args?.session === session)
      .reduce((sum, c) => sum + (c.frames ?? 0), 0);
  }

  commands(): string[] {
    return this.calls
      .map((c) => c.command)
      .filter((c, i, all) => c !== 'media.append' || all[i - 1] !== c);
  }
}

class FakeTrack extends EventTarget {
  readyState = 'live';
  constructor(
    readonly kind: 'audio' | 'video',
    readonly label: string = kind,
  ) {
    super();
  }
  stop() {
    this.readyState = 'ended';
  }
}

class FakeMediaStream {
  private tracks: FakeTrack[];
  constructor(tracks: FakeTrack[] = []) {
    this.tracks = [...tracks];
  }
  getTracks() {
    return [...this.tracks];
  }
  getAudioTracks() {
    return this.tracks.filter((t) => t.kind === 'audio');
  }
  getVideoTracks() {
    return this.tracks.filter((t) => t.kind === 'video');
  }
  addTrack(track: FakeTrack) {
    this.tracks.push(track);
  }
}

interface Port {
  onmessage: ((event: { data: unknown }) => void) | null;
  postMessage(data: unknown): void;
}

// Two ends of a message channel that deliver later, in order, as the real one does.
function portPair(): [Port, Port] {
  const a: Port = {
    onmessage: null,
    postMessage: (data) => setTimeout(() => b.onmessage?.({ data }), 0),
  };
  const b: Port = {
    onmessage: null,
    postMessage: (data) => setTimeout(() => a.onmessage?.({ data }), 0),
  };
  return [a, b];
}

interface Processor {
  port: Port;
  process(inputs: Float32Array[][]): boolean;
}
type ProcessorClass = new (options: { processorOptions: Record<string, unknown> }) => Processor;

// The page's clock as the layer reads it; the fake audio graph takes `graphStartMs` to load.
let clock = 0;
let graphStartMs = 0;

const blobs = new Map<string, Blob>();
let processors: Record<string, ProcessorClass> = {};
let nextPort: Port | null = null;
const nodes: FakeWorkletNode[] = [];

class FakeWorkletNode {
  readonly port: Port;
  readonly processor: Processor;
  readonly options: Record<string, unknown>;
  alive = true;
  constructor(
    _context: unknown,
    name: string,
    options: { processorOptions: Record<string, unknown> },
  ) {
    const [mine, theirs] = portPair();
    this.port = mine;
    this.options = options;
    nextPort = theirs;
    this.processor = new processors[name](options);
    nodes.push(this);
  }
  connect() {}
  disconnect() {
    this.alive = false;
  }
  /** Renders `seconds` of a steady signal (no input at all when `connected` is false). */
  render(seconds: number, connected = true) {
    for (let done = 0; done < seconds * RATE; done += QUANTUM) {
      const input = connected ? [new Float32Array(QUANTUM).fill(0.25)] : [];
      if (!this.processor.process([input])) break;
    }
  }
}

class FakeAudioContext {
  sampleRate = RATE;
  state = 'running';
  destination = {};
  audioWorklet = {
    addModule: async (url: string) => {
      clock += graphStartMs;
      const module = blobs.get(url);
      if (!module) throw new Error(`no module at ${url}`);
      const source = await module.text();
      class AudioWorkletProcessor {
        port = nextPort as Port;
      }
      new Function('AudioWorkletProcessor', 'registerProcessor', source)(
        AudioWorkletProcessor,
        (name: string, type: ProcessorClass) => (processors[name] = type),
      );
    },
  };
  createMediaStreamSource() {
    return { connect() {} };
  }
  createGain() {
    return { gain: { value: 1 }, connect() {} };
  }
  close = vi.fn(async () => {
    this.state = 'closed';
  });
}

type RecorderClass = typeof MediaRecorder;
let host: FakeHost;
let devices: {
  getUserMedia: ReturnType<typeof vi.fn>;
  getDisplayMedia: ReturnType<typeof vi.fn>;
  enumerateDevices: ReturnType<typeof vi.fn>;
};

function install(nativeRecorder?: unknown): RecorderClass {
  Object.defineProperty(window, 'MediaRecorder', {
    value: nativeRecorder,
    writable: true,
    configurable: true,
  });
  new Function(layerSource)();
  return (window as unknown as { MediaRecorder: RecorderClass }).MediaRecorder;
}

beforeEach(() => {
  host = new FakeHost();
  clock = 0;
  graphStartMs = 0;
  vi.spyOn(performance, 'now').mockImplementation(() => clock);
  processors = {};
  nodes.length = 0;
  blobs.clear();
  let made = 0;
  vi.stubGlobal('MediaStream', FakeMediaStream);
  vi.stubGlobal('AudioContext', FakeAudioContext);
  vi.stubGlobal('AudioWorkletNode', FakeWorkletNode);
  URL.createObjectURL = (blob: Blob) => {
    const url = `blob:tolmi/${++made}`;
    blobs.set(url, blob);
    return url;
  };
  devices = {
    getUserMedia: vi.fn(async () => new FakeMediaStream([new FakeTrack('audio', 'Virtual_Mic')])),
    getDisplayMedia: vi.fn(async () => new FakeMediaStream([new FakeTrack('video', 'screen')])),
    enumerateDevices: vi.fn(async () => [
      { kind: 'audioinput', label: 'Virtual_Mic', deviceId: 'mic-id' },
      { kind: 'audioinput', label: 'Tolmi System Audio', deviceId: 'system-id' },
    ]),
  };
  // A copy: the layer replaces getDisplayMedia on the object it is given.
  Object.defineProperty(navigator, 'mediaDevices', { value: { ...devices }, configurable: true });
  Object.defineProperty(window, '__TOLMI_HOST__', { value: host, configurable: true });
});

afterEach(() => {
  vi.unstubAllGlobals();
});

// A recorder on a microphone stream with every event it fires, in order.
function recorderFor(Recorder: RecorderClass) {
  const stream = new FakeMediaStream([new FakeTrack('audio')]) as unknown as MediaStream;
  const recorder = new Recorder(stream, { mimeType: OPUS });
  const events: string[] = [];
  const blobsSeen: Blob[] = [];
  recorder.addEventListener('dataavailable', (event) => {
    events.push('dataavailable');
    blobsSeen.push((event as BlobEvent).data);
  });
  recorder.ondataavailable = () => events.push('ondataavailable');
  recorder.addEventListener('stop', () => events.push('stop'));
  recorder.onstop = () => events.push('onstop');
  recorder.onerror = (event) =>
    events.push(`error: ${(event as Event & { error: Error }).error.message}`);
  return { recorder, events, blobs: blobsSeen };
}

async function tapReady(): Promise<FakeWorkletNode> {
  await vi.waitFor(() => {
    expect(nodes.length).toBe(1);
    expect(host.calls.some((c) => c.command === 'media.open')).toBe(true);
  });
  return nodes[0];
}

const stopped = (events: string[]) => vi.waitFor(() => expect(events).toContain('onstop'));

describe('the layer stands in for a recorder that cannot record WebM', () => {
  it('takes its place only where the native one cannot', () => {
    const Native = Object.assign(function MediaRecorder() {}, {
      isTypeSupported: (type: string) => type === 'audio/webm',
    });
    expect(install(Native)).toBe(Native);
    const Layer = install(
      Object.assign(function MediaRecorder() {}, { isTypeSupported: () => false }),
    );
    expect(Layer).not.toBe(Native);
    expect(install(undefined)).not.toBe(Native);

    for (const [type, supported] of [
      ['audio/webm;codecs=opus', true],
      ['audio/webm', true],
      ['audio/webm; codecs="opus"', true],
      ['AUDIO/WEBM', true],
      ['audio/mp4', false],
      ['video/webm', false],
      ['', false],
    ] as const) {
      expect(Layer.isTypeSupported(type), type).toBe(supported);
    }
    const stream = new FakeMediaStream([new FakeTrack('audio')]) as unknown as MediaStream;
    expect(() => new Layer(stream, { mimeType: 'audio/mp4' })).toThrow(
      'The type "audio/mp4" is not supported for recording',
    );
    expect(() => new Layer({} as MediaStream)).toThrow(TypeError);
    expect(new Layer(stream).mimeType).toBe(OPUS);
    const silent = new Layer(
      new FakeMediaStream([new FakeTrack('video')]) as unknown as MediaStream,
    );
    expect(() => silent.start()).toThrow('The stream has no audio track to record');
    expect(silent.state).toBe('inactive');
  });
});

describe('recording', () => {
  it('streams the samples while recording and hands over one WebM blob before "stop"', async () => {
    const { recorder, events, blobs: delivered } = recorderFor(install());
    recorder.start();
    expect(recorder.state).toBe('recording');
    const tap = await tapReady();
    expect(host.calls[0]).toEqual({
      command: 'media.open',
      args: { rate: RATE, channels: 1, sampleFormat: 'f32le' },
    });
    expect(tap.options).toMatchObject({ channelCount: 1, channelCountMode: 'explicit' });

    tap.render(1.0);
    // The audio leaves the page while the recording runs, in batches of about 200 ms.
    await vi.waitFor(() => expect(host.framesOf('s1')).toBeGreaterThanOrEqual(0.8 * RATE));
    expect(
      host.calls.filter((c) => c.command === 'media.append').every((c) => c.frames === 0.2 * RATE),
    ).toBe(true);
    expect(events).toEqual([]);

    tap.render(0.05);
    tap.render(0.2, false); // a source that delivers nothing for a while: silence, not a gap
    recorder.stop();
    expect(recorder.state).toBe('inactive');
    await new Promise((go) => setTimeout(go, 5)); // the tap hears of it
    tap.render(0.5); // after the stop: not recorded
    await stopped(events);
    expect(events).toEqual(['dataavailable', 'ondataavailable', 'stop', 'onstop']);
    const frames = (quanta(1.0) + quanta(0.05) + quanta(0.2)) * QUANTUM;
    expect(host.framesOf('s1')).toBe(frames);
    expect(delivered).toHaveLength(1);
    expect(delivered[0].type).toBe(OPUS);
    expect(await delivered[0].text()).toBe(`webm:${frames}`);
    expect(host.commands()).toEqual(['media.open', 'media.append', 'media.finish']);
    expect(tap.alive).toBe(false);

    recorder.stop(); // a second stop changes nothing
    await new Promise((go) => setTimeout(go, 10));
    expect(events).toHaveLength(4);
  });

  it('leaves paused time out and keeps the states as the native recorder does', async () => {
    const { recorder, events } = recorderFor(install());
    expect(() => recorder.pause()).toThrow('The recorder is not recording');
    expect(() => recorder.resume()).toThrow('The recorder is not recording');
    recorder.start();
    expect(() => recorder.start()).toThrow('The recorder has already started');
    const tap = await tapReady();
    tap.render(0.4);
    recorder.pause();
    recorder.pause();
    expect(recorder.state).toBe('paused');
    await new Promise((go) => setTimeout(go, 5)); // the tap hears of it
    tap.render(2.0);
    recorder.resume();
    recorder.resume();
    expect(recorder.state).toBe('recording');
    await new Promise((go) => setTimeout(go, 5));
    tap.render(0.4);
    recorder.stop();
    await stopped(events);
    expect(host.framesOf('s1')).toBe(2 * quanta(0.4) * QUANTUM);
  });

  it('a stop before any sample still ends with "dataavailable" and "stop"', async () => {
    const { recorder, events, blobs: delivered } = recorderFor(install());
    recorder.start();
    recorder.stop();
    await stopped(events);
    expect(events).toEqual(['dataavailable', 'ondataavailable', 'stop', 'onstop']);
    expect(delivered[0].size).toBe(0);
    expect(delivered[0].type).toBe(OPUS);
    expect(host.commands()).toEqual(['media.open', 'media.finish']);
  });

  it('records the time the audio graph takes to start as silence', async () => {
    graphStartMs = 300;
    const { recorder, events, blobs: delivered } = recorderFor(install());
    recorder.start();
    const tap = await tapReady();
    tap.render(0.2);
    await vi.waitFor(() =>
      expect(host.calls.filter((c) => c.command === 'media.append')).toHaveLength(2),
    );
    expect(host.calls.slice(1).map((c) => c.frames)).toEqual([0.3 * RATE, 0.2 * RATE]);

    // Stopped before the graph gave a single batch: the file still covers the time.
    const second = recorderFor(install());
    second.recorder.start();
    await vi.waitFor(() => expect(nodes).toHaveLength(2));
    second.recorder.stop();
    await stopped(second.events);
    expect(host.framesOf('s2')).toBe(0.3 * RATE);
    expect(second.blobs[0].size).toBeGreaterThan(0);

    recorder.stop();
    await stopped(events);
    expect(await delivered[0].text()).toBe(`webm:${0.3 * RATE + quanta(0.2) * QUANTUM}`);
  });

  it('a stop sends what is still on its way before finishing', async () => {
    const { recorder, events, blobs: delivered } = recorderFor(install());
    recorder.start();
    const tap = await tapReady();
    host.holdAppends = true;
    tap.render(1.0);
    recorder.stop();
    await vi.waitFor(() => expect(host.held.length).toBe(1));
    // One request at a time: the rest waits in order behind the held one.
    expect(host.commands()).toEqual(['media.open', 'media.append']);
    host.holdAppends = false;
    host.held.forEach((go) => go());
    await stopped(events);
    expect(host.commands()).toEqual(['media.open', 'media.append', 'media.finish']);
    expect(await delivered[0].text()).toBe(`webm:${quanta(1.0) * QUANTUM}`);
  });
});

describe('failures fire "error", then "dataavailable" and "stop"', () => {
  it.each([
    ['media.open', 'media.open: too many recording sessions are open (8)'],
    ['media.append', 'media.append: the encoder failed: no space left'],
    ['media.finish', 'media.finish: the encoder did not finish in time'],
  ])('when %s fails', async (command, message) => {
    host.failing[command] = message;
    const { recorder, events, blobs: delivered } = recorderFor(install());
    recorder.start();
    if (command !== 'media.open') {
      const tap = await tapReady();
      tap.render(0.5);
      if (command === 'media.finish') recorder.stop();
    }
    await stopped(events);
    expect(events).toEqual([
      `error: ${message}`,
      'dataavailable',
      'ondataavailable',
      'stop',
      'onstop',
    ]);
    expect(recorder.state).toBe('inactive');
    expect(delivered[0].size).toBe(0);
    if (command !== 'media.open') {
      expect(host.calls.at(-1)).toEqual({ command: 'media.abort', args: { session: 's1' } });
    }
    // Nothing more happens afterwards.
    recorder.stop();
    nodes[0]?.render(0.5);
    await new Promise((go) => setTimeout(go, 10));
    expect(events).toHaveLength(5);
    expect(host.calls.filter((c) => c.command === 'media.finish').length).toBeLessThanOrEqual(1);
  });

  it('a page going away aborts the sessions still open', async () => {
    const { recorder } = recorderFor(install());
    recorder.start();
    await tapReady();
    await vi.waitFor(() => expect(host.calls).toHaveLength(1));
    window.dispatchEvent(new Event('pagehide'));
    expect(host.calls.at(-1)).toEqual({ command: 'media.abort', args: { session: 's1' } });
  });
});

describe('display capture with system audio', () => {
  const constraints = { video: true, audio: true };
  type Display = () => Promise<MediaStream>;
  const failWith = (name: string) => async () => {
    throw new DOMException(`display capture failed (${name})`, name);
  };

  it.each<[string, Display, string[]]>([
    [
      'a screen shared without audio',
      async () => new FakeMediaStream([new FakeTrack('video', 'screen')]) as unknown as MediaStream,
      ['screen', 'Tolmi System Audio'],
    ],
    [
      'no display capture on this desktop',
      failWith('OverconstrainedError'),
      ['Tolmi System Audio'],
    ],
  ])('adds the monitor of the output for %s', async (_, display, labels) => {
    devices.getDisplayMedia.mockImplementation(display);
    devices.getUserMedia.mockImplementation(
      async (wanted: { audio: { deviceId?: { exact: string } } | true }) =>
        new FakeMediaStream([
          new FakeTrack(
            'audio',
            wanted.audio !== true && wanted.audio.deviceId?.exact === 'system-id'
              ? 'Tolmi System Audio'
              : 'Virtual_Mic',
          ),
        ]),
    );
    install();
    const stream = (await navigator.mediaDevices.getDisplayMedia(
      constraints,
    )) as unknown as FakeMediaStream;
    expect(stream.getTracks().map((t) => t.label)).toEqual(labels);
    expect(devices.getUserMedia).toHaveBeenLastCalledWith({
      audio: {
        deviceId: { exact: 'system-id' },
        echoCancellation: false,
        noiseSuppression: false,
        autoGainControl: false,
      },
    });
  });

  it('looks again once the page may see device labels', async () => {
    devices.enumerateDevices
      .mockResolvedValueOnce([{ kind: 'audioinput', label: '', deviceId: 'system-id' }])
      .mockResolvedValueOnce([{ kind: 'audioinput', label: '', deviceId: 'system-id' }]);
    install();
    const stream = (await navigator.mediaDevices.getDisplayMedia(
      constraints,
    )) as unknown as FakeMediaStream;
    expect(stream.getAudioTracks()).toHaveLength(1);
    // The probe for the labels is let go at once.
    const probe = (await devices.getUserMedia.mock.results[0].value) as FakeMediaStream;
    expect(devices.getUserMedia.mock.calls[0][0]).toEqual({ audio: true });
    expect(probe.getTracks().every((t) => t.readyState === 'ended')).toBe(true);
  });

  it('keeps the audio that display capture brings, and the refusal of the picker', async () => {
    const shared = new FakeMediaStream([
      new FakeTrack('video'),
      new FakeTrack('audio', 'tab audio'),
    ]);
    devices.getDisplayMedia.mockResolvedValueOnce(shared);
    install();
    expect(await navigator.mediaDevices.getDisplayMedia(constraints)).toBe(shared);
    devices.getDisplayMedia.mockImplementationOnce(failWith('NotAllowedError'));
    await expect(navigator.mediaDevices.getDisplayMedia(constraints)).rejects.toThrow(
      'display capture failed (NotAllowedError)',
    );
    expect(host.calls.filter((c) => c.command === 'media.system_source')).toHaveLength(0);
  });

  it.each([
    ['the sound server has no such source', () => (host.systemSource = null)],
    ['the host cannot say', () => (host.failing['media.system_source'] = 'no sound server')],
    [
      'the source never shows in the device list',
      () => devices.enumerateDevices.mockResolvedValue([]),
    ],
  ])('leaves the stream without audio when %s', async (_, arrange) => {
    vi.useFakeTimers();
    try {
      arrange();
      devices.getDisplayMedia.mockImplementation(failWith('OverconstrainedError'));
      install();
      const asked = navigator.mediaDevices.getDisplayMedia(constraints);
      await vi.runAllTimersAsync(); // the layer's looks for the device, a while apart
      const stream = (await asked) as unknown as FakeMediaStream;
      expect(stream.getAudioTracks()).toHaveLength(0);
    } finally {
      vi.useRealTimers();
    }
  });
});
