import { CircleAlert, FileText, Trash2 } from 'lucide-react';
import { memo } from 'react';
import { formatDateTime } from '../../format/time';
import { RecordingSummary } from '../../library/RecordingCard';
import type { Recording } from '../../library/types';
import { Badge } from '../../ui/badge';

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

export interface HistoryRowProps {
  recording: Recording;
  onDelete: (id: string) => unknown;
}

const SHOWN_FIELDS = ['id', 'name', 'date', 'duration', 'status', 'source', 'language'] as const;

/**
 * Every visit reloads the list, which hands over new records with the same contents; a row whose
 * shown fields are unchanged is not drawn again, which with thousands of rows halves a revisit.
 */
function sameRow(before: HistoryRowProps, after: HistoryRowProps): boolean {
  return (
    before.onDelete === after.onDelete &&
    SHOWN_FIELDS.every((field) => before.recording[field] === after.recording[field])
  );
}

/** A recording card that is no link: the full date, a badge for every state, and delete. */
export const HistoryRow = memo(function HistoryRow({ recording, onDelete }: HistoryRowProps) {
  return (
    <div className="card list-card group flex items-center gap-4 p-4 transition-shadow hover:shadow-md">
      <RecordingSummary recording={recording} when={formatDateTime(recording.date)} />
      <div className="flex shrink-0 items-center gap-2">
        <HistoryBadge status={recording.status} />
        <button
          type="button"
          title="Delete recording"
          aria-label="Delete recording"
          onClick={(event) => {
            // The second click of a double click would land on the next row, which slides under
            // the pointer once this one is gone. A key press clicks with a count of zero.
            if (event.detail <= 1) void onDelete(recording.id);
          }}
          className="rounded-md p-1.5 text-text-muted opacity-0 transition-all group-hover:opacity-100 hover:bg-red-50 hover:text-red-500 focus-visible:opacity-100"
        >
          <Trash2 className="size-4" />
        </button>
      </div>
    </div>
  );
}, sameRow);
