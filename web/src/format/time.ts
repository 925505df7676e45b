// The screens' shared texts for lengths and points in time. Every function here is pure apart from
// the machine's local time zone (both date functions) and the clock (formatRelativeDate).

const MINUTE_MS = 60_000;

/** Pads one field of a minutes:seconds clock to at least two characters. */
export function padClockField(value: number): string {
  return String(value).padStart(2, '0');
}

/**
 * A length as "{m}m {s}s", or from one hour on as "{h}h {m}m". The seconds keep their fraction
 * (72.5 reads 1m 12.5s): String() writes the shortest decimal that reads back as the same double.
 */
export function formatDuration(seconds: number): string {
  const minutes = Math.floor(seconds / 60);
  const rest = seconds % 60;
  if (minutes >= 60) {
    return `${Math.floor(minutes / 60)}h ${minutes % 60}m`;
  }
  return `${minutes}m ${rest}s`;
}

// Formatters are made once: making one for each call (as toLocale*String does) costs far more
// than the formatting itself, which lists of thousands of rows feel. They take the time zone of
// their first use.
let shortDate: Intl.DateTimeFormat | undefined;
let shortDateWithYear: Intl.DateTimeFormat | undefined;
let dateTime: Intl.DateTimeFormat | undefined;

// What toLocale*String gives for a date that is no date; a formatter would throw instead.
const INVALID_DATE = 'Invalid Date';

/** How long ago `date` was: "Just now", "{n}m ago", "{n}h ago", else a short "en-US" date. */
export function formatRelativeDate(date: string | Date): string {
  const then = new Date(date);
  const now = new Date();
  const minutes = Math.floor((now.getTime() - then.getTime()) / MINUTE_MS);
  if (minutes < 1) return 'Just now';
  if (minutes < 60) return `${minutes}m ago`;
  if (minutes < 1440) return `${Math.floor(minutes / 60)}h ago`;
  if (Number.isNaN(then.getTime())) return INVALID_DATE;
  if (then.getFullYear() === now.getFullYear()) {
    shortDate ??= new Intl.DateTimeFormat('en-US', { month: 'short', day: 'numeric' });
    return shortDate.format(then);
  }
  shortDateWithYear ??= new Intl.DateTimeFormat('en-US', {
    month: 'short',
    day: 'numeric',
    year: 'numeric',
  });
  return shortDateWithYear.format(then);
}

/** A position or length as a minutes:seconds clock with no hour field (3600 reads 60:00). */
export function formatTimestamp(seconds: number): string {
  return `${padClockField(Math.floor(seconds / 60))}:${padClockField(Math.floor(seconds % 60))}`;
}

/** Weekday, date and time of day in local time, as in "Mon, Dec 14, 5:26 PM". */
export function formatDateTime(date: string | Date): string {
  const then = new Date(date);
  if (Number.isNaN(then.getTime())) return INVALID_DATE;
  dateTime ??= new Intl.DateTimeFormat('en-US', {
    weekday: 'short',
    month: 'short',
    day: 'numeric',
    hour: 'numeric',
    minute: '2-digit',
  });
  // Newer ICU data puts a narrow no-break space before AM/PM; the screens show a plain one.
  return dateTime.format(then).replace(/\u202f/g, ' ');
}
