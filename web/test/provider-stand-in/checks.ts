/**
 * What each provider's published API accepts, as the stand-in checks it. A check answers with the
 * reasons a request is refused (empty when the service would take it); the stand-in turns them
 * into the provider's own error reply. Only what the documents fix is refused: fields may come in
 * any order, optional members may be left out, and members the service ignores are ignored.
 */
import type { FormPart } from './multipart';

/** The form's fields by name; a name sent twice keeps every value. */
export function fieldsByName(parts: readonly FormPart[]): Map<string, FormPart[]> {
  const fields = new Map<string, FormPart[]>();
  for (const part of parts) fields.set(part.name, [...(fields.get(part.name) ?? []), part]);
  return fields;
}

// The texts a form-data boolean may take (the ElevenLabs API parses its form with pydantic).
const FORM_BOOLEANS = new Map([
  ...['true', '1', 'yes', 'on', 't', 'y'].map((text) => [text, true] as const),
  ...['false', '0', 'no', 'off', 'f', 'n'].map((text) => [text, false] as const),
]);

export function formBoolean(value: string): boolean | null {
  return FORM_BOOLEANS.get(value.trim().toLowerCase()) ?? null;
}

// --- ElevenLabs ------------------------------------------------------------------------------

/**
 * `model_id` of POST /v1/speech-to-text. The API reference (SDK regenerated 2026-06-30) lists
 * scribe_v2 and scribe_v1; the changelog of 2026-06-08 removes scribe_v1 on 2026-07-09.
 */
export const ELEVENLABS_MODELS = ['scribe_v2'];
const ELEVENLABS_GRANULARITIES = ['none', 'word', 'character'];
const ELEVENLABS_BOOLEANS = [
  'diarize',
  'tag_audio_events',
  'webhook',
  'use_multi_channel',
  'no_verbatim',
  'detect_speaker_roles',
];

/** One entry of an HTTPValidationError's `detail` list (the reply of status 422). */
export interface ValidationError {
  loc: (string | number)[];
  msg: string;
  type: string;
  input?: unknown;
}

export function checkElevenLabsForm(parts: readonly FormPart[]): ValidationError[] {
  const fields = fieldsByName(parts);
  const errors: ValidationError[] = [];
  const value = (name: string) => fields.get(name)?.[0];

  const model = value('model_id');
  if (!model) {
    errors.push({ loc: ['body', 'model_id'], msg: 'Field required', type: 'missing' });
  } else if (!ELEVENLABS_MODELS.includes(model.value)) {
    const expected = ELEVENLABS_MODELS.map((id) => `'${id}'`).join(' or ');
    errors.push({
      loc: ['body', 'model_id'],
      msg: `Input should be ${expected}`,
      type: 'enum',
      input: model.value,
    });
  }
  const sources = ['file', 'cloud_storage_url', 'source_url'].filter((name) => fields.has(name));
  if (sources.length !== 1) {
    errors.push({
      loc: ['body'],
      msg: 'Exactly one of the file, cloud_storage_url or source_url parameters must be provided',
      type: 'value_error',
    });
  }
  const file = value('file');
  if (file && file.filename === undefined) {
    errors.push({ loc: ['body', 'file'], msg: 'Expected UploadFile', type: 'value_error' });
  } else if (file && file.data.length === 0) {
    errors.push({ loc: ['body', 'file'], msg: 'The file is empty', type: 'value_error' });
  }
  for (const name of ELEVENLABS_BOOLEANS) {
    const field = value(name);
    if (field && formBoolean(field.value) === null) {
      errors.push({
        loc: ['body', name],
        msg: 'Input should be a valid boolean, unable to interpret input',
        type: 'bool_parsing',
        input: field.value,
      });
    }
  }
  const granularity = value('timestamps_granularity');
  if (granularity && !ELEVENLABS_GRANULARITIES.includes(granularity.value)) {
    errors.push({
      loc: ['body', 'timestamps_granularity'],
      msg: "Input should be 'none', 'word' or 'character'",
      type: 'enum',
      input: granularity.value,
    });
  }
  const speakers = value('num_speakers');
  if (speakers && !/^([1-9]|[12]\d|3[0-2])$/.test(speakers.value.trim())) {
    errors.push({
      loc: ['body', 'num_speakers'],
      msg: 'Input should be a whole number from 1 to 32',
      type: 'int_parsing',
      input: speakers.value,
    });
  }
  return errors;
}

