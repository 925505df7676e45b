// The recorder layer, injected into the main frame of the host's own pages after the bridge
// object and before the page's scripts run.
//
// Where the web view's own MediaRecorder cannot record "audio/webm", this one stands in for it:
// an AudioWorklet taps the recorded stream's samples, about 200 ms at a time, and they stream to
// an encoder session in the host, which writes WebM with an Opus track. The page never holds more
// than the batches on their way, however long the recording; paused time is not taken; stop()
// hands over the whole file in one "dataavailable" before "stop", as the native recorder does
// when started without a time slice.
//
// Display capture: where the web view's getDisplayMedia brings no audio track (or the desktop
// offers no display capture at all), the sound server's monitor of the default output is added,
// so that "what the computer plays" can be recorded everywhere.
(() => {
  'use strict';
  const host = window.__TOLMI_HOST__;
  if (!host) return;

  const OPUS_TYPE = 'audio/webm;codecs=opus';
  const SUPPORTED_TYPES = new Set([OPUS_TYPE, 'audio/webm']);
  const BATCH_SECONDS = 0.2;
  const FLUSH_WAIT_MS = 1000;
  const MAX_LEAD_SECONDS = 2;
  const TAP_NAME = 'tolmi-sample-tap';

  // Runs in the audio thread: downmixed mono frames in batches, dropped while paused. It is
  // called once per render quantum of 128 frames.
  const TAP_SOURCE = `
class TolmiSampleTap extends AudioWorkletProcessor {
  constructor(options) {
    super();
    this.size = options.processorOptions.batchFrames;
    this.batch = new Float32Array(this.size);
    this.filled = 0;
    this.taking = options.processorOptions.taking;
    this.ended = false;
    this.silence = new Float32Array(128);
    this.port.onmessage = (event) => {
      if (event.data === 'pause') this.taking = false;
      else if (event.data === 'resume') this.taking = true;
      else if (event.data === 'flush') {
        this.send();
        this.port.postMessage('flushed');
      } else if (event.data === 'end') this.ended = true;
    };
  }
  send() {
    if (this.filled === 0) return;
    const out = this.filled === this.size ? this.batch : this.batch.slice(0, this.filled);
    this.port.postMessage(out.buffer, [out.buffer]);
    this.batch = new Float32Array(this.size);
    this.filled = 0;
  }
  process(inputs) {
    if (this.ended) return false;
    if (!this.taking) return true;
    // An input with no channels (a source that has not started yet, or has gone) is silence:
    // the recording keeps the length of the time it ran.
    const channel = (inputs[0] && inputs[0][0]) || this.silence;
    for (let at = 0; at < channel.length; ) {
      const n = Math.min(channel.length - at, this.size - this.filled);
      this.batch.set(channel.subarray(at, at + n), this.filled);
      this.filled += n;
      at += n;
      if (this.filled === this.size) this.send();
    }
    return true;
  }
}
registerProcessor('${TAP_NAME}', TolmiSampleTap);
`;

  const normaliseType = (type) =>
    String(type)
      .toLowerCase()
      .replace(/[\s"']/g, '');
  const sessionHeader = (session) => ({
    'X-Tolmi-Args': encodeURIComponent(JSON.stringify({ session })),
  });
  const openSessions = new Set();

  let tapUrl = null;
  function tapModuleUrl() {
    tapUrl ??= URL.createObjectURL(new Blob([TAP_SOURCE], { type: 'text/javascript' }));
    return tapUrl;
  }

  function nativeRecordsWebm() {
    try {
      const Native = window.MediaRecorder;
      return (
        typeof Native === 'function' &&
        typeof Native.isTypeSupported === 'function' &&
        [...SUPPORTED_TYPES].some((type) => Native.isTypeSupported(type))
      );
    } catch {
      return false;
    }
  }

  // One recording from start() to its "stop": the audio graph, the host session and the chain of
  // requests that keeps the batches in order.
  class Run {
    constructor(stream, onEnd) {
      this.stream = stream;
      this.onEnd = onEnd;
      this.taking = true;
      this.context = null;
      this.tap = null;
      this.session = null;
      this.onFlushed = null;
      this.startedAt = performance.now();
      this.leadFrames = 0;
      this.ready = this.setUp();
      this.chain = this.ready;
      // A failure anywhere ends the run once; later steps only see that it has ended.
      this.failure = null;
      this.ready.catch((failure) => this.fail(failure));
    }

    async setUp() {
      const context = new AudioContext();
      this.context = context;
      await context.audioWorklet.addModule(tapModuleUrl());
      const source = context.createMediaStreamSource(this.stream);
      const tap = new AudioWorkletNode(context, TAP_NAME, {
        numberOfInputs: 1,
        numberOfOutputs: 1,
        outputChannelCount: [1],
        channelCount: 1,
        channelCountMode: 'explicit',
        channelInterpretation: 'speakers',
        processorOptions: {
          batchFrames: Math.max(128, Math.round(context.sampleRate * BATCH_SECONDS)),
          taking: this.taking,
        },
      });
      this.tap = tap;
      tap.port.onmessage = (event) => {
        if (event.data instanceof ArrayBuffer) this.send(event.data);
        else if (event.data === 'flushed' && this.onFlushed) this.onFlushed();
      };
      // The tap must reach the destination to be rendered; it adds nothing to what is heard.
      const silence = context.createGain();
      silence.gain.value = 0;
      source.connect(tap);
      tap.connect(silence);
      silence.connect(context.destination);
      // The graph takes a moment to start: that time is recorded as silence, so the file is as
      // long as the time between start() and stop(), as the page's clock counts it.
      if (this.taking) {
        const lead = (performance.now() - this.startedAt) / 1000;
        this.leadFrames = Math.round(Math.min(lead, MAX_LEAD_SECONDS) * context.sampleRate);
      }
      const opened = await host.invoke('media.open', {
        rate: context.sampleRate,
        channels: 1,
        sampleFormat: 'f32le',
      });
      this.session = opened.session;
      openSessions.add(this.session);
      // Not awaited: a context the platform keeps suspended must not hold up stop().
      if (context.state === 'suspended') context.resume().catch(() => undefined);
    }

    send(buffer) {
      if (this.failure) return;
      this.sendLead();
      this.queue(buffer);
    }

    sendLead() {
      if (this.leadFrames === 0) return;
      const lead = new Float32Array(this.leadFrames).buffer;
      this.leadFrames = 0;
      this.queue(lead);
    }

    queue(buffer) {
      this.chain = this.chain.then(() =>
        this.failure
          ? undefined
          : host.invokeBytes('media.append', buffer, sessionHeader(this.session)),
      );
      this.chain.catch((failure) => this.fail(failure));
    }

    pause() {
      this.taking = false;
      this.tap?.port.postMessage('pause');
    }

    resume() {
      this.taking = true;
      this.tap?.port.postMessage('resume');
    }

    // What the tap still holds; a context that never ran may not answer, so the wait is bounded.
    flushTap() {
      return new Promise((resolve) => {
        const timer = setTimeout(resolve, FLUSH_WAIT_MS);
        this.onFlushed = () => {
          clearTimeout(timer);
          resolve();
        };
        this.tap.port.postMessage('flush');
      });
    }

    async stop() {
      try {
        await this.ready;
        await this.flushTap();
        this.sendLead();
        this.closeGraph();
        await this.chain;
        if (this.failure) return;
        const bytes = await host.invokeBytes(
          'media.finish',
          new ArrayBuffer(0),
          sessionHeader(this.session),
        );
        openSessions.delete(this.session);
        if (this.failure) return;
        const size = typeof bytes?.byteLength === 'number' ? bytes.byteLength : 0;
        this.end(null, new Blob(size > 0 ? [bytes] : [], { type: OPUS_TYPE }));
      } catch (failure) {
        this.fail(failure);
      }
    }

    closeGraph() {
      const context = this.context;
      this.context = null;
      if (this.tap) {
        this.tap.port.postMessage('end');
        this.tap.port.onmessage = null;
        this.tap.disconnect();
      }
      if (context && context.state !== 'closed') context.close().catch(() => undefined);
    }

    fail(failure) {
      if (this.failure) return;
      this.failure = failure instanceof Error ? failure : new Error(String(failure));
      this.closeGraph();
      if (this.session) {
        openSessions.delete(this.session);
        host.invoke('media.abort', { session: this.session }).catch(() => undefined);
      }
      this.end(this.failure, new Blob([], { type: OPUS_TYPE }));
    }

    end(failure, blob) {
      const onEnd = this.onEnd;
      this.onEnd = null;
      if (onEnd) onEnd(failure, blob);
    }
  }

  const EVENT_NAMES = ['dataavailable', 'stop', 'error'];

  class MediaRecorder extends EventTarget {
    #stream;
    #state = 'inactive';
    #run = null;
    #handlers = new Map();

    static isTypeSupported(type) {
      return SUPPORTED_TYPES.has(normaliseType(type));
    }

    constructor(stream, options) {
      super();
      if (!(stream instanceof MediaStream)) {
        throw new TypeError(
          "Failed to construct 'MediaRecorder': parameter 1 is not a MediaStream",
        );
      }
      const wanted = options?.mimeType ?? '';
      if (wanted !== '' && !MediaRecorder.isTypeSupported(wanted)) {
        throw new DOMException(
          `The type "${wanted}" is not supported for recording`,
          'NotSupportedError',
        );
      }
      this.#stream = stream;
    }

    get state() {
      return this.#state;
    }

    get mimeType() {
      return OPUS_TYPE;
    }

    // A time slice is not taken: the audio comes in one piece when the recorder stops.
    start() {
      if (this.#state !== 'inactive') {
        throw new DOMException('The recorder has already started', 'InvalidStateError');
      }
      if (this.#stream.getAudioTracks().length === 0) {
        throw new DOMException('The stream has no audio track to record', 'NotSupportedError');
      }
      this.#state = 'recording';
      const run = new Run(this.#stream, (failure, blob) => this.#finished(run, failure, blob));
      this.#run = run;
    }

    pause() {
      if (this.#state === 'inactive') {
        throw new DOMException('The recorder is not recording', 'InvalidStateError');
      }
      if (this.#state === 'paused') return;
      this.#state = 'paused';
      this.#run.pause();
    }

    resume() {
      if (this.#state === 'inactive') {
        throw new DOMException('The recorder is not recording', 'InvalidStateError');
      }
      if (this.#state === 'recording') return;
      this.#state = 'recording';
      this.#run.resume();
    }

    stop() {
      if (this.#state === 'inactive') return;
      this.#state = 'inactive';
      this.#run.pause();
      void this.#run.stop();
    }

    // "error" (on a failure), then "dataavailable" with the file, then "stop".
    #finished(run, failure, blob) {
      if (this.#run !== run) return;
      this.#run = null;
      this.#state = 'inactive';
      if (failure) {
        const event = new Event('error');
        Object.defineProperty(event, 'error', {
          value: new DOMException(failure.message, 'UnknownError'),
        });
        this.dispatchEvent(event);
      }
      const data =
        typeof BlobEvent === 'function'
          ? new BlobEvent('dataavailable', { data: blob })
          : Object.assign(new Event('dataavailable'), { data: blob });
      this.dispatchEvent(data);
      this.dispatchEvent(new Event('stop'));
    }

    #handler(name) {
      return this.#handlers.get(name)?.current ?? null;
    }

    #setHandler(name, value) {
      let slot = this.#handlers.get(name);
      if (!slot) {
        // Registered when first set, so it runs in its place among the listeners.
        slot = { current: null };
        this.#handlers.set(name, slot);
        this.addEventListener(name, (event) => {
          if (typeof slot.current === 'function') slot.current.call(this, event);
        });
      }
      slot.current = typeof value === 'function' ? value : null;
    }

    static {
      for (const name of EVENT_NAMES) {
        Object.defineProperty(MediaRecorder.prototype, `on${name}`, {
          get() {
            return this.#handler(name);
          },
          set(value) {
            this.#setHandler(name, value);
          },
          configurable: true,
          enumerable: true,
        });
      }
    }
  }

  if (!nativeRecordsWebm()) {
    Object.defineProperty(window, 'MediaRecorder', {
      value: MediaRecorder,
      writable: true,
      configurable: true,
      enumerable: false,
    });
    // A page that goes away leaves no session open in the host.
    window.addEventListener('pagehide', () => {
      for (const session of openSessions) {
        host.invoke('media.abort', { session }).catch(() => undefined);
      }
      openSessions.clear();
    });
  }

  const devices = navigator.mediaDevices;
  if (!devices) return;
  const nativeGetDisplayMedia =
    typeof devices.getDisplayMedia === 'function' ? devices.getDisplayMedia.bind(devices) : null;
  const nativeGetUserMedia = devices.getUserMedia.bind(devices);
  const DEVICE_LOOKS = 10;
  const DEVICE_LOOK_MS = 200;

  // The person said no to the picker: that is their answer, not a missing platform piece.
  const refusedByUser = (failure) =>
    failure?.name === 'NotAllowedError' || failure?.name === 'AbortError';

  async function findInput(label) {
    const listed = await devices.enumerateDevices();
    return listed.find((device) => device.kind === 'audioinput' && device.label === label) ?? null;
  }

  async function systemAudioTrack() {
    let label;
    try {
      label = await host.invoke('media.system_source', {});
    } catch {
      return null;
    }
    if (typeof label !== 'string') return null;
    let device = await findInput(label);
    if (!device) {
      // Device labels show once the page may capture audio at all.
      const probe = await nativeGetUserMedia({ audio: true }).catch(() => null);
      for (let look = 0; !device && look < DEVICE_LOOKS; look++) {
        device = await findInput(label);
        if (!device) await new Promise((resolve) => setTimeout(resolve, DEVICE_LOOK_MS));
      }
      probe?.getTracks().forEach((track) => track.stop());
    }
    if (!device) return null;
    const stream = await nativeGetUserMedia({
      audio: {
        deviceId: { exact: device.deviceId },
        echoCancellation: false,
        noiseSuppression: false,
        autoGainControl: false,
      },
    });
    return stream.getAudioTracks()[0] ?? null;
  }

  devices.getDisplayMedia = async function getDisplayMedia(constraints) {
    let stream = null;
    let nativeFailure = null;
    if (nativeGetDisplayMedia) {
      try {
        stream = await nativeGetDisplayMedia(constraints);
      } catch (failure) {
        if (refusedByUser(failure)) throw failure;
        nativeFailure = failure;
      }
    }
    if (stream && stream.getAudioTracks().length > 0) return stream;
    if (!constraints?.audio) {
      if (stream) return stream;
      throw (
        nativeFailure ?? new DOMException('Display capture is not available', 'NotSupportedError')
      );
    }
    // Without a sound-server source the stream has no audio track, and the caller says so.
    const track = await systemAudioTrack();
    stream ??= new MediaStream();
    if (track) stream.addTrack(track);
    return stream;
  };
})();
