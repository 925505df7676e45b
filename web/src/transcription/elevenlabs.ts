import { buildSegments, type TimedItem } from './segments';
import { ELEVENLABS_DEFAULT_ENDPOINT, ELEVENLABS_MODEL_ID } from '../settings/providers';
import {
  newTranscription,
  parseEndpoint,
  parseReply,
  readObjects,
  requiredTime,
  sendRequest,
  textOr,
  unreadableReply,
  type RequestTarget,
} from './request';
import type { Transcription } from './types';

/** The service's public address: the catalogue's endpoint, where a request goes by default. */
export const ELEVENLABS_ENDPOINT = ELEVENLABS_DEFAULT_ENDPOINT;

const PROVIDER_NAME = 'ElevenLabs';

const DEFAULT_TARGET: RequestTarget = {
  providerName: PROVIDER_NAME,
  endpoint: ELEVENLABS_ENDPOINT,
};

/** The reply members the client reads; everything else is ignored. */
export interface ElevenLabsReply {
  text: string;
  language_code: string;
  words: TimedItem[];
}

/**
 * Sends the audio in one multipart request and converts the reply. The file travels as
 * "recording.webm" whatever its format, with its own media type. `target` is where it goes: the
 * public service unless an entry names another address (a proxy or a self-hosted gateway), which
 * gets the same request and must be an http or https address.
 */
export async function transcribeElevenLabs(
  audio: Blob,
  apiKey: string,
  languageCode?: string,
  modelId: string = ELEVENLABS_MODEL_ID,
  diarize = true,
  target: RequestTarget = DEFAULT_TARGET,
): Promise<Transcription> {
  const url = parseEndpoint(target);
  const form = new FormData();
  form.append('file', audio, 'recording.webm');
  form.append('model_id', modelId);
  if (languageCode) form.append('language_code', languageCode);
  if (diarize) form.append('diarize', 'true');
  form.append('timestamps_granularity', 'word');

  const body = await sendRequest(target, url, {
    method: 'POST',
    headers: { 'xi-api-key': apiKey },
    body: form,
  });
  return toTranscription(parseReply(PROVIDER_NAME, body));
}

/**
 * A time of an item: a number, or null where the service gives none. The reply schema publishes
 * `start` and `end` as "number or null" (both may also be left out); anything else is a broken reply.
 */
function optionalTime(value: unknown, member: string): number | null {
  if (value === undefined || value === null) return null;
  return requiredTime(PROVIDER_NAME, value, member);
}

/** The timed items of a `words` list; items that are not objects are passed over. */
function timedItems(words: readonly unknown[]): TimedItem[] {
  return readObjects(words, (word, index) => ({
    text: textOr(word.text, ''),
    type: textOr(word.type, ''),
    start: optionalTime(word.start, `words[${index}].start`),
    end: optionalTime(word.end, `words[${index}].end`),
    speaker_id: typeof word.speaker_id === 'string' ? word.speaker_id : null,
  }));
}

/** The end of the last item that has one, whatever its type; 0 when none has. */
function lastEnd(items: readonly TimedItem[]): number {
  for (let index = items.length - 1; index >= 0; index--) {
    const end = items[index].end;
    if (end !== null) return end;
  }
  return 0;
}

/** The transcript of a parsed reply; a reply without a `words` list makes none. */
export function toTranscription(reply: unknown): Transcription {
  const record = reply as Partial<Record<keyof ElevenLabsReply, unknown>> | null;
  if (!record || !Array.isArray(record.words)) {
    throw unreadableReply(PROVIDER_NAME, 'a reply without a words list');
  }
  const words = timedItems(record.words);
  return newTranscription({
    text: textOr(record.text, ''),
    segments: buildSegments(words),
    language: textOr(record.language_code, ''),
    duration: lastEnd(words),
  });
}