// --- OpenAI and compatible servers -----------------------------------------------------------

/** `file` of POST /v1/audio/transcriptions (OpenAPI 2.3.0): the formats, by file name. */
export const OPENAI_FILE_TYPES = [
  'flac',
  'mp3',
  'mp4',
  'mpeg',
  'mpga',
  'm4a',
  'ogg',
  'oga',
  'wav',
  'webm',
];
/** `model` (OpenAPI 2.3.0). */
export const OPENAI_MODELS = [
  'whisper-1',
  'gpt-transcribe',
  'gpt-4o-transcribe',
  'gpt-4o-mini-transcribe',
  'gpt-4o-mini-transcribe-2025-12-15',
  'gpt-4o-transcribe-diarize',
];
/** `AudioResponseFormat` (OpenAPI 2.3.0). */
const OPENAI_RESPONSE_FORMATS = ['json', 'text', 'srt', 'verbose_json', 'vtt', 'diarized_json'];
/** "the maximum request size is 25 MiB" (OpenAI Help Center, Audio API FAQ). */
export const OPENAI_MAX_REQUEST_BYTES = 25 * 1024 * 1024;

/** What an OpenAI-compatible form asks for, once it passed. */
export interface OpenAIForm {
  responseFormat: string;
  granularities: string[];
}

/** The reasons to refuse the form, each with the member it concerns (OpenAI's `param`). */
export function checkOpenAIForm(
  parts: readonly FormPart[],
  strictModels: boolean,
): { problems: { param: string | null; message: string }[]; form: OpenAIForm } {
  const fields = fieldsByName(parts);
  const problems: { param: string | null; message: string }[] = [];
  const file = fields.get('file')?.[0];
  if (!file || file.filename === undefined) {
    problems.push({ param: 'file', message: "you must provide a 'file' part" });
  } else {
    const extension = file.filename.split('.').pop()?.toLowerCase() ?? '';
    if (!OPENAI_FILE_TYPES.includes(extension)) {
      problems.push({
        param: 'file',
        message: `Invalid file format. Supported formats: ${JSON.stringify(OPENAI_FILE_TYPES)}`,
      });
    }
  }
  const model = fields.get('model')?.[0]?.value;
  if (!model) problems.push({ param: 'model', message: "you must provide a 'model' parameter" });
  else if (strictModels && !OPENAI_MODELS.includes(model)) {
    problems.push({
      param: 'model',
      message: `The model \`${model}\` does not exist or you do not have access to it.`,
    });
  }
  const responseFormat = fields.get('response_format')?.[0]?.value ?? 'json';
  if (!OPENAI_RESPONSE_FORMATS.includes(responseFormat)) {
    problems.push({
      param: 'response_format',
      message: `'${responseFormat}' is not one of ${JSON.stringify(OPENAI_RESPONSE_FORMATS)}`,
    });
  }
  const granularities = (fields.get('timestamp_granularities[]') ?? []).map((part) => part.value);
  for (const granularity of granularities) {
    if (granularity !== 'word' && granularity !== 'segment') {
      problems.push({
        param: 'timestamp_granularities',
        message: `'${granularity}' is not one of ['word', 'segment']`,
      });
    }
  }
  if (granularities.length > 0 && responseFormat !== 'verbose_json') {
    problems.push({
      param: 'timestamp_granularities',
      message: 'timestamp_granularities requires response_format verbose_json',
    });
  }
  return { problems, form: { responseFormat, granularities } };
}

