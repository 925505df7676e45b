// The library's SQLite database inside the host: its schema and every statement the front end
// sends. Loaded on first use, and only inside the host.
import type { Database, SqlValue } from '../host/sql';
import type { TranscriptSegment, Transcription } from '../transcription/types';
import { isDesktopMode } from '../host/is-desktop-mode';
import type { Recording, RecordingStatus, StoredRecordingSource } from './types';

export const CONNECTION_STRING = 'sqlite:tolmi.db';

export const DATABASE_DESKTOP_ONLY_MESSAGE = 'The database is only available in desktop mode';

export const SCHEMA_SQL = `
CREATE TABLE IF NOT EXISTS recordings (
  id            TEXT PRIMARY KEY,
  name          TEXT NOT NULL,
  created_at    TEXT NOT NULL DEFAULT (datetime('now')),
  duration      INTEGER NOT NULL DEFAULT 0,
  status        TEXT NOT NULL DEFAULT 'recording',
  source        TEXT NOT NULL DEFAULT 'microphone',
  language      TEXT NOT NULL DEFAULT 'en',
  audio_path    TEXT,
  file_size     INTEGER DEFAULT 0,
  error_message TEXT
);

CREATE TABLE IF NOT EXISTS transcriptions (
  id            TEXT PRIMARY KEY,
  recording_id  TEXT NOT NULL UNIQUE REFERENCES recordings(id) ON DELETE CASCADE,
  full_text     TEXT NOT NULL,
  language      TEXT NOT NULL,
  duration      REAL NOT NULL DEFAULT 0,
  created_at    TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE TABLE IF NOT EXISTS segments (
  id                TEXT PRIMARY KEY,
  transcription_id  TEXT NOT NULL REFERENCES transcriptions(id) ON DELETE CASCADE,
  speaker           TEXT NOT NULL,
  text              TEXT NOT NULL,
  start_time        REAL NOT NULL,
  end_time          REAL NOT NULL,
  sort_order        INTEGER NOT NULL DEFAULT 0
);

CREATE INDEX IF NOT EXISTS idx_segments_transcription ON segments(transcription_id, sort_order);
CREATE INDEX IF NOT EXISTS idx_transcriptions_recording ON transcriptions(recording_id);
CREATE INDEX IF NOT EXISTS idx_recordings_created ON recordings(created_at DESC);
`;

export const STATEMENTS = {
  saveRecording:
    'INSERT OR REPLACE INTO recordings (id, name, duration, status, source, language, audio_path, file_size)\n' +
    '     VALUES ($1, $2, $3, $4, $5, $6, $7, $8)',
  // A recording kept without a transcript also stores why its transcription failed.
  saveFailedRecording:
    'INSERT OR REPLACE INTO recordings (id, name, duration, status, source, language, audio_path, file_size, error_message)\n' +
    '     VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9)',
  getRecordings: 'SELECT * FROM recordings ORDER BY created_at DESC',
  getRecording: 'SELECT * FROM recordings WHERE id = $1',
  deleteRecording: 'DELETE FROM recordings WHERE id = $1',
  saveTranscription:
    'INSERT OR REPLACE INTO transcriptions (id, recording_id, full_text, language, duration, created_at)\n' +
    '     VALUES ($1, $2, $3, $4, $5, $6)',
  saveSegment:
    'INSERT OR REPLACE INTO segments (id, transcription_id, speaker, text, start_time, end_time, sort_order)\n' +
    '       VALUES ($1, $2, $3, $4, $5, $6, $7)',
  getAllTranscriptions: 'SELECT * FROM transcriptions ORDER BY created_at DESC',
  getTranscription: 'SELECT * FROM transcriptions WHERE recording_id = $1',
  getSegments: 'SELECT * FROM segments WHERE transcription_id = $1 ORDER BY sort_order',
} as const;

/** What `saveRecording` writes: the row's own columns; `created_at` is left to the database. */
export interface RecordingRow {
  id: string;
  name: string;
  duration: number;
  status: RecordingStatus;
  source: StoredRecordingSource;
  language: string;
  audioPath?: string;
  fileSize?: number;
  /** Why the transcription failed, for a recording kept without a transcript. */
  errorMessage?: string;
}

// A database file may hold what another version or tool wrote: a name or date may be missing.
interface RecordingsTableRow {
  id: string;
  name: string | null;
  created_at: string | null;
  duration: number;
  status: RecordingStatus;
  source: StoredRecordingSource;
  language: string;
  audio_path: string | null;
  error_message?: string | null;
}

