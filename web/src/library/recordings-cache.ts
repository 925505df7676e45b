import type { Recording } from './types';

/** The web-storage entry that mirrors the library's list (inside the host a fallback copy). */
export const RECORDINGS_CACHE_KEY = 'tolmi-recordings-cache';

const textOr = (value: unknown, fallback: string) => (typeof value === 'string' ? value : fallback);

/**
 * One mirrored entry as every screen may read it: the mirror is web storage that anything may
 * have written, so a member that is not of its type (a name or date that is no text, a duration
 * that is no number) reads as empty, and no search or format meets anything but its own type.
 * Entries without a text id are left out: nothing could name them.
 */
function normalisedEntry(value: unknown): Recording | null {
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return null;
  const entry = value as Record<string, unknown>;
  if (typeof entry.id !== 'string') return null;
  // A transcript is never mirrored; one found here is nothing the list may carry.
  const { audioUrl, errorMessage, transcription: _transcription, ...rest } = entry;
  return {
    ...rest,
    id: entry.id,
    name: textOr(entry.name, ''),
    date: textOr(entry.date, ''),
    duration:
      typeof entry.duration === 'number' && Number.isFinite(entry.duration) ? entry.duration : 0,
    status: textOr(entry.status, '') as Recording['status'],
    source: textOr(entry.source, '') as Recording['source'],
    language: textOr(entry.language, ''),
    ...(typeof audioUrl === 'string' ? { audioUrl } : {}),
    ...(typeof errorMessage === 'string' ? { errorMessage } : {}),
  };
}

/**
 * The mirrored list, newest first. A missing, empty or unreadable entry reads as an empty list, and
 * so does one that parses but is not a list; entries are normalised as `normalisedEntry` says.
 */
export function loadCachedRecordings(): Recording[] {
  try {
    const text = localStorage.getItem(RECORDINGS_CACHE_KEY);
    if (!text) return [];
    const parsed: unknown = JSON.parse(text);
    if (!Array.isArray(parsed)) return [];
    return parsed.map(normalisedEntry).filter((entry): entry is Recording => entry !== null);
  } catch {
    return [];
  }
}

/** Writes the list without transcripts; a failed write (storage full or unavailable) is ignored. */
export function saveCachedRecordings(recordings: Recording[]): void {
  try {
    const mirrored = recordings.map(({ transcription: _transcription, ...record }) => record);
    localStorage.setItem(RECORDINGS_CACHE_KEY, JSON.stringify(mirrored));
  } catch {
    // The mirror is a convenience copy; losing one write loses nothing the caller relies on.
  }
}
