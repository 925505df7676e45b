import type { RecordingSource } from '../recorder/types';
import type { Transcription } from '../transcription/types';

/** Where a stored recording's audio came from: a recorder source, or a file the user picked. */
export type StoredRecordingSource = RecordingSource | 'upload';

export type RecordingStatus = 'recording' | 'processing' | 'completed' | 'error';

/** One library item, newest first in every list. */
export interface Recording {
  /** Random UUID. */
  id: string;
  /** "Recording " and the local time of day when it was made. */
  name: string;
  /** Creation time as ISO 8601 in UTC with milliseconds, e.g. "2026-12-16T17:26:36.000Z". */
  date: string;
  /** Whole seconds. */
  duration: number;
  status: RecordingStatus;
  source: StoredRecordingSource;
  /** The transcript's language code. */
  language: string;
  /** The audio's path relative to the data folder ("recordings/<id>.webm"), when there is one. */
  audioUrl?: string;
  /** Why its transcription failed, for a recording kept with the status "error". */
  errorMessage?: string;
  /** Only in memory, on the record just made; never mirrored or read back. */
  transcription?: Transcription;
}