interface TranscriptionsTableRow {
  id: string;
  recording_id: string;
  full_text: string;
  language: string;
  duration: number;
  created_at: string;
}

interface SegmentsTableRow {
  id: string;
  speaker: string;
  text: string;
  start_time: number;
  end_time: number;
}

let database: Database | null = null;
// The schema run of the open that answered last; calls that find the handle while it still runs
// wait for it, so that no statement reaches a database file whose tables are not made yet.
let schemaRun: Promise<void> = Promise.resolve();

/** The schema as the statements it is sent in, one at a time. */
export const SCHEMA_STATEMENTS: readonly string[] = SCHEMA_SQL.split(';')
  .map((statement) => statement.trim())
  .filter((statement) => statement.length > 0);

async function runSchema(db: Database): Promise<void> {
  for (const statement of SCHEMA_STATEMENTS) {
    await db.execute(statement);
  }
}

/** The open handle; the first call of each page load opens the database and runs the schema. */
export async function getDatabase(): Promise<Database> {
  if (database) {
    // A failed schema run has already failed the call that opened the database.
    await schemaRun.catch(() => undefined);
    return database;
  }
  if (!isDesktopMode()) {
    throw new Error(DATABASE_DESKTOP_ONLY_MESSAGE);
  }
  const { Database } = await import('../host/sql');
  const db = await Database.load(CONNECTION_STRING);
  database = db;
  const run = runSchema(db);
  schemaRun = run;
  await run;
  return db;
}

/**
 * SQLite's own date-time text ("2026-12-16 17:26:36", UTC without a zone mark) as ISO 8601 in UTC
 * with milliseconds. A text that carries its own zone keeps it; one that does not parse stays as it is.
 */
export function createdAtToIso(createdAt: string): string {
  const text = createdAt.trim().replace(' ', 'T');
  const zoned = /(Z|[+-]\d\d:?\d\d)$/i.test(text) ? text : `${text}Z`;
  const time = new Date(zoned);
  return Number.isNaN(time.getTime()) ? createdAt : time.toISOString();
}

function toRecording(row: RecordingsTableRow): Recording {
  const recording: Recording = {
    id: row.id,
    // Read as empty where missing, as the mirror reads them; the screens show a placeholder.
    name: typeof row.name === 'string' ? row.name : '',
    date: typeof row.created_at === 'string' ? createdAtToIso(row.created_at) : '',
    duration: row.duration,
    status: row.status,
    source: row.source,
    language: row.language,
  };
  if (row.audio_path !== null && row.audio_path !== undefined) {
    recording.audioUrl = row.audio_path;
  }
  if (row.error_message !== null && row.error_message !== undefined) {
    recording.errorMessage = row.error_message;
  }
  return recording;
}

// The segment reads sent and not yet answered, by transcript: a load that needs one of them
// takes its answer instead of sending the read again behind it, so a visit that follows one left
// early waits for nothing of the old one's. A read is shared only while no write has begun or ended
// since it was sent, so that no load gets segments older than its own list of transcripts.
interface SentRead {
  writes: number;
  read: Promise<SegmentsTableRow[]>;
}
const segmentReads = new Map<string, SentRead>();
let writeMarks = 0;

async function writing(work: () => Promise<unknown>): Promise<void> {
  writeMarks++;
  try {
    await work();
  } finally {
    writeMarks++;
  }
}

function readSegments(db: Database, transcriptionId: string): Promise<SegmentsTableRow[]> {
  const sent = segmentReads.get(transcriptionId);
  if (sent !== undefined && sent.writes === writeMarks) return sent.read;
  const read = db.select<SegmentsTableRow>(STATEMENTS.getSegments, [transcriptionId]);
  const entry = { writes: writeMarks, read };
  segmentReads.set(transcriptionId, entry);
  const forget = () => {
    if (segmentReads.get(transcriptionId) === entry) segmentReads.delete(transcriptionId);
  };
  read.then(forget, forget);
  return read;
}

export async function saveRecording(recording: RecordingRow): Promise<void> {
  const db = await getDatabase();
  const values: SqlValue[] = [
    recording.id,
    recording.name,
    recording.duration,
    recording.status,
    recording.source,
    recording.language,
    recording.audioPath ?? null,
    recording.fileSize ?? 0,
  ];
  const errorMessage = recording.errorMessage;
  await writing(() =>
    errorMessage === undefined
      ? db.execute(STATEMENTS.saveRecording, values)
      : db.execute(STATEMENTS.saveFailedRecording, [...values, errorMessage]),
  );
}

