import type { Recording } from './types';

/** The web-storage entry that mirrors the library's list (inside the host a fallback copy). */
export const RECORDINGS_CACHE_KEY = 'tolmi-recordings-cache';

function isRecordLike(value: unknown): value is Recording {
  return typeof value === 'object' && value !== null && typeof (value as Recording).id === 'string';
}

/**
 * The mirrored list, newest first. A missing, empty or unreadable entry reads as an empty list, and
 * so does one that parses but is not a list; entries that are not records are left out.
 */
export function loadCachedRecordings(): Recording[] {
  try {
    const text = localStorage.getItem(RECORDINGS_CACHE_KEY);
    if (!text) return [];
    const parsed: unknown = JSON.parse(text);
    return Array.isArray(parsed) ? parsed.filter(isRecordLike) : [];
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