// --- Deepgram --------------------------------------------------------------------------------

/** Boolean query members of POST /v1/listen (OpenAPI, deepgram-api-specs, 2026-07-22). */
const DEEPGRAM_BOOLEANS = [
  'sentiment',
  'topics',
  'intents',
  'detect_entities',
  'diarize',
  'dictation',
  'filler_words',
  'measurements',
  'multichannel',
  'numerals',
  'paragraphs',
  'profanity_filter',
  'punctuate',
  'smart_format',
  'utterances',
  'mip_opt_out',
];
/** `V1ListenPostParametersModel0`: the public models. */
export const DEEPGRAM_MODELS = [
  'nova-3',
  'nova-3-general',
  'nova-3-medical',
  'nova-2',
  'nova-2-general',
  'nova-2-meeting',
  'nova-2-finance',
  'nova-2-conversationalai',
  'nova-2-voicemail',
  'nova-2-video',
  'nova-2-medical',
  'nova-2-drivethru',
  'nova-2-automotive',
  'nova',
  'nova-general',
  'nova-phonecall',
  'nova-medical',
  'enhanced',
  'enhanced-general',
  'enhanced-meeting',
  'enhanced-phonecall',
  'enhanced-finance',
  'base',
  'meeting',
  'phonecall',
  'finance',
  'conversationalai',
  'voicemail',
  'video',
];
const DEEPGRAM_DIARIZE_MODELS = ['latest', 'v1', 'v2'];

/** What a Deepgram query asks for, once it passed. */
export interface DeepgramQuery {
  diarize: boolean;
  detectLanguage: boolean;
}

export function checkDeepgramQuery(query: readonly [string, string][]): {
  problems: string[];
  asked: DeepgramQuery;
} {
  const problems: string[] = [];
  const asked: DeepgramQuery = { diarize: false, detectLanguage: false };
  for (const [name, value] of query) {
    if (DEEPGRAM_BOOLEANS.includes(name)) {
      if (value !== 'true' && value !== 'false') {
        problems.push(`${name}: invalid value "${value}", expected true or false`);
      } else if (name === 'diarize' && value === 'true') asked.diarize = true;
    } else if (name === 'diarize_model') {
      if (DEEPGRAM_DIARIZE_MODELS.includes(value)) asked.diarize = true;
      else problems.push(`diarize_model: unknown variant "${value}", expected latest, v1 or v2`);
    } else if (name === 'detect_language') {
      // true or false, or (repeated) the languages to choose from.
      if (value === 'true' || /^[a-z]{2,3}(-[A-Za-z0-9]+)*$/.test(value)) {
        asked.detectLanguage = true;
      } else if (value !== 'false') {
        problems.push(`detect_language: invalid value "${value}"`);
      }
    } else if (name === 'model' && !DEEPGRAM_MODELS.includes(value)) {
      problems.push(`No such model/language/tier combination found: model "${value}"`);
    } else if (name === 'utt_split' && !Number.isFinite(Number(value))) {
      problems.push(`utt_split: invalid value "${value}", expected a number`);
    }
  }
  return { problems, asked };
}

// --- AssemblyAI ------------------------------------------------------------------------------

/**
 * The models `speech_models` may name: those of the "Model selection" page (universal-3-pro,
 * universal-2) and the later ones its successors publish (universal-3-5-pro, and
 * assemblyai-stt-3-7 of the migration guide that makes it the default on 2026-12-08).
 */
export const ASSEMBLYAI_MODELS = [
  'universal-3-pro',
  'universal-2',
  'universal-3-5-pro',
  'assemblyai-stt-3-7',
];

