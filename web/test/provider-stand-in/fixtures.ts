/**
 * The replies the stand-in answers with, in each provider's own reply form: the examples each
 * provider publishes (copied from its document into `published/`, source named below), replies
 * made up here to show what those leave out (speakers, spacing, a stuck transcript), and the
 * error replies the providers document. Tests import them to know what a transcript made from
 * them must hold.
 */
import { readFileSync } from 'node:fs';

/** A reply exactly as the stand-in sends it. */
export interface CannedReply {
  status: number;
  /** An object is sent as JSON; a text as it is. */
  body: unknown;
  contentType?: string;
  headers?: Record<string, string>;
}

/** What the request asked for that changes the reply. */
export interface ReplyOptions {
  diarize: boolean;
  detectLanguage: boolean;
}

function published(name: string): Record<string, unknown> {
  const file = new URL(`./published/${name}`, import.meta.url);
  return JSON.parse(readFileSync(file, 'utf8')) as Record<string, unknown>;
}

const ok = (body: unknown): CannedReply => ({ status: 200, body });

/**
 * The example replies as each provider publishes them. Where a document elides part of its
 * example ("..."), the elided items are left out, never filled in.
 */
export const PUBLISHED = {
  /**
   * ElevenLabs API reference, `SpeechToTextChunkResponseModel.example` of POST
   * /v1/speech-to-text (elevenlabs-docs, fern/apis/api/openapi.json, 2025-08-25; the same reply
   * schema as the SDK regenerated from the API definition on 2026-06-30).
   */
  elevenlabs: () => published('elevenlabs-speech-to-text.json'),
  /**
   * OpenAI OpenAPI document 2.3.0 (openai-openapi, 2026-08-21), createTranscription examples
   * "Segment timestamps" and "Word timestamps" (whisper-1, verbose_json).
   */
  openaiSegments: () => published('openai-segments.json'),
  openaiWords: () => published('openai-words.json'),
  /**
   * Deepgram publishes no whole example reply of POST /v1/listen: its OpenAPI document
   * (deepgram-api-specs, 2026-07-22) has none. This is the "basic structure" of the Language
   * Detection page (docs/language-detection: metadata placeholders, `detected_language` "fr",
   * `language_confidence` 0.0) with its elided `alternatives` taken from the Utterances page
   * (docs/utterances: the Gettysburg Address utterance and its one published word).
   */
  deepgram: () => published('deepgram-listen.json'),
  /** AssemblyAI OpenAPI spec 1.3.4 (assemblyai-api-spec, 2026-03-23), `Transcript.example`. */
  assemblyai: () => published('assemblyai-transcript.json'),
};

const notJson: CannedReply = {
  status: 200,
  body: '<html><body>upstream hiccup</body></html>',
  contentType: 'text/html',
};

// --- ElevenLabs ------------------------------------------------------------------------------

interface ElevenLabsItem {
  text: string;
  start: number;
  end: number;
  type: 'word' | 'spacing' | 'audio_event';
  speaker_id?: string | null;
  logprob: number;
}

/** Two speakers, spacing items and an audio event, a trailing spacing item after the last word. */
function elevenLabsWords(diarize: boolean): ElevenLabsItem[] {
  const items: [string, number, number, ElevenLabsItem['type'], string][] = [
    ['Hello', 0.0, 0.4, 'word', 'speaker_0'],
    [' ', 0.4, 0.5, 'spacing', 'speaker_0'],
    ['there.', 0.5, 0.9, 'word', 'speaker_0'],
    ['(laughs)', 1.0, 1.6, 'audio_event', 'speaker_1'],
    [' ', 1.6, 1.8, 'spacing', 'speaker_1'],
    ['Hi', 1.8, 2.1, 'word', 'speaker_1'],
    [' ', 2.1, 2.2, 'spacing', 'speaker_1'],
    ['Anna.', 2.2, 2.6, 'word', 'speaker_1'],
    [' ', 2.6, 2.9, 'spacing', 'speaker_1'],
  ];
  return items.map(([text, start, end, type, speaker]) => ({
    text,
    start,
    end,
    type,
    speaker_id: diarize ? speaker : null,
    logprob: -0.05,
  }));
}

export const ELEVENLABS_TEXT = 'Hello there. (laughs) Hi Anna.';

export const ELEVENLABS_UNTIMED_TEXT = 'Hello there. Hi Anna.';

