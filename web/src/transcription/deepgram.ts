import { buildSegments, segmentsFromStretches } from './segments';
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
 * and pauses; speaker numbers only when diarization is asked for. The query members and their
 * spelling follow the published OpenAPI document of /v1/listen (deepgram-api-specs, synced from
 * developers.deepgram.com on 2026-07-22): `language` defaults to "en" and `detect_language` to
 * false, so language detection is asked for; `diarize` is deprecated there in favour of
 * `diarize_model`, whose "latest" is the current batch diarizer.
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
  url.searchParams.set('detect_language', 'true');
  if (diarize) url.searchParams.set('diarize_model', 'latest');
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
  const items = readObjects(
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
    // The language detection found (a BCP-47 tag); a reply without it was transcribed as English.
    language: textOr(channel.detected_language, 'en'),
    duration: numberOr(metadata.duration, lastEnd),
  });
}
