import { Clock, EllipsisVertical, FileText, Mic, Upload, type LucideIcon } from 'lucide-react';
import { Link } from 'react-router';
import { formatDuration, formatRelativeDate } from '../format/time';
import { Badge } from '../ui/badge';
import { joinClassNames } from '../ui/join-class-names';
import { recordingPath } from './recording-path';
import type { Recording } from './types';

/** The status badge of a recording as its card shows it; none for "recording" or an unknown status. */
export function StatusBadge({ status }: { status: string }) {
  switch (status) {
    case 'completed':
      return (
        <Badge variant="success" className="gap-1">
          <FileText className="size-3" />
          Transcribed
        </Badge>
      );
    case 'processing':
      return <Badge variant="warning">Processing</Badge>;
    case 'error':
      return <Badge variant="error">Error</Badge>;
    default:
      return null;
  }
}

/** The 2.5rem tile that heads a library item, holding its icon. */
export function ItemIconTile({ icon: Icon }: { icon: LucideIcon }) {
  return (
    <div className="flex size-10 shrink-0 items-center justify-center rounded-lg bg-accent-muted">
      <Icon className="size-5 text-accent-primary" />
    </div>
  );
}

/** What a recording without a name shows in its place. */
export const NO_NAME_TEXT = 'Untitled recording';
/** What a recording whose date is missing or no date shows in its place. */
export const NO_DATE_TEXT = 'No date';

/** A recording's name as the screens show it: the placeholder where it has none. */
export function shownName(name: string): string {
  return name.trim() === '' ? NO_NAME_TEXT : name;
}

const isDate = (text: string) => text !== '' && !Number.isNaN(new Date(text).getTime());

/**
 * A recording's icon by source, its name and the meta line (length, date as `formatDate` writes
 * it, language): what the card shares with History's rows, which show a full date where the card
 * shows a relative one, and with the recording's own page, where the name is the page's heading
 * and wraps instead of being cut off. A missing name or date shows a plain placeholder.
 * In a narrow place (Home's side list) the name keeps at least 4rem, room for a few characters
 * and its ellipsis, and the meta line breaks between its items, never inside one.
 */
export function RecordingSummary({
  recording,
  formatDate,
  pageHeading = false,
}: {
  recording: Recording;
  formatDate: (date: string) => string;
  pageHeading?: boolean;
}) {
  const Heading = pageHeading ? 'h1' : 'h3';
  return (
    <>
      <ItemIconTile icon={recording.source === 'upload' ? Upload : Mic} />
      <div className="min-w-16 flex-1">
        <Heading
          className={joinClassNames(
            'text-sm font-semibold text-text-primary transition-colors group-hover:text-accent-primary',
            pageHeading ? 'wrap-anywhere' : 'truncate',
          )}
        >
          {shownName(recording.name)}
        </Heading>
        <div className="mt-1 flex flex-wrap items-center gap-x-3 text-xs whitespace-nowrap text-text-muted">
          <span className="flex items-center gap-1">
            <Clock className="size-3 shrink-0" />
            {formatDuration(recording.duration)}
          </span>
          <span>{isDate(recording.date) ? formatDate(recording.date) : NO_DATE_TEXT}</span>
          <span className="uppercase">{recording.language}</span>
        </div>
      </div>
    </>
  );
}

/**
 * One recording as a one-line summary that links to its own page. Where the line is too narrow
 * for the name's 4rem beside the badge and the menu button, those two move to a line of their
 * own at the right.
 */
export function RecordingCard({ recording }: { recording: Recording }) {
  return (
    <Link
      to={recordingPath(recording.id)}
      className="card list-card group flex flex-wrap items-center gap-x-4 gap-y-2 p-4 transition-shadow hover:shadow-md"
    >
      <RecordingSummary recording={recording} formatDate={formatRelativeDate} />
      <div className="ml-auto flex shrink-0 items-center gap-2">
        <StatusBadge status={recording.status} />
        {/* No action of its own: a click reaches the card's link like any other click on it. */}
        <button
          type="button"
          tabIndex={-1}
          aria-label="More options"
          className="rounded-md p-1.5 text-text-muted opacity-0 transition-opacity group-hover:opacity-100 group-focus-visible:opacity-100 hover:bg-surface-hover"
        >
          <EllipsisVertical className="size-4" />
        </button>
      </div>
    </Link>
  );
}
