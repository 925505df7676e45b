import { act, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  FakeAudioContext,
  FakeMediaDevices,
  FakeMediaRecorder,
  FakeStream,
  FakeTrack,
  displayStream,
  installFakeMedia,
  micStream,
} from '../../test/fake-media';
import {
  INTERRUPTED_MESSAGE,
  NO_SYSTEM_AUDIO_MESSAGE,
  useRecorder,
  type StartRecordingOptions,
} from './useRecorder';

const T0 = new Date('2026-03-02T10:00:00Z').getTime();

let devices: FakeMediaDevices;
let uninstall: () => void;

beforeEach(() => {
  vi.useFakeTimers({ now: T0 });
  ({ devices, uninstall } = installFakeMedia());
});

afterEach(() => {
  uninstall();
  vi.useRealTimers();
});

/** The streams that the next microphone and display requests hand out. */
function captures({ displayAudio = true } = {}) {
  const mic = micStream();
  const display = displayStream({ audio: displayAudio });
  devices.getUserMedia.mockResolvedValueOnce(mic);
  devices.getDisplayMedia.mockResolvedValueOnce(display);
  return { mic, display };
}

function setup() {
  return renderHook(() => useRecorder());
}

type Hook = ReturnType<typeof setup>;

async function start(hook: Hook, options?: StartRecordingOptions) {
  await act(() => hook.result.current.startRecording(options));
}

/** Moves the wall clock and runs the ticks that fall due. */
async function advance(ms: number) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

/** Lets the recorder's queued events ("dataavailable", "stop") arrive. */
async function flushEvents() {
  await act(async () => {
    await Promise.resolve();
  });
}

function recorder(): FakeMediaRecorder {
  const last = FakeMediaRecorder.instances.at(-1);
  if (!last) throw new Error('no recorder was created');
  return last;
}

describe('starting a recording', () => {
  it.each([
    ['no options', undefined, { audio: true }],
    ['an empty device id', { micDeviceId: '' }, { audio: true }],
    ['a device id', { micDeviceId: 'mic-2' }, { audio: { deviceId: { exact: 'mic-2' } } }],
  ])('asks for the microphone alone with %s', async (_name, options, constraints) => {
    const hook = setup();
    await start(hook, options);
    expect(devices.getUserMedia.mock.calls).toEqual([[constraints]]);
    expect(devices.getDisplayMedia).not.toHaveBeenCalled();
    expect(hook.result.current.status).toEqual({ state: 'recording', startedAt: T0, duration: 0 });
  });

  it.each([
    ['Opus when offered', ['audio/webm;codecs=opus', 'audio/webm'], 'audio/webm;codecs=opus'],
    ['plain WebM otherwise', ['audio/webm'], 'audio/webm'],
  ])('records %s, with the type as the only option and no time slice', async (_n, types, type) => {
    FakeMediaRecorder.supportedTypes = new Set(types);
    const mic = micStream();
    devices.getUserMedia.mockResolvedValueOnce(mic);
    const hook = setup();
    await start(hook);
    expect(recorder().stream).toBe(mic);
    expect(recorder().options).toEqual({ mimeType: type });
    expect(recorder().startArgs).toEqual([]);
    act(() => hook.result.current.stopRecording());
    await flushEvents();
    expect(hook.result.current.audioBlob?.type).toBe(type);
  });

  it('takes the display capture for system audio and stops its video at once', async () => {
    const display = displayStream();
    devices.getDisplayMedia.mockResolvedValueOnce(display);
    const hook = setup();
    await start(hook, { source: 'system-audio' });
    expect(devices.getDisplayMedia.mock.calls).toEqual([[{ video: true, audio: true }]]);
    expect(devices.getUserMedia).not.toHaveBeenCalled();
    expect(display.getVideoTracks()[0].readyState).toBe('ended');
    expect(display.getAudioTracks()[0].readyState).toBe('live');
    expect(recorder().stream).toBe(display);
  });

  it('mixes both sources, microphone first, straight into one destination', async () => {
    const { mic, display } = captures();
    const hook = setup();
    await start(hook, { source: 'both', micDeviceId: 'mic-1' });
    const [context] = FakeAudioContext.instances;
    expect(context.connections).toEqual([
      { from: mic, to: context.destinationStream },
      { from: display, to: context.destinationStream },
    ]);
    expect(recorder().stream).toBe(context.destinationStream);
    act(() => hook.result.current.stopRecording());
    await flushEvents();
    expect(mic.released && display.released).toBe(true);
    expect(context.closed).toBe(true);
    expect(context.destinationStream.tracks[0].readyState).toBe('live');
  });

  it('ignores a start while an earlier start waits and while a recording runs', async () => {
    let grant: (s: FakeStream) => void = () => undefined;
    devices.getUserMedia.mockImplementationOnce(() => new Promise((r) => (grant = r)));
    const hook = setup();
    let first: Promise<void> = Promise.resolve();
    act(() => {
      first = hook.result.current.startRecording();
    });
    await start(hook, { source: 'system-audio' });
    expect(hook.result.current.status).toEqual({ state: 'idle' });
    await act(async () => {
      grant(micStream());
      await first;
    });
    await start(hook);
    expect(devices.getUserMedia).toHaveBeenCalledTimes(1);
    expect(devices.getDisplayMedia).not.toHaveBeenCalled();
    expect(FakeMediaRecorder.instances).toHaveLength(1);
    expect(hook.result.current.status.state).toBe('recording');
  });
});