export const elevenLabsFixtures = {
  /** Default. Speakers only when the request asked for them. */
  speakers: ({ diarize }: ReplyOptions): CannedReply => ({
    status: 200,
    body: {
      language_code: 'en',
      language_probability: 0.98,
      text: ELEVENLABS_TEXT,
      words: elevenLabsWords(diarize),
    },
  }),
  /** The published example: one speaker, "Hello world!". */
  published: (): CannedReply => ok(PUBLISHED.elevenlabs()),
  /**
   * Items the reply schema allows without times ("number or null", or left out): spacing without
   * any, a word with none, a word with a start only.
   */
  untimed: (): CannedReply =>
    ok({
      language_code: 'en',
      language_probability: 0.97,
      text: ELEVENLABS_UNTIMED_TEXT,
      words: [
        { text: 'Hello', start: 0.1, end: 0.4, type: 'word', speaker_id: 'speaker_0', logprob: 0 },
        { text: ' ', start: null, end: null, type: 'spacing', speaker_id: 'speaker_0', logprob: 0 },
        { text: 'there.', type: 'word', speaker_id: 'speaker_0', logprob: 0 },
        { text: ' ', type: 'spacing', speaker_id: 'speaker_1', logprob: 0 },
        { text: 'Hi', start: null, end: null, type: 'word', speaker_id: 'speaker_1', logprob: 0 },
        { text: ' ', type: 'spacing', speaker_id: 'speaker_1', logprob: 0 },
        { text: 'Anna.', start: 1.9, end: null, type: 'word', speaker_id: 'speaker_1', logprob: 0 },
        { text: ' ', start: 2.3, end: 2.5, type: 'spacing', speaker_id: 'speaker_1', logprob: 0 },
      ],
    }),
  'no-words': (): CannedReply => ({
    status: 200,
    body: { language_code: 'en', language_probability: 0.31, text: '', words: [] },
  }),
  'no-words-list': (): CannedReply => ({
    status: 200,
    body: { language_code: 'en', language_probability: 0.98, text: 'Hello there.' },
  }),
  unauthorized: (): CannedReply => ({
    status: 401,
    body: { detail: { status: 'invalid_api_key', message: 'Invalid API key' } },
  }),
  'not-json': (): CannedReply => notJson,
};

// --- OpenAI and OpenAI-compatible servers ----------------------------------------------------

export const OPENAI_TEXT = 'Hello there. How are you today?';

export const openAIFixtures = {
  /** Default: a verbose_json reply with words and segments. */
  speech: (): CannedReply => ({
    status: 200,
    body: {
      task: 'transcribe',
      language: 'english',
      duration: 5.2,
      text: OPENAI_TEXT,
      words: [
        { word: 'Hello', start: 0.0, end: 0.42 },
        { word: 'there', start: 0.42, end: 1.9 },
        { word: 'How', start: 2.0, end: 2.3 },
        { word: 'are', start: 2.3, end: 2.5 },
        { word: 'you', start: 2.5, end: 2.8 },
        { word: 'today', start: 2.8, end: 4.8 },
      ],
      segments: [
        {
          id: 0,
          seek: 0,
          start: 0.0,
          end: 1.9,
          text: ' Hello there.',
          tokens: [50364, 2425, 456, 13],
          temperature: 0.0,
          avg_logprob: -0.21,
          compression_ratio: 0.82,
          no_speech_prob: 0.01,
        },
        {
          id: 1,
          seek: 0,
          start: 2.0,
          end: 4.8,
          text: ' How are you today?',
          tokens: [50464, 1012, 366, 291, 965, 30],
          temperature: 0.0,
          avg_logprob: -0.19,
          compression_ratio: 0.82,
          no_speech_prob: 0.02,
        },
      ],
    },
  }),
  'published-segments': (): CannedReply => ok(PUBLISHED.openaiSegments()),
  'published-words': (): CannedReply => ok(PUBLISHED.openaiWords()),
  'no-text': (): CannedReply => ({
    status: 200,
    body: { task: 'transcribe', language: 'english', duration: 1.0, segments: [] },
  }),
  unauthorized: (): CannedReply => ({
    status: 401,
    body: {
      error: {
        message: 'Incorrect API key provided.',
        type: 'invalid_request_error',
        param: null,
        code: 'invalid_api_key',
      },
    },
  }),
  'not-json': (): CannedReply => notJson,
};

export const CUSTOM_TEXT = 'Local servers speak too.';

