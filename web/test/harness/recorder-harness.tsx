// A test-only page that wires the recorder hook, its panel and the source picker the way the
// Home screen does, and prints what the recorded audio decodes to. Never part of the built app.
import { StrictMode, useEffect, useState } from 'react';
import { createRoot } from 'react-dom/client';
import { AudioSourcePicker } from '../../src/recorder/AudioSourcePicker';
import { RecorderControls } from '../../src/recorder/RecorderControls';
import type { RecordingSource } from '../../src/recorder/types';
import { useAudioDevices } from '../../src/recorder/useAudioDevices';
import { useRecorder } from '../../src/recorder/useRecorder';

export interface RecordedAudio {
  type: string;
  size: number;
  /** The first four bytes in hex; a WebM file starts with the EBML magic 1a45dfa3. */
  header: string;
  /** Seconds, as decodeAudioData reads the blob. */
  duration: number;
  rms: number;
  /** Amplitude of the 440 Hz tone that the tone tab plays (median over 100 ms windows). */
  toneAmplitude: number;
  /** RMS of what is left once that tone is taken out: the speech. */
  residualRms: number;
}

const TONE_HZ = 440;

async function analyse(blob: Blob): Promise<RecordedAudio> {
  const bytes = await blob.arrayBuffer();
  const header = [...new Uint8Array(bytes, 0, Math.min(4, bytes.byteLength))]
    .map((b) => b.toString(16).padStart(2, '0'))
    .join('');
  const context = new AudioContext();
  try {
    const audio = await context.decodeAudioData(bytes.slice(0));
    const samples = audio.getChannelData(0);
    // The tone is measured per 100 ms window and the median taken: a loaded machine makes the
    // captured tab audio skip now and then, which breaks the phase of one long window.
    const windowLength = Math.round(audio.sampleRate / 10);
    const step = (2 * Math.PI * TONE_HZ) / audio.sampleRate;
    const amplitudes: number[] = [];
    let energy = 0;
    for (let start = 0; start + windowLength <= samples.length; start += windowLength) {
      let re = 0;
      let im = 0;
      for (let n = start; n < start + windowLength; n++) {
        energy += samples[n] * samples[n];
        re += samples[n] * Math.cos(step * n);
        im -= samples[n] * Math.sin(step * n);
      }
      amplitudes.push((2 * Math.hypot(re, im)) / windowLength);
    }
    amplitudes.sort((a, b) => a - b);
    const toneAmplitude = amplitudes.length > 0 ? amplitudes[amplitudes.length >> 1] : 0;
    const meanSquare = energy / Math.max(1, amplitudes.length * windowLength);
    return {
      type: blob.type,
      size: blob.size,
      header,
      duration: audio.duration,
      rms: Math.sqrt(meanSquare),
      toneAmplitude,
      residualRms: Math.sqrt(Math.max(0, meanSquare - (toneAmplitude * toneAmplitude) / 2)),
    };
  } finally {
    await context.close();
  }
}

function Harness() {
  const recorder = useRecorder();
  const devices = useAudioDevices();
  const [source, setSource] = useState<RecordingSource>('microphone');
  const [result, setResult] = useState('');
  const { state } = recorder.status;

  useEffect(() => {
    const blob = recorder.audioBlob;
    if (!blob) return;
    let current = true;
    analyse(blob).then(
      (audio) => current && setResult(JSON.stringify(audio)),
      (error: unknown) => current && setResult(JSON.stringify({ error: String(error) })),
    );
    return () => {
      current = false;
    };
  }, [recorder.audioBlob]);

  return (
    <main data-state={state}>
      <AudioSourcePicker
        microphones={devices.microphones}
        speakers={devices.speakers}
        selectedMic={devices.selectedMic}
        selectedSpeaker={devices.selectedSpeaker}
        recordingSource={source}
        onMicChange={devices.setSelectedMic}
        onSpeakerChange={devices.setSelectedSpeaker}
        onSourceChange={setSource}
        onRefresh={devices.refresh}
        permissionGranted={devices.permissionGranted}
        loading={devices.loading}
        disabled={state === 'recording' || state === 'paused'}
      />
      <RecorderControls
        status={recorder.status}
        onStart={() =>
          void recorder.startRecording({ micDeviceId: devices.selectedMic ?? undefined, source })
        }
        onStop={recorder.stopRecording}
        onPause={recorder.pauseRecording}
        onResume={recorder.resumeRecording}
        onUpload={() => undefined}
      />
      <output data-testid="elapsed">{recorder.elapsedTime}</output>
      <pre data-testid="result">{result}</pre>
    </main>
  );
}

const root = document.getElementById('root');
if (root) {
  createRoot(root).render(
    <StrictMode>
      <Harness />
    </StrictMode>,
  );
}
