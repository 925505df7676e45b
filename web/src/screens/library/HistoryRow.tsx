import { CircleAlert, FileText, Trash2 } from 'lucide-react';
import { memo } from 'react';
import { formatDateTime } from '../../format/time';
import { RecordingSummary } from '../../library/RecordingCard';
import type { Recording } from '../../library/types';
import { Badge } from '../../ui/badge';
import { joinClassNames } from '../../ui/join-class-names';

/** The tooltip of a delete button while another recording's delete runs. */
export const WAITING_TITLE = 'Another recording is being deleted';

function HistoryBadge({ status }: { status: string }) {
  switch (status) {
    case 'completed':
      return (
        <Badge variant="success" className="gap-1">
          <FileText className="size-3" />
          Transcribed
        </Badge>
      );
    case 'recording':
      return <Badge variant="warning">Recording</Badge>;
    case 'processing':
      return <Badge variant="warning">Processing</Badge>;
    case 'error':
      return (
        <Badge variant="error" className="gap-1">
          <CircleAlert className="size-3" />
          Error
        </Badge>
      );
    default:
      return null;
  }
}

/** Whether a delete runs: none, this row's, or another row's (this row's button then waits). */
export type DeleteState = 'idle' | 'running' | 'waiting';

export interface HistoryRowProps {
  recording: Recording;
  onDelete: (recording: Recording) => unknown;
  deleteState?: DeleteState;
}

const SHOWN_FIELDS = ['id', 'name', 'date', 'duration', 'status', 'source', 'language'] as const;

/**
 * Every visit reloads the list, which hands over new records with the same contents; a row whose
 * shown fields are unchanged is not drawn again, which with thousands of rows halves a revisit.
 */
function sameRow(before: HistoryRowProps, after: HistoryRowProps): boolean {
  return (
    before.onDelete === after.onDelete &&
    before.deleteState === after.deleteState &&
    SHOWN_FIELDS.every((field) => before.recording[field] === after.recording[field])
  );
}

/** A recording card that is no link: the full date, a badge for every state, and delete. */
export const HistoryRow = memo(function HistoryRow({
  recording,
  onDelete,
  deleteState = 'idle',
}: HistoryRowProps) {
  const running = deleteState === 'running';
  return (
    <div className="card list-card group flex items-center gap-4 p-4 transition-shadow hover:shadow-md">
      <RecordingSummary recording={recording} formatDate={formatDateTime} />
      <div className="flex shrink-0 items-center gap-2">
        <HistoryBadge status={recording.status} />
        <button
          type="button"
          title={deleteState === 'waiting' ? WAITING_TITLE : 'Delete recording'}
          aria-label="Delete recording"
          aria-disabled={deleteState !== 'idle' || undefined}
          aria-busy={running || undefined}
          onClick={(event) => {
            // The second click of a double click would land on the next row, which slides under
            // the pointer once this one is gone. A key press clicks with a count of zero.
            if (event.detail <= 1) void onDelete(recording);
          }}
          className={joinClassNames(
            'rounded-md p-1.5 text-text-muted opacity-0 transition-all group-hover:opacity-100 hover:bg-red-50 hover:text-red-500 focus-visible:opacity-100',
            // The running delete stays in sight; the others are shown unavailable until it ends.
            running && 'opacity-100',
            deleteState === 'waiting' &&
              'cursor-not-allowed hover:bg-transparent hover:text-text-muted group-hover:opacity-40',
          )}
        >
          {running ? (
            <span className="block size-4 animate-spin rounded-full border-2 border-current border-t-transparent" />
          ) : (
            <Trash2 className="size-4" />
          )}
        </button>
      </div>
    </div>
  );
}, sameRow);
