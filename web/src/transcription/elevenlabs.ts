import { buildSegments, type TimedItem } from './segments';
import { newTranscription, parseReply, sendRequest, textOr, unreadableReply } from './request';
import type { Transcription } from './types';

/** The client's own address; an entry's `endpoint` is not consulted. */
export const ELEVENLABS_ENDPOINT = 'https://api.elevenlabs.io/v1/speech-to-text';
export const DEFAULT_ELEVENLABS_MODEL_ID = 'scribe_v1';

const PROVIDER_NAME = 'ElevenLabs';

/** The reply members the client reads; everything else is ignored. */
export interface ElevenLabsReply {
  text: string;
  language_code: string;
  words: TimedItem[];
}

/**
 * Sends the audio in one multipart request and converts the reply. The file travels as
 * "recording.webm" whatever its format, with its own media type.
 */
export async function transcribeElevenLabs(
  audio: Blob,
  apiKey: string,
  languageCode?: string,
  modelId: string = DEFAULT_ELEVENLABS_MODEL_ID,
  diarize = true,
): Promise<Transcription> {
  const form = new FormData();
  form.append('file', audio, 'recording.webm');
  form.append('model_id', modelId);
  if (languageCode) form.append('language_code', languageCode);
  if (diarize) form.append('diarize', 'true');
  form.append('timestamps_granularity', 'word');

  const body = await sendRequest(
    { providerName: PROVIDER_NAME, endpoint: ELEVENLABS_ENDPOINT },
    ELEVENLABS_ENDPOINT,
    { method: 'POST', headers: { 'xi-api-key': apiKey }, body: form },
  );
  return toTranscription(parseReply(PROVIDER_NAME, body));
}

/** The transcript of a parsed reply; a reply without a `words` list makes none. */
export function toTranscription(reply: unknown): Transcription {
  const record = reply as Partial<ElevenLabsReply> | null;
  if (!record || !Array.isArray(record.words)) {
    throw unreadableReply(PROVIDER_NAME, 'a reply without a words list');
  }
  const words = record.words;
  return newTranscription({
    text: textOr(record.text, ''),
    segments: buildSegments(words),
    language: textOr(record.language_code, ''),
    duration: words.length > 0 ? words[words.length - 1].end : 0,
  });
}
