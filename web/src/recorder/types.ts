/** What a recording captures: the chosen input, the shared sound output, or both mixed. */
export type RecordingSource = 'microphone' | 'system-audio' | 'both';

/** The recorder's state; `duration` is whole seconds recorded so far, pauses left out. */
export type RecorderStatus =
  | { state: 'idle' }
  | { state: 'recording'; startedAt: number; duration: number }
  | { state: 'paused'; startedAt: number; duration: number }
  | { state: 'processing' }
  | { state: 'error'; error: string };

/** One entry of a device list, as the source picker shows it. */
export interface AudioDevice {
  deviceId: string;
  label: string;
  kind: 'audioinput' | 'audiooutput';
  groupId: string;
}