export const customFixtures = {
  /** Default: what self-hosted servers commonly send: a language code and bare segments. */
  speech: (): CannedReply => ({
    status: 200,
    body: {
      text: CUSTOM_TEXT,
      language: 'en',
      duration: 3.5,
      segments: [
        { id: 0, start: 0.0, end: 1.4, text: ' Local servers' },
        { id: 1, start: 1.4, end: 3.1, text: ' speak too.' },
      ],
    },
  }),
  /** A server that ignores verbose_json and sends the plain JSON form. */
  'text-only': (): CannedReply => ({ status: 200, body: { text: CUSTOM_TEXT } }),
  'no-text': openAIFixtures['no-text'],
  unauthorized: (): CannedReply => ({
    status: 401,
    body: { detail: 'Invalid or missing API key' },
  }),
  'not-json': (): CannedReply => notJson,
};

// --- Deepgram --------------------------------------------------------------------------------

const deepgramWordList: [string, string, number, number, number][] = [
  ['hello', 'Hello', 0.08, 0.4, 0],
  ['there', 'there.', 0.48, 0.9, 0],
  ['hi', 'Hi', 1.8, 2.1, 1],
  ['anna', 'Anna.', 2.2, 2.6, 1],
];

function deepgramWords(diarize: boolean, speakers: readonly number[] | null = null) {
  return deepgramWordList
    .filter((word) => speakers === null || speakers.includes(word[4]))
    .map(([word, punctuated, start, end, speaker]) => ({
      word,
      start,
      end,
      confidence: 0.99,
      ...(diarize ? { speaker, speaker_confidence: 0.87 } : {}),
      punctuated_word: punctuated,
    }));
}

export const DEEPGRAM_TEXT = 'Hello there. Hi Anna.';

function deepgramReply(
  { diarize, detectLanguage }: ReplyOptions,
  withUtterances: boolean,
): CannedReply {
  const utterance = (
    id: string,
    speaker: number,
    transcript: string,
    start: number,
    end: number,
  ) => ({
    start,
    end,
    confidence: 0.98,
    channel: 0,
    transcript,
    words: deepgramWords(diarize, [speaker]),
    ...(diarize ? { speaker } : {}),
    id,
  });
  return {
    status: 200,
    body: {
      metadata: {
        transaction_key: 'deprecated',
        request_id: '5d3c1a48-1f0e-4a8c-9a38-3b7f2e7d9c10',
        sha256: '0f1e2d3c4b5a69788796a5b4c3d2e1f00f1e2d3c4b5a69788796a5b4c3d2e1f0',
        created: '2026-01-02T03:04:05.678Z',
        duration: 3.05,
        channels: 1,
        models: ['1abfe86b-e047-4eed-858a-35e5625b41ee'],
      },
      results: {
        channels: [
          {
            alternatives: [
              { transcript: DEEPGRAM_TEXT, confidence: 0.99, words: deepgramWords(diarize) },
            ],
            ...(detectLanguage ? { detected_language: 'en', language_confidence: 0.97 } : {}),
          },
        ],
        ...(withUtterances
          ? {
              utterances: [
                utterance('a6e1b0c2-0000-4000-8000-000000000001', 0, 'Hello there.', 0.08, 0.9),
                utterance('a6e1b0c2-0000-4000-8000-000000000002', 1, 'Hi Anna.', 1.8, 2.6),
              ],
            }
          : {}),
      },
    },
  };
}

export const deepgramFixtures = {
  /** Default: utterances, with speakers only when the request asked for them. */
  speakers: (options: ReplyOptions): CannedReply => deepgramReply(options, true),
  'no-utterances': (options: ReplyOptions): CannedReply => deepgramReply(options, false),
  published: (): CannedReply => ok(PUBLISHED.deepgram()),
  'no-results': (): CannedReply => ({
    status: 200,
    body: { metadata: { request_id: '5d3c1a48-1f0e-4a8c-9a38-3b7f2e7d9c10', duration: 3.05 } },
  }),
  unauthorized: (): CannedReply => ({
    status: 401,
    body: {
      err_code: 'INVALID_AUTH',
      err_msg: 'Invalid credentials.',
      request_id: '5d3c1a48-1f0e-4a8c-9a38-3b7f2e7d9c10',
    },
  }),
  'not-json': (): CannedReply => notJson,
};

// --- AssemblyAI ------------------------------------------------------------------------------

export const ASSEMBLYAI_TEXT = 'Hello there. Hi Anna. Bye.';
export const ASSEMBLYAI_ERROR = 'Transcoding failed. File does not appear to contain audio.';

