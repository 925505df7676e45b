import { buildSegments, segmentsFromStretches, type TimedItem } from './segments';
import {
  entryTarget,
  isRecord,
  newTranscription,
  numberOr,
  parseEndpoint,
  parseReply,
  readObjects,
  requiredTime,
  sendRequest,
  textOr,
  unreadableReply,
  type ProviderEntry,
} from './request';
import type { Transcription } from './types';

const PROVIDER_NAME = 'Deepgram';

/** Deepgram's speaker numbers count from 0, as ElevenLabs' ids do. */
function speakerId(speaker: unknown): string | null {
  return typeof speaker === 'number' ? `speaker_${speaker}` : null;
}

/**
 * Sends the raw audio with its media type. Utterances come back already cut at speaker changes
 * and pauses; speaker numbers only when `diarize` is asked for.
 */
export async function transcribeDeepgram(
  audio: Blob,
  apiKey: string,
  diarize: boolean,
  entry: ProviderEntry,
): Promise<Transcription> {
  const target = entryTarget(entry, 'deepgram');
  const url = parseEndpoint(target);
  url.searchParams.set('model', 'nova-3');
  url.searchParams.set('smart_format', 'true');
  url.searchParams.set('utterances', 'true');
  if (diarize) url.searchParams.set('diarize', 'true');
  const body = await sendRequest(target, url, {
    method: 'POST',
    headers: {
      Authorization: `Token ${apiKey}`,
      'Content-Type': audio.type || 'application/octet-stream',
    },
    body: audio,
  });
  return toDeepgramTranscription(parseReply(PROVIDER_NAME, body));
}

/** The transcript of a reply: segments from its utterances, else its words grouped by speaker. */
export function toDeepgramTranscription(reply: Record<string, unknown>): Transcription {
  const results = isRecord(reply.results) ? reply.results : null;
  const channel = results && Array.isArray(results.channels) ? results.channels[0] : undefined;
  const alternative =
    isRecord(channel) && Array.isArray(channel.alternatives) ? channel.alternatives[0] : undefined;
  if (!results || !isRecord(channel) || !isRecord(alternative)) {
    throw unreadableReply(PROVIDER_NAME, 'a reply without results');
  }
  const time = (value: unknown, member: string) => requiredTime(PROVIDER_NAME, value, member);
  const wordsAt = 'results.channels[0].alternatives[0].words';
  const items: TimedItem[] = readObjects(
    Array.isArray(alternative.words) ? alternative.words : [],
    (word, index) => ({
      text: textOr(word.punctuated_word, textOr(word.word, '')),
      type: 'word',
      start: time(word.start, `${wordsAt}[${index}].start`),
      end: time(word.end, `${wordsAt}[${index}].end`),
      speaker_id: speakerId(word.speaker),
    }),
  );

  const stretches = readObjects(
    Array.isArray(results.utterances) ? results.utterances : [],
    (utterance, index) => ({
      speakerId: speakerId(utterance.speaker),
      text: textOr(utterance.transcript, ''),
      start: time(utterance.start, `results.utterances[${index}].start`),
      end: time(utterance.end, `results.utterances[${index}].end`),
    }),
  );
  const segments = stretches.length > 0 ? segmentsFromStretches(stretches) : buildSegments(items);

  const metadata = isRecord(reply.metadata) ? reply.metadata : {};
  const lastEnd = items.length > 0 ? items[items.length - 1].end : 0;
  return newTranscription({
    text: textOr(alternative.transcript, ''),
    segments,
    // Without a language parameter Deepgram transcribes English, and says so only when detecting.
    language: textOr(channel.detected_language, 'en'),
    duration: numberOr(metadata.duration, lastEnd),
  });
}
