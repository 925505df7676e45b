import type { TranscriptSegment } from './types';

/** One timed item of a reply's `words` list, in the ElevenLabs reply form. */
export interface TimedItem {
  text: string;
  /** "word" for a word; spacing, audio events and the like carry no text into a segment. */
  type: string;
  start: number;
  end: number;
  speaker_id?: string | null;
}

function isValidSpeakerId(id: string | null | undefined): id is string {
  return id !== undefined && id !== null && id !== '' && id !== 'null';
}

/**
 * Groups the items into one segment per run of a speaker. Only words add text, but every item can
 * change the speaker and move the segment's end; a speaker's run without words makes no segment.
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

  const segments: TranscriptSegment[] = [];
  let currentSpeaker = resolveSpeaker(items[0]);
  let words: string[] = [];
  let start = items[0].start;
  let end = items[0].end;
  const close = () => {
    if (words.length === 0) return;
    segments.push({
      id: crypto.randomUUID(),
      speaker: formatSpeakerLabel(currentSpeaker),
      text: words.join(' '),
      startTime: start,
      endTime: end,
    });
  };

  for (const item of items) {
    const speaker = resolveSpeaker(item);
    if (speaker !== currentSpeaker) {
      close();
      currentSpeaker = speaker;
      words = [];
      start = item.start;
    }
    if (item.type === 'word') words.push(item.text);
    end = item.end;
  }
  close();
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
