/** One stretch of the transcript spoken by one speaker. Times are seconds from the audio's start. */
export interface TranscriptSegment {
  id: string;
  /** Display label, such as "Speaker 1". */
  speaker: string;
  text: string;
  startTime: number;
  endTime: number;
}

/** A finished transcript, as every speech-to-text client resolves it. */
export interface Transcription {
  id: string;
  text: string;
  segments: TranscriptSegment[];
  /** The transcript's language code, such as "en". */
  language: string;
  /** Seconds, fractional. */
  duration: number;
  /** ISO 8601 in UTC with milliseconds, such as "2026-01-02T03:04:05.678Z". */
  createdAt: string;
  /** Present when read back from the library. */
  recordingId?: string;
}
