import { Cpu, Mic, Sparkles, Upload } from 'lucide-react';
import { useEffect, useRef, useState, type ChangeEvent } from 'react';
import { useRecordings } from '../library/useRecordings';
import type { StoredRecordingSource } from '../library/types';
import { AudioSourcePicker } from '../recorder/AudioSourcePicker';
import { RecorderControls } from '../recorder/RecorderControls';
import type { RecordingSource } from '../recorder/types';
import { useAudioDevices } from '../recorder/useAudioDevices';
import { useRecorder } from '../recorder/useRecorder';
import {
  canTranscribeWith,
  getActiveModel,
  getDiarizationSupport,
  hasApiKey,
  keyStatus,
  useSettings,
  type AppSettings,
} from '../settings';
import { TranscriptView } from '../transcript/TranscriptView';
import { transcribeWithModel, type Transcription } from '../transcription';
import { Button } from '../ui/button';
import { Card, CardContent, CardHeader, CardTitle } from '../ui/card';
import { LibrarySummary } from './home/LibrarySummary';
import { ModelPicker } from './home/ModelPicker';

export const NO_KEY_MESSAGE = 'Please add a model with an API key in Settings first.';
export const KEY_NOT_READ_MESSAGE = "The API key could not be read from the system's key store.";
/** The model line until the settings copy is in: its default record has no entries to name. */
export const SETTINGS_LOADING_TEXT = 'Loading settings...';
export const TRANSCRIPTION_FAILED_MESSAGE = 'Transcription failed';
export const SAVE_FAILED_LOG = 'Failed to save recording:';

/** Speaker detection is asked for only where the entry's type offers it and the user wants it. */
function diarizeFlag(settings: AppSettings): boolean {
  if (!getDiarizationSupport(settings).supported) return false;
  // A record without the setting counts as on.
  return settings.transcription?.speakerDetection !== false;
}

/**
 * Why the record gives no key to send: an active entry whose key protected storage could not read
 * may well have one, so the user is not asked to add one.
 */
function missingKeyMessage(settings: AppSettings): string {
  const active = getActiveModel(settings);
  return active && keyStatus().notRead.has(active.id) ? KEY_NOT_READ_MESSAGE : NO_KEY_MESSAGE;
}

/**
 * The key to send with the active entry: its own, or none (the empty text) for a type that needs
 * none; null when there is nothing to send with. A stored key that could not be read may be one
 * the server needs, so an entry waiting on one is not sent without it.
 */
function keyToSend(settings: AppSettings): string | null {
  const active = getActiveModel(settings);
  if (!active || !canTranscribeWith(active)) return null;
  if (hasApiKey(active)) return active.apiKey;
  return keyStatus().notRead.has(active.id) ? null : '';
}

function failureText(failure: unknown): string {
  return failure instanceof Error && failure.message
    ? failure.message
    : TRANSCRIPTION_FAILED_MESSAGE;
}

