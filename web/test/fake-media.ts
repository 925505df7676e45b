// A stand-in for the page's media platform (capture, display capture, device listing, media
// recording, the audio graph) for unit tests under jsdom, which has none of it. Each fake records
// what was asked of it so that tests can check what a hook acquired and released.
import { vi } from 'vitest';

export class FakeTrack extends EventTarget {
  readyState: 'live' | 'ended' = 'live';
  readonly kind: 'audio' | 'video';
  readonly label: string;

  constructor(kind: 'audio' | 'video', label = `${kind} track`) {
    super();
    this.kind = kind;
    this.label = label;
  }

  /** Like the platform: stopping a track does not fire "ended". */
  stop(): void {
    this.readyState = 'ended';
  }

  /** The track ends by itself (device unplugged, sharing stopped through the platform's control). */
  end(): void {
    this.readyState = 'ended';
    this.dispatchEvent(new Event('ended'));
  }
}

export class FakeStream {
  readonly tracks: FakeTrack[];

  constructor(tracks: FakeTrack[]) {
    this.tracks = tracks;
  }

  getTracks(): FakeTrack[] {
    return [...this.tracks];
  }
  getAudioTracks(): FakeTrack[] {
    return this.tracks.filter((t) => t.kind === 'audio');
  }
  getVideoTracks(): FakeTrack[] {
    return this.tracks.filter((t) => t.kind === 'video');
  }
  /** True once every track has been stopped or has ended. */
  get released(): boolean {
    return this.tracks.every((t) => t.readyState === 'ended');
  }
}

export const micStream = (label = 'Fake Mic') => new FakeStream([new FakeTrack('audio', label)]);
export const displayStream = ({ audio = true } = {}) =>
  new FakeStream([
    new FakeTrack('video', 'screen:0'),
    ...(audio ? [new FakeTrack('audio', 'System Audio')] : []),
  ]);

type RecorderState = 'inactive' | 'recording' | 'paused';

export class FakeMediaRecorder extends EventTarget {
  static supportedTypes = new Set(['audio/webm;codecs=opus', 'audio/webm']);
  static instances: FakeMediaRecorder[] = [];
  /** Set to make the constructor throw, as a platform refusing the stream or type does. */
  static constructorFailure: unknown = null;

  static isTypeSupported(type: string): boolean {
    return FakeMediaRecorder.supportedTypes.has(type);
  }

  state: RecorderState = 'inactive';
  readonly stream: FakeStream;
  readonly options: unknown;
  startArgs: unknown[] | null = null;
  /** Bytes handed over at the stop, as a recorder without a time slice does. */
  pendingData: Blob = new Blob([new Uint8Array([0x1a, 0x45, 0xdf, 0xa3])], { type: 'audio/webm' });

  constructor(stream: FakeStream, options?: unknown) {
    super();
    if (FakeMediaRecorder.constructorFailure !== null) throw FakeMediaRecorder.constructorFailure;
    this.stream = stream;
    this.options = options;
    FakeMediaRecorder.instances.push(this);
  }

  start(...args: unknown[]): void {
    this.startArgs = args;
    this.state = 'recording';
  }
  pause(): void {
    this.state = 'paused';
  }
  resume(): void {
    this.state = 'recording';
  }
  /** Like the platform: inactive at once, the data and "stop" follow as later events. */
  stop(): void {
    this.state = 'inactive';
    void Promise.resolve().then(() => {
      this.deliver(this.pendingData);
      this.dispatchEvent(new Event('stop'));
    });
  }

  deliver(data: Blob): void {
    this.dispatchEvent(Object.assign(new Event('dataavailable'), { data }));
  }
  fail(): void {
    this.state = 'inactive';
    this.dispatchEvent(new Event('error'));
  }

  static reset(): void {
    FakeMediaRecorder.supportedTypes = new Set(['audio/webm;codecs=opus', 'audio/webm']);
    FakeMediaRecorder.instances = [];
    FakeMediaRecorder.constructorFailure = null;
  }
}

export class FakeAudioContext {
  static instances: FakeAudioContext[] = [];
  closed = false;
  readonly connections: { from: FakeStream; to: FakeStream }[] = [];
  readonly destinationStream = new FakeStream([new FakeTrack('audio', 'mix')]);

  constructor() {
    FakeAudioContext.instances.push(this);
  }

  createMediaStreamDestination() {
    return { stream: this.destinationStream };
  }
  createMediaStreamSource(stream: FakeStream) {
    return {
      connect: (node: { stream: FakeStream }) => {
        this.connections.push({ from: stream, to: node.stream });
      },
    };
  }
  close(): Promise<void> {
    this.closed = true;
    return Promise.resolve();
  }
}

export interface FakeDeviceInfo {
  deviceId: string;
  label: string;
  kind: 'audioinput' | 'audiooutput' | 'videoinput';
  groupId: string;
}

/** The page's `navigator.mediaDevices`; each method is a mock whose behaviour a test may replace. */
export class FakeMediaDevices extends EventTarget {
  getUserMedia = vi.fn(async (_constraints?: MediaStreamConstraints) => micStream());
  getDisplayMedia = vi.fn(async (_constraints?: DisplayMediaStreamOptions) => displayStream());
  enumerateDevices = vi.fn(async (): Promise<FakeDeviceInfo[]> => []);
}

/** Installs the fakes as the page's globals; call the returned function to take them away. */
export function installFakeMedia(): { devices: FakeMediaDevices; uninstall: () => void } {
  FakeMediaRecorder.reset();
  FakeAudioContext.instances = [];
  const devices = new FakeMediaDevices();
  const previous = Object.getOwnPropertyDescriptor(navigator, 'mediaDevices');
  Object.defineProperty(navigator, 'mediaDevices', { value: devices, configurable: true });
  vi.stubGlobal('MediaRecorder', FakeMediaRecorder);
  vi.stubGlobal('AudioContext', FakeAudioContext);
  return {
    devices,
    uninstall: () => {
      vi.unstubAllGlobals();
      if (previous) Object.defineProperty(navigator, 'mediaDevices', previous);
      else delete (navigator as { mediaDevices?: unknown }).mediaDevices;
    },
  };
}
