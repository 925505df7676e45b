import { Clock } from 'lucide-react';
import { useCallback, useEffect, useRef, useState } from 'react';
import { Link } from 'react-router';
import { shownName } from '../library/RecordingCard';
import type { Recording } from '../library/types';
import { useRecordings } from '../library/useRecordings';
import { Button } from '../ui/button';
import { HistoryRow } from './library/HistoryRow';
import { EmptyTile, ScreenFrame, ScreenHeader, StateCard } from './library/ScreenFrame';
import { RECORDING_ROW_HEIGHT, recordingKey, WindowList } from './library/WindowList';

export function recordingsTotalText(count: number): string {
  return `${count} ${count === 1 ? 'recording' : 'recordings'} total`;
}

/** Every recording with its state and a delete button; the list is read again on every visit. */
export function HistoryPage() {
  const { recordings, loading, refresh, removeRecording } = useRecordings();

  useEffect(() => {
    void refresh();
  }, [refresh]);

  // One delete at a time: inside the host a delete takes several round trips and its row goes only
  // when the reloaded list lands, so a press meanwhile would delete the same row again or, as the
  // rows move up, the one that takes its place.
  // The running delete is shown, so that a press meanwhile that starts nothing is not a mystery.
  const deleting = useRef(false);
  // Kept whole: the reload that ends the delete drops the row before the delete has returned.
  const [beingDeleted, setBeingDeleted] = useState<Recording | null>(null);
  const deleteOne = useCallback(
    async (recording: Recording) => {
      if (deleting.current) return;
      deleting.current = true;
      setBeingDeleted(recording);
      try {
        await removeRecording(recording.id);
      } finally {
        deleting.current = false;
        setBeingDeleted(null);
      }
    },
    [removeRecording],
  );
  const deletingId = beingDeleted?.id ?? null;

  return (
    <ScreenFrame>
      <ScreenHeader
        title="History"
        line="View your complete recording and transcription history."
        action={
          <Button variant="secondary" size="sm" onClick={() => void refresh()}>
            Refresh
          </Button>
        }
      />

      {loading ? (
        <StateCard>
          <div
            role="status"
            aria-label="Loading"
            className="mx-auto mb-3 size-5 animate-spin rounded-full border-2 border-accent-primary border-t-transparent"
          />
          Loading recordings...
        </StateCard>
      ) : recordings.length === 0 ? (
        <StateCard className="flex flex-col gap-3">
          <EmptyTile className="bg-surface-hover">
            <Clock className="size-6 text-text-muted" />
          </EmptyTile>
          <p>No recordings yet. Start a recording from the home page.</p>
          <Link to="/">
            <Button variant="primary" size="sm" tabIndex={-1} className="mt-2">
              Go to Home
            </Button>
          </Link>
        </StateCard>
      ) : (
        <div className="flex flex-col gap-3">
          <div className="flex items-center justify-between gap-3 text-xs text-text-muted">
            <p>{recordingsTotalText(recordings.length)}</p>
            <p role="status" className="min-w-0 truncate">
              {beingDeleted && `Deleting ${shownName(beingDeleted.name)}...`}
            </p>
          </div>
          <WindowList
            items={recordings}
            estimateSize={RECORDING_ROW_HEIGHT}
            gap={12}
            getKey={recordingKey}
            renderItem={(recording) => (
              <HistoryRow
                recording={recording}
                onDelete={deleteOne}
                deleteState={
                  deletingId === null ? 'idle' : deletingId === recording.id ? 'running' : 'waiting'
                }
              />
            )}
            className="flex flex-col gap-3"
          />
        </div>
      )}
    </ScreenFrame>
  );
}
