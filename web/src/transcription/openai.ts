import {
  entryTarget,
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
  type RequestTarget,
} from './request';
import { segmentsFromStretches, type CutStretch } from './segments';
import type { Transcription } from './types';

/** Whisper's model; it alone answers verbose_json with segment times. */
export const OPENAI_MODEL = 'whisper-1';

/** Whisper reports the language by its English name; the transcript carries the ISO 639-1 code. */
const WHISPER_LANGUAGES: Record<string, string> = Object.fromEntries(
  (
    'af:afrikaans am:amharic ar:arabic as:assamese az:azerbaijani ba:bashkir be:belarusian ' +
    'bg:bulgarian bn:bengali bo:tibetan br:breton bs:bosnian ca:catalan cs:czech cy:welsh ' +
    'da:danish de:german el:greek en:english es:spanish et:estonian eu:basque fa:persian ' +
    'fi:finnish fo:faroese fr:french gl:galician gu:gujarati ha:hausa haw:hawaiian he:hebrew ' +
    'hi:hindi hr:croatian ht:haitian_creole hu:hungarian hy:armenian id:indonesian is:icelandic ' +
    'it:italian ja:japanese jw:javanese ka:georgian kk:kazakh km:khmer kn:kannada ko:korean ' +
    'la:latin lb:luxembourgish ln:lingala lo:lao lt:lithuanian lv:latvian mg:malagasy mi:maori ' +
    'mk:macedonian ml:malayalam mn:mongolian mr:marathi ms:malay mt:maltese my:myanmar ' +
    'ne:nepali nl:dutch nn:nynorsk no:norwegian oc:occitan pa:punjabi pl:polish ps:pashto ' +
    'pt:portuguese ro:romanian ru:russian sa:sanskrit sd:sindhi si:sinhala sk:slovak ' +
    'sl:slovenian sn:shona so:somali sq:albanian sr:serbian su:sundanese sv:swedish sw:swahili ' +
    'ta:tamil te:telugu tg:tajik th:thai tk:turkmen tl:tagalog tr:turkish tt:tatar uk:ukrainian ' +
    'ur:urdu uz:uzbek vi:vietnamese yi:yiddish yo:yoruba yue:cantonese zh:chinese'
  )
    .split(' ')
    .map((pair) => {
      const [code, name] = pair.split(':');
      return [name.replace('_', ' '), code];
    }),
);

/** A language name as Whisper gives it, or a code as compatible servers often do, as a code. */
export function whisperLanguageCode(language: unknown): string {
  if (typeof language !== 'string') return '';
  const lower = language.trim().toLowerCase();
  return WHISPER_LANGUAGES[lower] ?? lower;
}

/** Whisper tells the format by the file name, so the name follows the audio's media type. */
const EXTENSIONS: Record<string, string> = {
  'audio/webm': 'webm',
  'video/webm': 'webm',
  'audio/ogg': 'ogg',
  'audio/mpeg': 'mp3',
  'audio/mp3': 'mp3',
  'audio/wav': 'wav',
  'audio/wave': 'wav',
  'audio/x-wav': 'wav',
  'audio/vnd.wave': 'wav',
  'audio/mp4': 'm4a',
  'audio/m4a': 'm4a',
  'audio/x-m4a': 'm4a',
  'video/mp4': 'mp4',
  'audio/flac': 'flac',
  'audio/x-flac': 'flac',
};

export function audioFileName(audio: Blob): string {
  const type = audio.type.split(';')[0].trim().toLowerCase();
  return `recording.${EXTENSIONS[type] ?? 'webm'}`;
}

export interface OpenAIFormOptions {
  /** Ask for word and segment times (OpenAI itself; compatible servers may refuse the field). */
  granularities: boolean;
}

/** Posts the audio in OpenAI's multipart form; a bearer token only when there is a key. */
export async function transcribeOpenAICompatible(
  audio: Blob,
  apiKey: string,
  target: RequestTarget,
  options: OpenAIFormOptions,
): Promise<Transcription> {
  const url = parseEndpoint(target);
  const form = new FormData();
  form.append('file', audio, audioFileName(audio));
  form.append('model', OPENAI_MODEL);
  form.append('response_format', 'verbose_json');
  if (options.granularities) {
    form.append('timestamp_granularities[]', 'word');
    form.append('timestamp_granularities[]', 'segment');
  }
  const headers: Record<string, string> = {};
  if (apiKey !== '') headers.Authorization = `Bearer ${apiKey}`;
  const body = await sendRequest(target, url, { method: 'POST', headers, body: form });
  return toOpenAITranscription(parseReply(target.providerName, body), target.providerName);
}

/**
 * The transcript of a verbose_json reply. Whisper does not tell speakers apart, so every segment
 * is "Speaker 1", cut where the reply's segments are cut. A reply without segments (the plain JSON
 * form of some servers) gives one segment over the whole text.
 */
export function toOpenAITranscription(
  reply: Record<string, unknown>,
  providerName: string,
): Transcription {
  if (typeof reply.text !== 'string') throw unreadableReply(providerName, 'a reply without a text');
  const text = reply.text;
  const stretches: CutStretch[] = Array.isArray(reply.segments)
    ? readObjects(reply.segments, (segment, index) => ({
        speakerId: null,
        text: textOr(segment.text, ''),
        start: requiredTime(providerName, segment.start, `segments[${index}].start`),
        end: requiredTime(providerName, segment.end, `segments[${index}].end`),
      }))
    : [];
  const lastEnd = stretches.length > 0 ? stretches[stretches.length - 1].end : 0;
  const duration = numberOr(reply.duration, lastEnd);
  if (!Array.isArray(reply.segments))
    stretches.push({ speakerId: null, text, start: 0, end: duration });
  return newTranscription({
    text,
    segments: segmentsFromStretches(stretches),
    language: whisperLanguageCode(reply.language),
    duration,
  });
}

/** An entry of the type "openai": Whisper at the entry's endpoint. It has no speaker detection. */
export function transcribeOpenAI(
  audio: Blob,
  apiKey: string,
  _diarize: boolean,
  entry: ProviderEntry,
): Promise<Transcription> {
  return transcribeOpenAICompatible(audio, apiKey, entryTarget(entry, 'openai'), {
    granularities: true,
  });
}
