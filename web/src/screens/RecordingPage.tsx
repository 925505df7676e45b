import { useEffect, useState, type ReactNode } from 'react';
import { Link, useLocation } from 'react-router';
import { formatRelativeDate } from '../format/time';
import { isDesktopMode } from '../host/is-desktop-mode';
import { RecordingSummary, StatusBadge } from '../library/RecordingCard';
import { recordingIdOf } from '../library/recording-path';
import type { Recording } from '../library/types';
import { useRecordings } from '../library/useRecordings';
import { TranscriptView } from '../transcript/TranscriptView';
import type { Transcription } from '../transcription/types';
import { Card, CardContent } from '../ui/card';
import { ScreenFrame, StateCard } from './library/ScreenFrame';

export const LOAD_FAILED_LOG = 'Failed to load recording:';

export const NOT_FOUND_TEXT = 'This recording does not exist.';
export const LOAD_FAILED_TEXT = 'This recording could not be loaded.';
export const BROWSER_NO_TRANSCRIPT_TEXT =
  'Transcripts are kept only in the desktop app; this browser keeps the list of recordings.';
export const NO_TRANSCRIPT_TEXT = 'No transcript is stored for this recording.';
export const NO_REASON_TEXT = 'Transcription failed; the reason was not kept.';

interface Found {
  recording: Recording;
  transcription: Transcription | null;
}

/** What the database answered for one id: the recording, none, or a failure to read. */
type StoredRead = { id: string } & (
  { state: 'found'; found: Found } | { state: 'missing' } | { state: 'failed' }
);

async function readStored(id: string): Promise<Found | null> {
  const database = await import('../library/database');
  const recording = await database.getRecording(id);
  if (!recording) return null;
  return { recording, transcription: await database.getTranscription(id) };
}

/**
 * The database's answer for `id`, inside the host only; undefined while it is being read (also
 * for the moment after the id changed, before the new read has answered).
 */
function useStoredRecording(id: string): StoredRead | undefined {
  const [read, setRead] = useState<StoredRead>();
  useEffect(() => {
    if (!isDesktopMode()) return;
    let shown = true;
    readStored(id).then(
      (found) => {
        if (shown) setRead(found ? { id, state: 'found', found } : { id, state: 'missing' });
      },
      (error: unknown) => {
        console.error(LOAD_FAILED_LOG, error);
        if (shown) setRead({ id, state: 'failed' });
      },
    );
    return () => {
      shown = false;
    };
  }, [id]);
  return read?.id === id ? read : undefined;
}

/** A record of the list as found: its transcript only where the list holds it in memory. */
function fromList(recording: Recording | undefined): Found | null {
  return recording ? { recording, transcription: recording.transcription ?? null } : null;
}

function PlainLine({ children }: { children: ReactNode }) {
  return (
    <StateCard className="flex flex-col items-center gap-3">
      <p>{children}</p>
      <Link to="/recordings" className="font-medium text-accent-primary hover:underline">
        Back to Recordings
      </Link>
    </StateCard>
  );
}

/**
 * One recording, the place its card leads to: the card's summary and badge, then its transcript
 * with Copy and Export, or why it has none. Inside the host the recording and its transcript come
 * from the database; a plain browser has only the list, whose records carry no transcript except
 * the one made in this page load.
 */
export function RecordingPage() {
  // Read from the address itself: the router's parameter loses what tells "rec/1" from "rec%2F1".
  const id = recordingIdOf(useLocation().pathname) ?? '';
  const { recordings, loading } = useRecordings();
  const stored = useStoredRecording(id);
  const listed = recordings.find((recording) => recording.id === id);
  const desktop = isDesktopMode();

  let found: Found | null;
  if (desktop) {
    if (stored === undefined) return <Loading />;
    if (stored.state === 'failed') return <LineOnly line={LOAD_FAILED_TEXT} />;
    // A recording whose save failed is in the list alone, until the next load that succeeds.
    found = stored.state === 'found' ? stored.found : fromList(listed);
  } else {
    if (loading) return <Loading />;
    found = fromList(listed);
  }
  if (!found) return <LineOnly line={NOT_FOUND_TEXT} />;

  const { recording, transcription } = found;
  const failed = recording.status === 'error';
  return (
    <ScreenFrame>
      <div className="card flex flex-wrap items-center gap-x-4 gap-y-2 p-4">
        <RecordingSummary recording={recording} formatDate={formatRelativeDate} pageHeading />
        <div className="ml-auto flex shrink-0 items-center">
          <StatusBadge status={recording.status} />
        </div>
      </div>

      {failed && (
        // A provider's reason may quote a long address: it wraps anywhere rather than widen the page.
        <div className="rounded-md border border-red-200 bg-red-50 p-3 text-sm wrap-anywhere text-red-700">
          {recording.errorMessage || NO_REASON_TEXT}
        </div>
      )}

      {transcription ? (
        <Card>
          <CardContent>
            <TranscriptView transcription={transcription} />
          </CardContent>
        </Card>
      ) : (
        !failed && (
          <PlainLine>{desktop ? NO_TRANSCRIPT_TEXT : BROWSER_NO_TRANSCRIPT_TEXT}</PlainLine>
        )
      )}
    </ScreenFrame>
  );
}

function Loading() {
  return (
    <ScreenFrame>
      <StateCard>Loading recording...</StateCard>
    </ScreenFrame>
  );
}

function LineOnly({ line }: { line: string }) {
  return (
    <ScreenFrame>
      <PlainLine>{line}</PlainLine>
    </ScreenFrame>
  );
}