describe('the clock', () => {
  it('leaves pauses out: 10 s, 30 s paused, 5 s give 15', async () => {
    const hook = setup();
    await start(hook);
    await advance(10_000);
    expect(hook.result.current.status).toEqual({ state: 'recording', startedAt: T0, duration: 10 });

    act(() => hook.result.current.pauseRecording());
    expect(recorder().state).toBe('paused');
    await advance(30_000);
    expect(hook.result.current.status).toEqual({ state: 'paused', startedAt: T0, duration: 10 });
    expect(hook.result.current.elapsedTime).toBe(10);

    act(() => hook.result.current.resumeRecording());
    expect(recorder().state).toBe('recording');
    await advance(5_000);
    expect(hook.result.current.status).toEqual({ state: 'recording', startedAt: T0, duration: 15 });

    act(() => hook.result.current.stopRecording());
    expect(hook.result.current.status).toEqual({ state: 'processing' });
    await flushEvents();
    await advance(5_000);
    expect(hook.result.current.status).toEqual({ state: 'processing' });
    expect(hook.result.current.elapsedTime).toBe(15);
    expect(hook.result.current.audioBlob?.size).toBe(4);
  });

  it('reads the wall clock, so late ticks lose nothing', async () => {
    const hook = setup();
    await start(hook);
    // The clock jumps 7 s while no tick ran (a busy page); the next tick shows all of it.
    vi.setSystemTime(T0 + 7_000);
    await advance(250);
    expect(hook.result.current.elapsedTime).toBe(7);
  });

  it('a recording stopped before the first tick still delivers its audio with 0 s', async () => {
    const mic = micStream();
    devices.getUserMedia.mockResolvedValueOnce(mic);
    const hook = setup();
    await start(hook);
    await advance(100);
    act(() => hook.result.current.stopRecording());
    await flushEvents();
    expect(hook.result.current.elapsedTime).toBe(0);
    expect(hook.result.current.audioBlob?.size).toBe(4);
    expect(mic.released).toBe(true);
  });
});