/** `TranscriptParams` of POST /v2/transcript (OpenAPI spec 1.3.4): no other member is allowed. */
const ASSEMBLYAI_MEMBERS = [
  'audio_url',
  'audio_end_at',
  'audio_start_from',
  'auto_chapters',
  'auto_highlights',
  'content_safety',
  'content_safety_confidence',
  'custom_spelling',
  'custom_topics',
  'disfluencies',
  'entity_detection',
  'filter_profanity',
  'format_text',
  'iab_categories',
  'keyterms_prompt',
  'language_code',
  'language_codes',
  'language_confidence_threshold',
  'language_detection',
  'language_detection_options',
  'multichannel',
  'prompt',
  'punctuate',
  'redact_pii',
  'redact_pii_audio',
  'redact_pii_audio_options',
  'redact_pii_audio_quality',
  'redact_pii_policies',
  'redact_pii_sub',
  'remove_audio_tags',
  'sentiment_analysis',
  'speaker_labels',
  'speaker_options',
  'speakers_expected',
  'speech_model',
  'speech_models',
  'speech_threshold',
  'speech_understanding',
  'summarization',
  'summary_model',
  'summary_type',
  'temperature',
  'topics',
  'webhook_auth_header_name',
  'webhook_auth_header_value',
  'webhook_url',
];
const ASSEMBLYAI_BOOLEANS = [
  'auto_chapters',
  'auto_highlights',
  'content_safety',
  'custom_topics',
  'disfluencies',
  'entity_detection',
  'filter_profanity',
  'format_text',
  'iab_categories',
  'language_detection',
  'multichannel',
  'punctuate',
  'redact_pii',
  'redact_pii_audio',
  'sentiment_analysis',
  'speaker_labels',
  'summarization',
];
/** `TranscriptLanguageCode` (OpenAPI spec 1.3.4). */
const ASSEMBLYAI_LANGUAGES = (
  'en en_au en_uk en_us es fr de it pt nl af sq am ar hy as az ba eu be bn bs br bg my ca zh hr ' +
  'cs da et fo fi gl ka el gu ht ha haw he hi hu is id ja jw kn kk km ko lo la lv ln lt lb mk mg ' +
  'ms ml mt mi mr mn ne no nn oc pa ps fa pl ro ru sa sr sn sd si sk sl so su sw sv tl tg ta tt ' +
  'te th bo tr tk uk ur uz vi cy yi yo'
).split(' ');

/** The reasons to refuse a transcript request, in AssemblyAI's words where it publishes them. */
export function checkAssemblyAIRequest(body: Record<string, unknown>): string[] {
  const problems: string[] = [];
  const unknown = Object.keys(body).filter((name) => !ASSEMBLYAI_MEMBERS.includes(name));
  if (unknown.length > 0) problems.push(`Invalid parameters: ${unknown.join(', ')}`);
  if (typeof body.audio_url !== 'string' || !/^https?:\/\//.test(body.audio_url)) {
    problems.push('audio_url must be a URL of the media to transcribe');
  }
  const models = body.speech_models;
  if (models === undefined) {
    problems.push('speech_models is required: there is no default model');
  } else if (
    !Array.isArray(models) ||
    models.length === 0 ||
    !models.every((model) => typeof model === 'string')
  ) {
    problems.push('speech_models must be a non-empty list of model names');
  } else {
    const unknownModels = models.filter((model) => !ASSEMBLYAI_MODELS.includes(model as string));
    if (unknownModels.length > 0) {
      problems.push(`Unknown speech models: ${unknownModels.join(', ')}`);
    }
  }
  for (const name of ASSEMBLYAI_BOOLEANS) {
    if (name in body && typeof body[name] !== 'boolean') {
      problems.push(`${name} must be true or false`);
    }
  }
  if ('language_code' in body && !ASSEMBLYAI_LANGUAGES.includes(body.language_code as string)) {
    problems.push(
      `language_code ${JSON.stringify(body.language_code)} is not a supported language`,
    );
  }
  if (
    'speakers_expected' in body &&
    body.speakers_expected !== null &&
    !Number.isInteger(body.speakers_expected)
  ) {
    problems.push('speakers_expected must be a whole number or null');
  }
  return problems;
}