export async function getRecordings(): Promise<Recording[]> {
  const db = await getDatabase();
  const rows = await db.select<RecordingsTableRow>(STATEMENTS.getRecordings, []);
  return rows.map(toRecording);
}

export async function getRecording(id: string): Promise<Recording | null> {
  const db = await getDatabase();
  const rows = await db.select<RecordingsTableRow>(STATEMENTS.getRecording, [id]);
  return rows.length > 0 ? toRecording(rows[0]) : null;
}

export async function deleteRecording(id: string): Promise<void> {
  const db = await getDatabase();
  await writing(() => db.execute(STATEMENTS.deleteRecording, [id]));
}

export async function saveTranscription(
  recordingId: string,
  transcription: Transcription,
): Promise<void> {
  const db = await getDatabase();
  await writing(async () => {
    await db.execute(STATEMENTS.saveTranscription, [
      transcription.id,
      recordingId,
      transcription.text,
      transcription.language,
      transcription.duration,
      transcription.createdAt,
    ]);
    for (const [index, segment] of transcription.segments.entries()) {
      await db.execute(STATEMENTS.saveSegment, [
        segment.id,
        transcription.id,
        segment.speaker,
        segment.text,
        segment.startTime,
        segment.endTime,
        index,
      ]);
    }
  });
}

function toSegment(row: SegmentsTableRow): TranscriptSegment {
  return {
    id: row.id,
    speaker: row.speaker,
    text: row.text,
    startTime: row.start_time,
    endTime: row.end_time,
  };
}

function toTranscription(row: TranscriptionsTableRow, segments: SegmentsTableRow[]): Transcription {
  return {
    id: row.id,
    recordingId: row.recording_id,
    text: row.full_text,
    segments: segments.map(toSegment),
    language: row.language,
    duration: row.duration,
    createdAt: row.created_at,
  };
}

/** The transcript of one recording with its segments in order, or null when it has none. */
export async function getTranscription(recordingId: string): Promise<Transcription | null> {
  const db = await getDatabase();
  const rows = await db.select<TranscriptionsTableRow>(STATEMENTS.getTranscription, [recordingId]);
  if (rows.length === 0) return null;
  return toTranscription(rows[0], await readSegments(db, rows[0].id));
}

// Segment reads in flight at once. The pool runs ten at a time and queues the rest, so this does
// not load the database harder; what it changes is the bridge: with many replies under way, the
// host's and the page's main threads take them in runs instead of going idle (and drawing) between
// one reply and the next request. That is faster than ten in flight, most of all on a busy
// machine; the page's main thread, which turns every reply into objects, stays the limit. The
// bound keeps a very large library from holding all its replies in the host's queue at once.
export const SEGMENT_READS_AT_ONCE = 1000;

/**
 * Every transcript with its segments, newest first. Once `signal` aborts, the reads not yet sent
 * are never sent and the call rejects with the signal's reason; reads already sent still answer
 * any other load waiting on them.
 */
export async function getAllTranscriptions(signal?: AbortSignal): Promise<Transcription[]> {
  signal?.throwIfAborted();
  const db = await getDatabase();
  signal?.throwIfAborted();
  const rows = await db.select<TranscriptionsTableRow>(STATEMENTS.getAllTranscriptions, []);
  // One select per transcript, as before, but side by side; each result lands at its row's
  // place, so the list keeps the newest-first order whichever read answers first.
  const transcriptions = new Array<Transcription>(rows.length);
  let next = 0;
  const readInTurn = async () => {
    while (next < rows.length && signal?.aborted !== true) {
      const index = next++;
      const row = rows[index];
      const segments = await readSegments(db, row.id).catch((error: unknown) => {
        next = rows.length; // the load has failed: the other lanes start no more reads
        throw error;
      });
      transcriptions[index] = toTranscription(row, segments);
    }
  };
  const lanes = Promise.all(Array.from({ length: SEGMENT_READS_AT_ONCE }, readInTurn));
  if (signal === undefined) {
    await lanes;
  } else {
    // A load given up does not wait for the answers of its reads in flight.
    let leave = () => {};
    const left = new Promise<never>((_, reject) => {
      leave = () => reject(signal.reason);
      signal.addEventListener('abort', leave, { once: true });
    });
    try {
      await Promise.race([lanes, left]);
    } finally {
      signal.removeEventListener('abort', leave);
    }
    signal.throwIfAborted();
  }
  return transcriptions;
}