describe('a start that fails', () => {
  it.each([
    [
      'a refused microphone',
      'microphone' as const,
      () =>
        devices.getUserMedia.mockRejectedValueOnce(
          new DOMException('Permission denied', 'NotAllowedError'),
        ),
      'Permission denied',
    ],
    [
      'a failure with an empty message',
      'microphone' as const,
      () => devices.getUserMedia.mockRejectedValueOnce(new Error('')),
      '',
    ],
    [
      'a failure that is no error object',
      'microphone' as const,
      () => devices.getUserMedia.mockRejectedValueOnce('denied'),
      'Failed to start recording',
    ],
    [
      'a cancelled display picker',
      'system-audio' as const,
      () =>
        devices.getDisplayMedia.mockRejectedValueOnce(
          new DOMException('Permission denied by user', 'NotAllowedError'),
        ),
      'Permission denied by user',
    ],
    [
      'a recorder refusing the stream',
      'microphone' as const,
      () => {
        FakeMediaRecorder.constructorFailure = new DOMException(
          'Unsupported stream',
          'NotSupportedError',
        );
      },
      'Unsupported stream',
    ],
  ])('shows %s as the error', async (_name, source, arrange, message) => {
    arrange();
    const hook = setup();
    await start(hook, { source });
    expect(hook.result.current.status).toEqual({ state: 'error', error: message });
    expect(hook.result.current.audioBlob).toBeNull();
  });

  it('releases the microphone of "both" when the display picker is cancelled', async () => {
    const mic = micStream();
    devices.getUserMedia.mockResolvedValueOnce(mic);
    devices.getDisplayMedia.mockRejectedValueOnce(
      new DOMException('Permission denied', 'NotAllowedError'),
    );
    const hook = setup();
    await start(hook, { source: 'both' });
    expect(hook.result.current.status).toEqual({ state: 'error', error: 'Permission denied' });
    expect(mic.released).toBe(true);
    expect(FakeAudioContext.instances).toHaveLength(0);
  });

  it.each(['system-audio', 'both'] as const)(
    'refuses a display capture without audio for %s and stops every capture',
    async (source) => {
      const { mic, display } = captures({ displayAudio: false });
      const hook = setup();
      await start(hook, { source });
      expect(hook.result.current.status).toEqual({
        state: 'error',
        error: NO_SYSTEM_AUDIO_MESSAGE,
      });
      expect(display.released).toBe(true);
      // The microphone is only taken for "both"; then it must be let go as well.
      expect(mic.released).toBe(source === 'both');
      expect(FakeMediaRecorder.instances).toHaveLength(0);
    },
  );

  it('closes the mixing context and releases both streams when the recorder refuses', async () => {
    const { mic, display } = captures();
    FakeMediaRecorder.constructorFailure = new DOMException('Bad type', 'NotSupportedError');
    const hook = setup();
    await start(hook, { source: 'both' });
    expect(hook.result.current.status).toEqual({ state: 'error', error: 'Bad type' });
    expect(mic.released && display.released).toBe(true);
    expect(FakeAudioContext.instances[0].closed).toBe(true);
  });

  it('leaves the recorder free for the next start', async () => {
    devices.getUserMedia.mockRejectedValueOnce(new DOMException('Device busy', 'NotReadableError'));
    const hook = setup();
    await start(hook);
    await start(hook);
    expect(hook.result.current.status.state).toBe('recording');
  });
});

describe('the recorder failing mid-recording', () => {
  it('hands over the audio delivered so far and releases everything', async () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const mic = micStream();
    devices.getUserMedia.mockResolvedValueOnce(mic);
    const hook = setup();
    await start(hook);
    await advance(3_000);
    act(() => {
      recorder().deliver(new Blob(['abc']));
      recorder().fail();
    });
    expect(hook.result.current.status).toEqual({ state: 'error', error: INTERRUPTED_MESSAGE });
    expect(await hook.result.current.audioBlob?.text()).toBe('abc');
    expect(hook.result.current.audioBlob?.type).toBe('audio/webm;codecs=opus');
    expect(errors).toHaveBeenCalledWith('MediaRecorder error:', expect.any(Event));
    expect(mic.released).toBe(true);
    await advance(3_000);
    expect(hook.result.current.elapsedTime).toBe(3);
  });

  it('leaves the audio none when nothing was delivered, even if an empty stop follows', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const hook = setup();
    await start(hook);
    act(() => {
      recorder().fail();
      recorder().dispatchEvent(new Event('stop'));
    });
    expect(hook.result.current.status).toEqual({ state: 'error', error: INTERRUPTED_MESSAGE });
    expect(hook.result.current.audioBlob).toBeNull();
  });

  it('keeps the earlier audio when the platform delivers the rest after the error', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const hook = setup();
    await start(hook);
    act(() => {
      recorder().deliver(new Blob(['abc']));
      recorder().fail();
      recorder().deliver(new Blob(['def']));
      recorder().dispatchEvent(new Event('stop'));
    });
    expect(await hook.result.current.audioBlob?.text()).toBe('abcdef');
    expect(hook.result.current.status.state).toBe('error');
  });
});