/** The start of the main road: record or pick audio, transcribe it, show it and store it. */
export function HomePage() {
  const recorder = useRecorder();
  const devices = useAudioDevices();
  const { settings, loaded, updateSettings, whenLoaded } = useSettings();
  const { recordings, completeRecording, keepFailedRecording } = useRecordings();

  const [transcript, setTranscript] = useState<Transcription | null>(null);
  const [source, setSource] = useState<RecordingSource>('microphone');
  const [busy, setBusy] = useState(false);
  const [errorText, setErrorText] = useState<string | null>(null);
  const fileInput = useRef<HTMLInputElement>(null);
  // Set when Home starts a recording and cleared when its audio starts the road: the audio of a
  // recording the recorder ended by itself (a track's end, a recorder error) is transcribed too,
  // and a second hand-over of the same recording never starts a second road.
  const awaitingAudio = useRef(false);
  // The source the running recording was started with.
  const recordedSource = useRef<RecordingSource>('microphone');
  // Set as a road starts, before it first waits: a file picked while the settings copy is still
  // loading must not start a second road beside the first.
  const roadRunning = useRef(false);

  const { status, audioBlob, elapsedTime, resetStatus } = recorder;
  const locked = status.state === 'recording' || status.state === 'paused' || busy;

  /**
   * Steps shared by both roads once the key is known: transcribe, show, store. Resolves with the
   * failure's message when the transcription failed (it is shown), null otherwise.
   */
  const transcribeAndStore = async (
    audio: Blob,
    record: AppSettings,
    apiKey: string,
    duration: (transcription: Transcription) => number,
    storedSource: StoredRecordingSource,
  ): Promise<string | null> => {
    const active = getActiveModel(record);
    let transcription: Transcription;
    try {
      if (!active) throw new Error(TRANSCRIPTION_FAILED_MESSAGE);
      transcription = await transcribeWithModel(audio, apiKey, diarizeFlag(record), active);
    } catch (failure) {
      const text = failureText(failure);
      setErrorText(text);
      alert(text);
      return text;
    }
    setTranscript(transcription);
    try {
      await completeRecording(
        crypto.randomUUID(),
        audio,
        transcription,
        duration(transcription),
        storedSource,
      );
    } catch (failure) {
      console.error(SAVE_FAILED_LOG, failure);
    }
    return null;
  };

  /**
   * A recording exists nowhere but here, so one that could not be transcribed is kept all the
   * same, marked "error" with the reason shown; a picked file is still on the user's disk and is
   * not kept.
   */
  const keepUntranscribed = async (
    audio: Blob,
    seconds: number,
    storedSource: RecordingSource,
    reason: string,
  ) => {
    try {
      await keepFailedRecording(crypto.randomUUID(), audio, seconds, storedSource, reason);
    } catch (failure) {
      console.error(SAVE_FAILED_LOG, failure);
    }
  };

  const runRecordRoad = async (audio: Blob, seconds: number, endedInError: boolean) => {
    roadRunning.current = true;
    setBusy(true);
    setErrorText(null);
    const recorded = recordedSource.current;
    // Until the settings copy is in, the record on show is the defaults, which have no key.
    const record = loaded ? settings : await whenLoaded();
    const apiKey = keyToSend(record);
    if (apiKey === null) {
      const reason = missingKeyMessage(record);
      alert(reason);
      await keepUntranscribed(audio, seconds, recorded, reason);
      roadRunning.current = false;
      setBusy(false);
      resetStatus();
      return;
    }
    try {
      const failure = await transcribeAndStore(audio, record, apiKey, () => seconds, recorded);
      if (failure !== null) await keepUntranscribed(audio, seconds, recorded, failure);
    } finally {
      roadRunning.current = false;
      setBusy(false);
      // After a recorder error its message stays on the panel: the audio saved before the error
      // has been transcribed, and the user still learns that the recording was cut short.
      if (!endedInError) resetStatus();
    }
  };

  useEffect(() => {
    if (!audioBlob || !awaitingAudio.current) return;
    awaitingAudio.current = false;
    void runRecordRoad(audioBlob, elapsedTime, status.state === 'error');
    // The road starts on the hand-over of the audio alone; the other values are read as they are then.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [audioBlob]);

  const startRecording = () => {
    awaitingAudio.current = true;
    recordedSource.current = source;
    void recorder.startRecording({
      ...(devices.selectedMic ? { micDeviceId: devices.selectedMic } : {}),
      source,
    });
  };

  const openFilePicker = () => fileInput.current?.click();

  const onFileChosen = async (event: ChangeEvent<HTMLInputElement>) => {
    const input = event.currentTarget;
    const file = input.files?.[0];
    // Cleared so that picking the same file again is a new choice and uploads it again.
    input.value = '';
    if (!file || roadRunning.current) return;
    roadRunning.current = true;
    // Busy at once, while the settings copy may still be loading: the pick shows, and the upload
    // buttons are locked until this road is over.
    setBusy(true);
    try {
      const record = loaded ? settings : await whenLoaded();
      const apiKey = keyToSend(record);
      if (apiKey === null) {
        alert(missingKeyMessage(record));
        return;
      }
      setErrorText(null);
      await transcribeAndStore(
        file,
        record,
        apiKey,
        (transcription) => transcription.duration,
        'upload',
      );
    } finally {
      roadRunning.current = false;
      setBusy(false);
    }
  };

  return (
    <div className="mx-auto flex max-w-6xl flex-col gap-8">
      <div className="flex flex-col gap-1">
        <h1 className="text-2xl font-bold text-text-primary">Welcome back</h1>
        <p className="text-sm text-text-secondary">
          Record, transcribe, and manage your audio with AI-powered speech-to-text.
        </p>
      </div>

      <div className="flex items-center gap-3">
        <Button variant="primary" size="sm" disabled={locked} onClick={startRecording}>
          <Sparkles className="size-4" />
          New Recording
        </Button>
        <Button variant="secondary" size="sm" disabled={locked} onClick={openFilePicker}>
          <Upload className="size-4" />
          Upload Audio
        </Button>
      </div>

      <input
        ref={fileInput}
        type="file"
        accept="audio/*"
        hidden
        data-testid="audio-file-input"
        onChange={(event) => void onFileChosen(event)}
      />

      <div className="grid grid-cols-1 gap-6 lg:grid-cols-3">
        <div className="flex flex-col gap-6 lg:col-span-2">
          <Card>
            <CardHeader>
              <CardTitle className="flex items-center gap-2">
                <Mic className="size-5 text-accent-primary" />
                New Recording
              </CardTitle>
            </CardHeader>
            <CardContent>
              <div className="mb-4 flex items-center justify-between border-b border-border-default pb-4">
                <div className="flex items-center gap-2">
                  <Cpu className="size-4 text-text-muted" />
                  {loaded ? (
                    <ModelPicker
                      settings={settings}
                      disabled={locked}
                      onChoose={(id) =>
                        updateSettings((current) => ({ ...current, activeModelId: id }))
                      }
                    />
                  ) : (
                    <span className="text-sm text-text-muted">{SETTINGS_LOADING_TEXT}</span>
                  )}
                </div>
                <Button variant="secondary" size="sm" disabled={locked} onClick={openFilePicker}>
                  <Upload className="size-4" />
                  Upload File
                </Button>
              </div>

              <AudioSourcePicker
                microphones={devices.microphones}
                speakers={devices.speakers}
                selectedMic={devices.selectedMic}
                selectedSpeaker={devices.selectedSpeaker}
                recordingSource={source}
                onMicChange={devices.setSelectedMic}
                onSpeakerChange={devices.setSelectedSpeaker}
                onSourceChange={setSource}
                onRefresh={() => void devices.refresh()}
                permissionGranted={devices.permissionGranted}
                loading={devices.loading}
                disabled={locked}
              />

              <div className="mt-6">
                <RecorderControls
                  status={status}
                  isTranscribing={busy}
                  onStart={startRecording}
                  onStop={recorder.stopRecording}
                  onPause={recorder.pauseRecording}
                  onResume={recorder.resumeRecording}
                  onUpload={openFilePicker}
                />
              </div>

              {errorText !== null && (
                <div
                  role="alert"
                  className="mt-4 rounded-md border border-red-200 bg-red-50 p-3 text-sm wrap-anywhere text-red-700"
                >
                  {errorText}
                </div>
              )}
            </CardContent>
          </Card>

          {transcript && (
            <Card>
              <CardContent>
                <TranscriptView transcription={transcript} />
              </CardContent>
            </Card>
          )}
        </div>

        <LibrarySummary recordings={recordings} />
      </div>
    </div>
  );
}
