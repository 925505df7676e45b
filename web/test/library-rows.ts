// One stored recording with its transcript, as the host's database answers them and as the front
// end reads them: the rows and records the library's and the recording screen's tests share.
import { STATEMENTS } from '../src/library/database';
import type { Recording } from '../src/library/types';
import type { Transcription } from '../src/transcription/types';
import type { HostHandler } from './fake-host';

type Row = Record<string, unknown>;

/** A row of `recordings` as the host answers it; `fields` replace its columns. */
export function recordingRow(fields: Row = {}): Row {
  return {
    id: 'r1',
    name: 'Recording 12:26:36 PM',
    created_at: '2026-12-16 17:26:36',
    duration: 72,
    status: 'completed',
    source: 'upload',
    language: 'en',
    audio_path: 'recordings/r1.webm',
    file_size: 5,
    error_message: null,
    ...fields,
  };
}

/** The record the library makes of `recordingRow()`: the date in UTC, the path as `audioUrl`. */
export const STORED_RECORDING: Recording = {
  id: 'r1',
  name: 'Recording 12:26:36 PM',
  date: '2026-12-16T17:26:36.000Z',
  duration: 72,
  status: 'completed',
  source: 'upload',
  language: 'en',
  audioUrl: 'recordings/r1.webm',
};

/** The transcript of r1: two speakers, the second starting past the first minute. */
export const TRANSCRIPT: Transcription = {
  id: 't1',
  recordingId: 'r1',
  text: 'Hello there. Hi Anna.',
  segments: [
    { id: 's1', speaker: 'Speaker 1', text: 'Hello there.', startTime: 0, endTime: 1.2 },
    { id: 's2', speaker: 'Speaker 2', text: 'Hi Anna.', startTime: 65.9, endTime: 72.54 },
  ],
  language: 'en',
  duration: 72.54,
  createdAt: '2026-12-16T17:26:40.000Z',
};

/** A transcript's row of `transcriptions` and its rows of `segments`, in their stored order. */
export function transcriptRows(transcription: Transcription = TRANSCRIPT): {
  transcription: Row;
  segments: Row[];
} {
  return {
    transcription: {
      id: transcription.id,
      recording_id: transcription.recordingId,
      full_text: transcription.text,
      language: transcription.language,
      duration: transcription.duration,
      created_at: transcription.createdAt,
    },
    segments: transcription.segments.map((segment, index) => ({
      id: segment.id,
      transcription_id: transcription.id,
      speaker: segment.speaker,
      text: segment.text,
      start_time: segment.startTime,
      end_time: segment.endTime,
      sort_order: index,
    })),
  };
}

/**
 * Answers the library's selects from a database that holds `recordings` (rows, in the list's
 * order) and `transcripts`; a select it does not know answers nothing.
 */
export function selectFrom(recordings: Row[], transcripts: Transcription[] = []): HostHandler {
  const stored = transcripts.map((transcription) => transcriptRows(transcription));
  return ({ args }) => {
    const value = (args?.values as unknown[] | undefined)?.[0];
    switch (args?.query) {
      case STATEMENTS.getRecordings:
        return recordings;
      case STATEMENTS.getRecording:
        return recordings.filter((row) => row.id === value);
      case STATEMENTS.getAllTranscriptions:
        return stored.map((rows) => rows.transcription);
      case STATEMENTS.getTranscription:
        return stored
          .filter((rows) => rows.transcription.recording_id === value)
          .map((rows) => rows.transcription);
      case STATEMENTS.getSegments:
        return stored.find((rows) => rows.transcription.id === value)?.segments ?? [];
      default:
        return [];
    }
  };
}
