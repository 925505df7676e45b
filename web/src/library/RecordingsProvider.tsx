import {
  createContext,
  useCallback,
  useEffect,
  useMemo,
  useRef,
  useState,
  type ReactNode,
} from 'react';
import type { Transcription } from '../transcription/types';
import { isDesktopMode } from '../host/is-desktop-mode';
import { loadCachedRecordings, saveCachedRecordings } from './recordings-cache';
import type { Recording, StoredRecordingSource } from './types';

export interface RecordingsContextValue {
  /** The library's list, newest first. */
  recordings: Recording[];
  /** True until the first load has ended, and never again. */
  loading: boolean;
  /** Stores a finished recording (audio, row, transcript, segments) and reloads; never rejects. */
  completeRecording: (
    id: string,
    audio: Blob,
    transcription: Transcription,
    duration: number,
    source: StoredRecordingSource,
  ) => Promise<void>;
  /**
   * Keeps a recording whose transcription failed (audio, row and mirror as for a finished one, with
   * status "error", no language, no transcript and the failure's message), so that the audio is
   * never lost; never rejects.
   */
  keepFailedRecording: (
    id: string,
    audio: Blob,
    duration: number,
    source: StoredRecordingSource,
    errorMessage: string,
  ) => Promise<void>;
  /** Deletes a recording with its audio and transcript, then reloads; never rejects. */
  removeRecording: (id: string) => Promise<void>;
  /** Loads the list anew; never rejects. */
  refresh: () => Promise<void>;
}

export const RecordingsContext = createContext<RecordingsContextValue | undefined>(undefined);

export const LOAD_FAILED_LOG = 'Failed to load recordings from database:';
export const SAVE_FAILED_LOG = 'Failed to save recording to database:';
export const DELETE_FAILED_LOG = 'Failed to delete recording:';

/** A new recording, named and dated now, its length in whole seconds. */
function newRecord(
  fields: Pick<Recording, 'id' | 'duration' | 'status' | 'source' | 'language'>,
): Recording {
  const now = new Date();
  return {
    id: fields.id,
    name: `Recording ${now.toLocaleTimeString()}`,
    date: now.toISOString(),
    duration: Math.trunc(fields.duration),
    status: fields.status,
    source: fields.source,
    language: fields.language,
  };
}

export function RecordingsProvider({ children }: { children: ReactNode }) {
  const [recordings, setRecordings] = useState<Recording[]>([]);
  const [loading, setLoading] = useState(true);
  // The list of this moment: changes made after an await apply to it, not to the list the
  // operation saw when it began, so two changes close together both survive.
  const current = useRef<Recording[]>([]);

  const replaceList = useCallback((next: Recording[]) => {
    current.current = next;
    setRecordings(next);
  }, []);

  const changeList = useCallback(
    (change: (list: Recording[]) => Recording[]) => {
      const next = change(current.current);
      replaceList(next);
      saveCachedRecordings(next);
    },
    [replaceList],
  );

  const refresh = useCallback(async () => {
    if (!isDesktopMode()) {
      replaceList(loadCachedRecordings());
      setLoading(false);
      return;
    }
    try {
      const { getRecordings } = await import('./database');
      const list = await getRecordings();
      replaceList(list);
      saveCachedRecordings(list);
    } catch (error) {
      console.error(LOAD_FAILED_LOG, error);
      replaceList(loadCachedRecordings());
    } finally {
      setLoading(false);
    }
  }, [replaceList]);

  /** Stores a new recording: audio, row and, when there is one, its transcript; then reloads. */
  const storeRecording = useCallback(
    async (record: Recording, audio: Blob, transcription: Transcription | null) => {
      const putFirst = () => changeList((list) => [record, ...list]);
      if (!isDesktopMode()) {
        putFirst();
        return;
      }
      try {
        const { saveAudioBlob } = await import('./audio-storage');
        const audioFile = await saveAudioBlob(record.id, audio);
        const database = await import('./database');
        await database.saveRecording({
          id: record.id,
          name: record.name,
          duration: record.duration,
          status: record.status,
          source: record.source,
          language: record.language,
          audioPath: audioFile.relativePath,
          fileSize: audioFile.fileSize,
          ...(record.errorMessage === undefined ? {} : { errorMessage: record.errorMessage }),
        });
        if (transcription) await database.saveTranscription(record.id, transcription);
        await refresh();
      } catch (error) {
        console.error(SAVE_FAILED_LOG, error);
        putFirst();
      }
    },
    [changeList, refresh],
  );

  const completeRecording = useCallback(
    (
      id: string,
      audio: Blob,
      transcription: Transcription,
      duration: number,
      source: StoredRecordingSource,
    ) =>
      storeRecording(
        {
          ...newRecord({
            id,
            duration,
            status: 'completed',
            source,
            language: transcription.language,
          }),
          transcription,
        },
        audio,
        transcription,
      ),
    [storeRecording],
  );

  const keepFailedRecording = useCallback(
    (
      id: string,
      audio: Blob,
      duration: number,
      source: StoredRecordingSource,
      errorMessage: string,
    ) =>
      storeRecording(
        {
          ...newRecord({ id, duration, status: 'error', source, language: '' }),
          errorMessage,
        },
        audio,
        null,
      ),
    [storeRecording],
  );

  const removeRecording = useCallback(
    async (id: string) => {
      const dropIt = () => changeList((list) => list.filter((recording) => recording.id !== id));
      if (!isDesktopMode()) {
        dropIt();
        return;
      }
      try {
        const database = await import('./database');
        const stored = await database.getRecording(id);
        if (stored?.audioUrl) {
          const { deleteAudioFile } = await import('./audio-storage');
          await deleteAudioFile(stored.audioUrl);
        }
        // The transcript and its segments follow by cascade.
        await database.deleteRecording(id);
        await refresh();
      } catch (error) {
        console.error(DELETE_FAILED_LOG, error);
        dropIt();
      }
    },
    [changeList, refresh],
  );

  // The first load starts right after mount; a mount that is undone before then (as in development's
  // double mount) starts none.
  useEffect(() => {
    let mounted = true;
    queueMicrotask(() => {
      if (mounted) void refresh();
    });
    return () => {
      mounted = false;
    };
  }, [refresh]);

  const value = useMemo(
    () => ({
      recordings,
      loading,
      completeRecording,
      keepFailedRecording,
      removeRecording,
      refresh,
    }),
    [recordings, loading, completeRecording, keepFailedRecording, removeRecording, refresh],
  );

  return <RecordingsContext.Provider value={value}>{children}</RecordingsContext.Provider>;
}
