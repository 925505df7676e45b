import type { TranscriptSegment } from './types';

/** One timed item of a reply's `words` list, in the ElevenLabs reply form. */
export interface TimedItem {
  text: string;
  /** "word" for a word; spacing, audio events and the like carry no text into a segment. */
  type: string;
  /** Seconds; null where the service gives no time for the item (ElevenLabs may leave it out). */
  start: number | null;
  end: number | null;
  speaker_id?: string | null;
}

function isValidSpeakerId(id: string | null | undefined): id is string {
  return id !== undefined && id !== null && id !== '' && id !== 'null';
}

/**
 * Groups the items into one segment per run of a speaker. Only words add text, but every item can
 * change the speaker and move the segment's end; a speaker's run without words makes no segment.
 *
 * Items may lack times. Spacing or an audio event without them changes nothing but the speaker.
 * A word without them keeps its place in the text, and its segment stretches to the nearest times
 * around it: back to the end of the last timed item before the segment when the word comes before
 * the segment's first start, on to the start of the next timed item when it comes after the
 * segment's last end. So a segment's times always hold all its words, and no time is made up.
 */
export function buildSegments(items: readonly TimedItem[]): TranscriptSegment[] {
  if (items.length === 0) return [];

  const anyValidId = items.some((item) => isValidSpeakerId(item.speaker_id));
  let lastValidId: string | undefined;
  const resolveSpeaker = (item: TimedItem): string => {
    if (!anyValidId) return 'speaker_0';
    if (isValidSpeakerId(item.speaker_id)) lastValidId = item.speaker_id;
    return lastValidId ?? 'unknown_0';
  };
  // The start of the first timed item at each place or after it.
  const nextStarts = new Array<number | null>(items.length + 1).fill(null);
  for (let index = items.length - 1; index >= 0; index--) {
    nextStarts[index] = items[index].start ?? nextStarts[index + 1];
  }

  const segments: TranscriptSegment[] = [];
  let currentSpeaker = resolveSpeaker(items[0]);
  let words: string[] = [];
  let start: number | null = null;
  let end: number | null = null;
  // The end of the last timed item before the running segment, and the latest end so far.
  let endBefore = 0;
  let lastEnd = 0;
  let untimedFirst = false;
  let untimedLast = false;
  const close = (at: number) => {
    if (words.length === 0) return;
    const from = untimedFirst || start === null ? endBefore : start;
    const to = untimedLast || end === null ? (nextStarts[at] ?? end ?? from) : end;
    segments.push({
      id: crypto.randomUUID(),
      speaker: formatSpeakerLabel(currentSpeaker),
      text: words.join(' '),
      startTime: from,
      endTime: Math.max(from, to),
    });
  };

  items.forEach((item, index) => {
    const speaker = resolveSpeaker(item);
    if (speaker !== currentSpeaker) {
      close(index);
      currentSpeaker = speaker;
      words = [];
      start = null;
      end = null;
      endBefore = lastEnd;
      untimedFirst = false;
      untimedLast = false;
    }
    if (item.type === 'word') {
      words.push(item.text);
      if (item.start === null && start === null) untimedFirst = true;
      if (item.end === null) untimedLast = true;
    }
    start ??= item.start;
    if (item.end !== null) {
      end = item.end;
      lastEnd = item.end;
      untimedLast = false;
    }
  });
  close(items.length);
  return segments;
}

/** "speaker_N", "unknown_N" and a bare number N become "Speaker N+1"; any other id stays as it is. */
export function formatSpeakerLabel(speakerId: string): string {
  const match = /^(?:speaker_|unknown_)?(\d+)$/.exec(speakerId);
  if (!match) return speakerId;
  return `Speaker ${(BigInt(match[1]) + 1n).toString()}`;
}

/** One stretch of a reply that the service has already cut (an utterance, a Whisper segment). */
export interface CutStretch {
  /** In the ElevenLabs id form ("speaker_0"), or null when the service names no speaker. */
  speakerId: string | null;
  text: string;
  start: number;
  end: number;
}

/** One segment per stretch that has text; a stretch without a speaker counts as Speaker 1. */
export function segmentsFromStretches(stretches: readonly CutStretch[]): TranscriptSegment[] {
  return stretches
    .map((stretch) => ({
      id: crypto.randomUUID(),
      speaker: formatSpeakerLabel(stretch.speakerId ?? 'speaker_0'),
      text: stretch.text.trim(),
      startTime: stretch.start,
      endTime: stretch.end,
    }))
    .filter((segment) => segment.text !== '');
}