describe('a held track that ends by itself', () => {
  it('stops a running recording and hands over its audio', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const { mic, display } = captures();
    const hook = setup();
    await start(hook, { source: 'both' });
    await advance(2_000);
    act(() => display.getAudioTracks()[0].end());
    expect(warn).toHaveBeenCalledWith('Track "System Audio" ended, stopping recording.');
    expect(hook.result.current.status).toEqual({ state: 'processing' });
    await flushEvents();
    expect(hook.result.current.audioBlob?.size).toBe(4);
    expect(mic.released).toBe(true);
    await advance(1_000);
    expect(hook.result.current.elapsedTime).toBe(2);
  });

  it('changes nothing while paused', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const mic = new FakeStream([new FakeTrack('audio', 'USB Mic')]);
    devices.getUserMedia.mockResolvedValueOnce(mic);
    const hook = setup();
    await start(hook);
    act(() => hook.result.current.pauseRecording());
    act(() => mic.tracks[0].end());
    await flushEvents();
    expect(warn).not.toHaveBeenCalled();
    expect(recorder().state).toBe('paused');
    expect(hook.result.current.status.state).toBe('paused');
    expect(hook.result.current.audioBlob).toBeNull();
  });
});

describe('guards', () => {
  it('stop while idle, pause while paused and resume while recording change nothing', async () => {
    const hook = setup();
    act(() => hook.result.current.stopRecording());
    act(() => hook.result.current.pauseRecording());
    act(() => hook.result.current.resumeRecording());
    expect(hook.result.current.status).toEqual({ state: 'idle' });

    await start(hook);
    await advance(1_000);
    act(() => hook.result.current.resumeRecording());
    expect(hook.result.current.status).toEqual({ state: 'recording', startedAt: T0, duration: 1 });
    act(() => hook.result.current.pauseRecording());
    act(() => hook.result.current.pauseRecording());
    expect(hook.result.current.status).toEqual({ state: 'paused', startedAt: T0, duration: 1 });

    act(() => hook.result.current.stopRecording());
    act(() => hook.result.current.stopRecording());
    await flushEvents();
    expect(FakeMediaRecorder.instances).toHaveLength(1);
    expect(hook.result.current.status).toEqual({ state: 'processing' });
  });

  it('resetStatus gives idle and keeps the audio and the elapsed time', async () => {
    const hook = setup();
    await start(hook);
    await advance(2_000);
    act(() => hook.result.current.stopRecording());
    await flushEvents();
    const blob = hook.result.current.audioBlob;
    act(() => hook.result.current.resetStatus());
    expect(hook.result.current.status).toEqual({ state: 'idle' });
    expect(hook.result.current.audioBlob).toBe(blob);
    expect(hook.result.current.elapsedTime).toBe(2);
  });

  it('a new start clears the previous audio and clock', async () => {
    const hook = setup();
    await start(hook);
    await advance(2_000);
    act(() => hook.result.current.stopRecording());
    await flushEvents();
    await start(hook);
    expect(hook.result.current.audioBlob).toBeNull();
    expect(hook.result.current.elapsedTime).toBe(0);
  });
});

it('lets go of the capture when the owner goes away mid-recording', async () => {
  const { mic, display } = captures();
  const hook = setup();
  await start(hook, { source: 'both' });
  hook.unmount();
  expect(recorder().state).toBe('inactive');
  expect(mic.released && display.released).toBe(true);
  expect(FakeAudioContext.instances[0].closed).toBe(true);
  expect(vi.getTimerCount()).toBe(0);
});