const assemblyWordList: [string, number, number, string][] = [
  ['Hello', 80, 400, 'A'],
  ['there.', 480, 900, 'A'],
  ['Hi', 1800, 2100, 'B'],
  ['Anna.', 2200, 2600, 'B'],
  ['Bye.', 3000, 3300, 'A'],
];

function assemblyWords(speakerLabels: boolean, from = 0, to = assemblyWordList.length) {
  return assemblyWordList.slice(from, to).map(([text, start, end, speaker]) => ({
    text,
    start,
    end,
    confidence: 0.97,
    speaker: speakerLabels ? speaker : null,
  }));
}

/** The finished transcript, in the form a status check answers once it is "completed". */
export function assemblyCompleted(
  id: string,
  audioUrl: string,
  { diarize: speakerLabels, detectLanguage }: ReplyOptions,
) {
  const utterance = (speaker: string, text: string, from: number, to: number) => {
    const words = assemblyWords(true, from, to);
    return {
      speaker,
      text,
      start: words[0].start,
      end: words[words.length - 1].end,
      confidence: 0.97,
      words,
    };
  };
  return {
    id,
    status: 'completed',
    audio_url: audioUrl,
    text: ASSEMBLYAI_TEXT,
    words: assemblyWords(speakerLabels),
    utterances: speakerLabels
      ? [
          utterance('A', 'Hello there.', 0, 2),
          utterance('B', 'Hi Anna.', 2, 4),
          utterance('A', 'Bye.', 4, 5),
        ]
      : null,
    confidence: 0.97,
    audio_duration: 4,
    // Without detection the service assumes its default, "en_us".
    language_code: detectLanguage ? 'en' : 'en_us',
    language_detection: detectLanguage,
    ...(detectLanguage ? { language_confidence: 0.98 } : {}),
    speech_model_used: 'universal-3-pro',
    punctuate: true,
    format_text: true,
    speaker_labels: speakerLabels,
  };
}

/**
 * The states a transcript goes through: the creation answers with the first, each status check
 * with the next; the last one repeats.
 */
export const assemblyAIFixtures = {
  /** Default. */
  completed: ['queued', 'processing', 'completed'],
  error: ['queued', 'processing', 'error'],
  /** Never finishes. */
  stuck: ['queued', 'processing'],
  /** Finished at once, so a test needs no status checks (the real service always queues). */
  'completed-at-once': ['completed'],
  /** Completed with the published example transcript. */
  published: ['queued', 'published'],
  /** Completed, but the transcript has no text or words. */
  'no-text': ['completed-without-text'],
  /** Every request is refused. */
  unauthorized: [],
  /** The creation of the transcript answers with a page that is not JSON. */
  'not-json': [],
} satisfies Record<string, string[]>;

export const assemblyUnauthorized: CannedReply = {
  status: 401,
  body: { error: 'Authentication error, API token missing/invalid' },
};
export const assemblyNotJson = notJson;

// --- documented error replies, for staging ----------------------------------------------------

/**
 * Error replies the providers document, to stage for chosen requests (`stage`). AssemblyAI's
 * OpenAPI spec 1.3.4 lists 429 (`{"error": "Too Many Requests"}` with a Retry-After header in
 * seconds), 500 (`{"error": "Internal Server Error"}`), 503 and 504 (no body) for every endpoint.
 * OpenAI refuses a request over its 25 MiB limit (Audio API FAQ) with 413, in its error form.
 */
export const errorReplies = {
  tooManyRequests: (retryAfterSeconds: number): CannedReply => ({
    status: 429,
    body: { error: 'Too Many Requests' },
    headers: { 'Retry-After': String(retryAfterSeconds) },
  }),
  internalServerError: (): CannedReply => ({
    status: 500,
    body: { error: 'Internal Server Error' },
  }),
  serviceUnavailable: (): CannedReply => ({ status: 503, body: '' }),
  /** Not a reply: the connection is dropped before any. */
  droppedConnection: (): CannedReply => ({ status: 0, body: '' }),
  gatewayTimeout: (): CannedReply => ({ status: 504, body: '' }),
  payloadTooLarge: (bytes: number): CannedReply => ({
    status: 413,
    body: {
      error: {
        message: `Maximum content size limit (26214400) exceeded (${bytes} bytes read)`,
        type: 'server_error',
        param: null,
        code: null,
      },
    },
  }),
};
