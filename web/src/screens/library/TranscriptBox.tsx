import { Clock, FileText, User } from 'lucide-react';
import { memo } from 'react';
import { formatDateTime, formatTimestamp } from '../../format/time';
import { ItemIconTile } from '../../library/RecordingCard';
import type { Transcription } from '../../transcription/types';

const TITLE_LENGTH = 80;

/** The text up to its 80th UTF-16 unit, with "..." only when something was cut off. */
export function transcriptTitle(text: string): string {
  return text.length > TITLE_LENGTH ? `${text.slice(0, TITLE_LENGTH)}...` : text;
}

/** Distinct labels compared exactly; only 1 reads in the singular. */
export function speakerCountText(transcription: Transcription): string {
  const count = new Set(transcription.segments.map((segment) => segment.speaker)).size;
  return `${count} ${count === 1 ? 'speaker' : 'speakers'}`;
}

export interface TranscriptBoxProps {
  transcription: Transcription;
  open: boolean;
  onToggle: (id: string) => void;
}

/**
 * One stored transcript: a header button with its summary, and its segments while open. Each key
 * stroke in the search filters the whole list; boxes whose transcript and state are unchanged are
 * not drawn again.
 */
export const TranscriptBox = memo(function TranscriptBox({
  transcription,
  open,
  onToggle,
}: TranscriptBoxProps) {
  return (
    <div className="card overflow-hidden">
      <button
        type="button"
        aria-expanded={open}
        onClick={() => onToggle(transcription.id)}
        className="flex w-full items-center gap-4 p-4 text-left transition-colors hover:bg-surface-hover"
      >
        <ItemIconTile icon={FileText} />
        <div className="min-w-0 flex-1">
          <p className="truncate text-sm font-semibold text-text-primary">
            {transcriptTitle(transcription.text)}
          </p>
          <div className="mt-1 flex items-center gap-3 text-xs text-text-muted">
            <span className="flex items-center gap-1">
              <Clock className="size-3" />
              {formatTimestamp(transcription.duration)}
            </span>
            <span className="flex items-center gap-1">
              <User className="size-3" />
              {speakerCountText(transcription)}
            </span>
            <span>{transcription.segments.length} segments</span>
            <span>{formatDateTime(transcription.createdAt)}</span>
          </div>
        </div>
      </button>
      {open && (
        <div className="flex flex-col gap-3 border-t border-border-default px-4 pt-3 pb-4">
          {transcription.segments.map((segment) => (
            <div key={segment.id} className="flex gap-2">
              <span className="shrink-0 pt-0.5 font-mono text-xs text-text-muted">
                {formatTimestamp(segment.startTime)}
              </span>
              <div>
                <p className="text-xs font-semibold text-accent-primary">{segment.speaker}</p>
                <p className="mt-0.5 text-sm text-text-secondary">{segment.text}</p>
              </div>
            </div>
          ))}
        </div>
      )}
    </div>
  );
});
