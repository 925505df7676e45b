import { useCallback, useEffect, useRef, useState } from 'react';
import type { RecorderStatus, RecordingSource } from './types';

export interface StartRecordingOptions {
  /** Absent or empty: the platform's default input. */
  micDeviceId?: string;
  /** Default "microphone". */
  source?: RecordingSource;
}

export interface UseRecorder {
  status: RecorderStatus;
  startRecording: (options?: StartRecordingOptions) => Promise<void>;
  stopRecording: () => void;
  pauseRecording: () => void;
  resumeRecording: () => void;
  resetStatus: () => void;
  audioBlob: Blob | null;
  elapsedTime: number;
}

export const NO_SYSTEM_AUDIO_MESSAGE =
  "No system audio captured. Make sure to check 'Share system audio' in the dialog.";
export const START_FAILED_MESSAGE = 'Failed to start recording';
export const INTERRUPTED_MESSAGE = 'Recording was interrupted. Any captured audio has been saved.';

const TICK_MS = 250;
const OPUS_TYPE = 'audio/webm;codecs=opus';
const PLAIN_TYPE = 'audio/webm';

/**
 * Everything one recording holds. Handlers close over their own session, so a late event of an
 * earlier recorder can never touch the chunks, streams or audio of a later one.
 */
interface Session {
  recorder: MediaRecorder | null;
  mimeType: string;
  chunks: Blob[];
  /** Chunks already handed over after a recorder error; the "stop" that may follow adds the rest. */
  publishedChunks: number;
  failed: boolean;
  streams: MediaStream[];
  mixingContext: AudioContext | null;
  trackListeners: { track: MediaStreamTrack; listener: () => void }[];
}

function newSession(): Session {
  return {
    recorder: null,
    mimeType: PLAIN_TYPE,
    chunks: [],
    publishedChunks: 0,
    failed: false,
    streams: [],
    mixingContext: null,
    trackListeners: [],
  };
}

/** DOMExceptions and errors from another realm count as error objects as well. */
function failureMessage(failure: unknown): string {
  if (failure instanceof Error) return failure.message;
  if (
    typeof failure === 'object' &&
    failure !== null &&
    typeof (failure as { name?: unknown }).name === 'string' &&
    typeof (failure as { message?: unknown }).message === 'string'
  ) {
    return (failure as { message: string }).message;
  }
  return START_FAILED_MESSAGE;
}

function releaseStreams(session: Session): void {
  for (const { track, listener } of session.trackListeners) {
    track.removeEventListener('ended', listener);
  }
  session.trackListeners = [];
  for (const stream of session.streams) {
    for (const track of stream.getTracks()) track.stop();
  }
  session.streams = [];
  const context = session.mixingContext;
  session.mixingContext = null;
  if (context) {
    context.close().catch(() => {
      // Closing a context that is already closed or broken changes nothing for the recording.
    });
  }
}

async function acquireMicrophone(micDeviceId: string | undefined): Promise<MediaStream> {
  return navigator.mediaDevices.getUserMedia({
    audio: micDeviceId ? { deviceId: { exact: micDeviceId } } : true,
  });
}

/** The display capture's audio; the stream is held by the session before it is checked. */
async function acquireDisplay(session: Session): Promise<MediaStream> {
  const stream = await navigator.mediaDevices.getDisplayMedia({ video: true, audio: true });
  session.streams.push(stream);
  for (const track of stream.getVideoTracks()) track.stop();
  if (stream.getAudioTracks().length === 0) throw new Error(NO_SYSTEM_AUDIO_MESSAGE);
  return stream;
}

function mix(session: Session, first: MediaStream, second: MediaStream): MediaStream {
  const context = new AudioContext();
  session.mixingContext = context;
  const destination = context.createMediaStreamDestination();
  context.createMediaStreamSource(first).connect(destination);
  context.createMediaStreamSource(second).connect(destination);
  return destination.stream;
}

/**
 * One recording at a time from the microphone, the display capture's audio, or both mixed, as one
 * WebM blob. A start while an earlier start still waits for its streams, or while a recorder holds
 * audio that has not been handed over yet, is ignored, so that running audio is never orphaned.
 */
export function useRecorder(): UseRecorder {
  const [status, setStatus] = useState<RecorderStatus>({ state: 'idle' });
  const [audioBlob, setAudioBlob] = useState<Blob | null>(null);
  const [elapsedTime, setElapsedTime] = useState(0);

  const sessionRef = useRef<Session | null>(null);
  const startingRef = useRef(false);
  const timerRef = useRef<ReturnType<typeof setInterval> | null>(null);
  const startTimeRef = useRef(0);
  const pausedTotalRef = useRef(0);
  const pauseStartedRef = useRef(0);

  const stopTimer = useCallback(() => {
    if (timerRef.current !== null) {
      clearInterval(timerRef.current);
      timerRef.current = null;
    }
  }, []);

  const startTimer = useCallback(() => {
    stopTimer();
    timerRef.current = setInterval(() => {
      const n = Math.floor((Date.now() - startTimeRef.current - pausedTotalRef.current) / 1000);
      setElapsedTime(n);
      setStatus((current) =>
        current.state === 'recording' && current.duration !== n
          ? { state: 'recording', startedAt: current.startedAt, duration: n }
          : current,
      );
    }, TICK_MS);
  }, [stopTimer]);

  const publish = useCallback((session: Session) => {
    session.publishedChunks = session.chunks.length;
    if (sessionRef.current === session) {
      setAudioBlob(new Blob(session.chunks, { type: session.mimeType }));
    }
  }, []);

  const stopRecording = useCallback(() => {
    const recorder = sessionRef.current?.recorder;
    if (!recorder || recorder.state === 'inactive') return;
    recorder.stop();
    stopTimer();
    setStatus({ state: 'processing' });
  }, [stopTimer]);

  const startRecording = useCallback(
    async (options?: StartRecordingOptions) => {
      if (startingRef.current || sessionRef.current?.recorder) return;
      startingRef.current = true;
      const micDeviceId = options?.micDeviceId;
      const source = options?.source ?? 'microphone';
      const session = newSession();
      sessionRef.current = session;
      setAudioBlob(null);
      try {
        let recorded: MediaStream;
        if (source === 'microphone') {
          recorded = await acquireMicrophone(micDeviceId);
          session.streams.push(recorded);
        } else if (source === 'system-audio') {
          recorded = await acquireDisplay(session);
        } else {
          const microphone = await acquireMicrophone(micDeviceId);
          session.streams.push(microphone);
          const display = await acquireDisplay(session);
          recorded = mix(session, microphone, display);
        }

        session.mimeType = MediaRecorder.isTypeSupported(OPUS_TYPE) ? OPUS_TYPE : PLAIN_TYPE;
        const recorder = new MediaRecorder(recorded, { mimeType: session.mimeType });
        session.recorder = recorder;

        recorder.addEventListener('dataavailable', (event) => {
          const data = (event as BlobEvent).data;
          if (data && data.size > 0) session.chunks.push(data);
        });
        recorder.addEventListener('stop', () => {
          session.recorder = null;
          // After an error the audio is already out; publish again only when more of it arrived.
          if (!session.failed || session.chunks.length > session.publishedChunks) publish(session);
          releaseStreams(session);
        });
        recorder.addEventListener('error', (event) => {
          console.error('MediaRecorder error:', event);
          session.failed = true;
          session.recorder = null;
          if (session.chunks.length > 0) publish(session);
          if (sessionRef.current === session) {
            stopTimer();
            setStatus({ state: 'error', error: INTERRUPTED_MESSAGE });
          }
          releaseStreams(session);
        });

        for (const stream of session.streams) {
          for (const track of stream.getTracks()) {
            const listener = () => {
              if (sessionRef.current !== session || session.recorder?.state !== 'recording') return;
              console.warn(`Track "${track.label}" ended, stopping recording.`);
              session.recorder.stop();
              stopTimer();
              setStatus({ state: 'processing' });
            };
            track.addEventListener('ended', listener);
            session.trackListeners.push({ track, listener });
          }
        }

        recorder.start();

        const now = Date.now();
        startTimeRef.current = now;
        pausedTotalRef.current = 0;
        setStatus({ state: 'recording', startedAt: now, duration: 0 });
        setElapsedTime(0);
        startTimer();
      } catch (failure) {
        session.recorder = null;
        releaseStreams(session);
        setStatus({ state: 'error', error: failureMessage(failure) });
      } finally {
        startingRef.current = false;
      }
    },
    [publish, startTimer, stopTimer],
  );

  const pauseRecording = useCallback(() => {
    const recorder = sessionRef.current?.recorder;
    if (!recorder || recorder.state !== 'recording') return;
    recorder.pause();
    stopTimer();
    pauseStartedRef.current = Date.now();
    setStatus((current) =>
      current.state === 'recording'
        ? { state: 'paused', startedAt: current.startedAt, duration: current.duration }
        : current,
    );
  }, [stopTimer]);

  const resumeRecording = useCallback(() => {
    const recorder = sessionRef.current?.recorder;
    if (!recorder || recorder.state !== 'paused') return;
    recorder.resume();
    pausedTotalRef.current += Date.now() - pauseStartedRef.current;
    startTimer();
    setStatus((current) =>
      current.state === 'paused'
        ? { state: 'recording', startedAt: current.startedAt, duration: current.duration }
        : current,
    );
  }, [startTimer]);

  const resetStatus = useCallback(() => {
    setStatus({ state: 'idle' });
  }, []);

  // Leaving the owner mid-recording: nothing could take the audio any more, so the capture ends
  // and the microphone and display are let go rather than left open behind the user's back.
  useEffect(
    () => () => {
      stopTimer();
      const session = sessionRef.current;
      sessionRef.current = null;
      if (!session) return;
      if (session.recorder && session.recorder.state !== 'inactive') session.recorder.stop();
      session.recorder = null;
      releaseStreams(session);
    },
    [stopTimer],
  );

  return {
    status,
    startRecording,
    stopRecording,
    pauseRecording,
    resumeRecording,
    resetStatus,
    audioBlob,
    elapsedTime,
  };
}
