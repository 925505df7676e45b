import { buildSegments, segmentsFromStretches } from './segments';
import {
  entryTarget,
  newTranscription,
  numberOr,
  parseEndpoint,
  parseReply,
  readObjects,
  RefusedRequestError,
  requiredTime,
  sendRequest,
  UnreachableError,
  textOr,
  unreadableReply,
  type ProviderEntry,
  type RequestTarget,
} from './request';
import type { Transcription } from './types';

const PROVIDER_NAME = 'AssemblyAI';

/**
 * The models every transcript request names. `speech_models` is required (OpenAPI spec 1.3.4,
 * `TranscriptOptionalParams.required`; the "Model selection" page: "There is no default model"),
 * and the same page recommends this list for the widest language coverage: Universal-3 Pro for
 * its languages, Universal-2 for the other 99.
 */
export const ASSEMBLYAI_SPEECH_MODELS: readonly string[] = ['universal-3-pro', 'universal-2'];

/** How long the client waits for AssemblyAI to finish a transcript. */
export interface AssemblyAIPolling {
  /** Between two status checks; AssemblyAI suggests a few seconds. */
  intervalMs: number;
  /** The client gives up after this much waiting. */
  maxWaitMs: number;
  /** The longest pause after failed status checks, unless the service asks for a longer one. */
  maxBackoffMs: number;
  /** Waits between checks (tests replace it). */
  wait: (ms: number) => Promise<void>;
}

export const DEFAULT_ASSEMBLYAI_POLLING: AssemblyAIPolling = {
  intervalMs: 3000,
  maxWaitMs: 60 * 60 * 1000,
  maxBackoffMs: 60 * 1000,
  wait: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
};

/** A Retry-After value (seconds, or an HTTP date) in milliseconds from now; null when there is none. */
export function retryAfterMs(value: string | null, now = Date.now()): number | null {
  if (value === null) return null;
  const text = value.trim();
  if (/^\d+$/.test(text)) return Number(text) * 1000;
  const date = Date.parse(text);
  return Number.isNaN(date) ? null : Math.max(0, date - now);
}

/**
 * A status check that may well answer next time: too many requests, a server error, or no reply
 * at all. The transcript exists (and is billed) by then, so such a check is tried again; AssemblyAI
 * lists 429, 500, 503 and 504 among every endpoint's replies and says to retry them with backoff.
 */
function isPassing(failure: unknown): failure is Error {
  if (failure instanceof UnreachableError) return true;
  return (
    failure instanceof RefusedRequestError && (failure.status === 429 || failure.status >= 500)
  );
}

/** The failure's own words, without the prefix every message carries. */
function reason(failure: Error): string {
  return failure.message.replace(/^Transcription failed: /, '');
}

function describeWait(ms: number): string {
  const [amount, unit] =
    ms >= 60_000 ? [Math.round(ms / 60_000), 'minute'] : [Math.round(ms / 1000), 'second'];
  return `${amount} ${unit}${amount === 1 ? '' : 's'}`;
}

/** The transcript address without trailing slashes; uploads go to its sibling "upload". */
function addresses(target: RequestTarget) {
  const transcript = parseEndpoint(target);
  transcript.pathname = transcript.pathname.replace(/\/+$/, '');
  const upload = new URL('upload', transcript);
  return { transcript, upload };
}

/**
 * Uploads the audio, asks for a transcript and checks its status until it is "completed" or
 * "error". The key travels only in the `authorization` header, as AssemblyAI expects it (no scheme).
 * The upload and the request for a transcript are sent once: a second request for a transcript
 * would make (and bill) a second one. Status checks that fail in passing are tried again, further
 * and further apart up to `maxBackoffMs` and never sooner than a Retry-After asks, all within
 * `maxWaitMs`; any other refusal of a check fails at once with the service's message.
 */
export async function transcribeAssemblyAI(
  audio: Blob,
  apiKey: string,
  diarize: boolean,
  entry: ProviderEntry,
  polling: Partial<AssemblyAIPolling> = {},
): Promise<Transcription> {
  const { intervalMs, maxWaitMs, maxBackoffMs, wait } = {
    ...DEFAULT_ASSEMBLYAI_POLLING,
    ...polling,
  };
  const target = entryTarget(entry, 'assemblyai');
  const { transcript, upload } = addresses(target);

  const uploaded = parseReply(
    PROVIDER_NAME,
    await sendRequest(target, upload, {
      method: 'POST',
      headers: { authorization: apiKey, 'Content-Type': 'application/octet-stream' },
      body: audio,
    }),
  );
  if (typeof uploaded.upload_url !== 'string') {
    throw unreadableReply(PROVIDER_NAME, 'an upload reply without an upload_url');
  }

  let state = parseReply(
    PROVIDER_NAME,
    await sendRequest(target, transcript, {
      method: 'POST',
      headers: { authorization: apiKey, 'Content-Type': 'application/json' },
      body: JSON.stringify({
        audio_url: uploaded.upload_url,
        speech_models: ASSEMBLYAI_SPEECH_MODELS,
        // `language_code` defaults to "en_us": without detection every recording is English.
        language_detection: true,
        ...(diarize ? { speaker_labels: true } : {}),
      }),
    }),
  );
  if (typeof state.id !== 'string' || state.id === '') {
    throw unreadableReply(PROVIDER_NAME, 'a transcript reply without an id');
  }
  const id = state.id;
  const statusAddress = `${transcript.href}/${encodeURIComponent(id)}`;

  let waited = 0;
  let failures = 0;
  let lastFailure: Error | null = null;
  let askedPause: number | null = null;
  for (;;) {
    if (state.status === 'completed') return toAssemblyAITranscription(state);
    if (state.status === 'error') {
      throw new Error(
        `Transcription failed: AssemblyAI could not transcribe the audio: ${textOr(state.error, 'no reason given')}`,
      );
    }
    const pause =
      failures === 0
        ? intervalMs
        : Math.max(askedPause ?? 0, Math.min(intervalMs * 2 ** failures, maxBackoffMs));
    if (waited + pause > maxWaitMs) {
      throw new Error(
        lastFailure
          ? `Transcription failed: AssemblyAI had not finished the transcript within ${describeWait(maxWaitMs)} and its status checks kept failing (the last one: ${reason(lastFailure)}); try again later`
          : `Transcription failed: AssemblyAI had not finished the transcript after ${describeWait(maxWaitMs)} (status "${textOr(state.status, 'unknown')}"); try again later`,
      );
    }
    await wait(pause);
    waited += pause;
    try {
      state = parseReply(
        PROVIDER_NAME,
        await sendRequest(target, statusAddress, {
          method: 'GET',
          headers: { authorization: apiKey },
        }),
      );
      failures = 0;
      lastFailure = null;
    } catch (failure) {
      if (!isPassing(failure)) throw failure;
      failures += 1;
      lastFailure = failure;
      askedPause = failure instanceof RefusedRequestError ? retryAfterMs(failure.retryAfter) : null;
    }
  }
}

/**
 * The transcript of a completed reply. Times come in milliseconds; speakers "A", "B", ... become
 * "Speaker 1", "Speaker 2", ... in the order they first speak.
 */
export function toAssemblyAITranscription(reply: Record<string, unknown>): Transcription {
  if (typeof reply.text !== 'string' || !Array.isArray(reply.words)) {
    throw unreadableReply(PROVIDER_NAME, 'a completed transcript without text or words');
  }
  const numbers = new Map<string, number>();
  const speakerId = (speaker: unknown): string | null => {
    if (typeof speaker !== 'string' || speaker === '') return null;
    if (!numbers.has(speaker)) numbers.set(speaker, numbers.size);
    return `speaker_${numbers.get(speaker)}`;
  };
  const seconds = (value: unknown, member: string) =>
    requiredTime(PROVIDER_NAME, value, member) / 1000;

  // Utterances first: their speakers take the numbers in the order they first speak.
  const stretches = readObjects(
    Array.isArray(reply.utterances) ? reply.utterances : [],
    (utterance, index) => ({
      speakerId: speakerId(utterance.speaker),
      text: textOr(utterance.text, ''),
      start: seconds(utterance.start, `utterances[${index}].start`),
      end: seconds(utterance.end, `utterances[${index}].end`),
    }),
  );
  const items = readObjects(reply.words, (word, index) => ({
    text: textOr(word.text, ''),
    type: 'word',
    start: seconds(word.start, `words[${index}].start`),
    end: seconds(word.end, `words[${index}].end`),
    speaker_id: stretches.length > 0 ? null : speakerId(word.speaker),
  }));
  const segments = stretches.length > 0 ? segmentsFromStretches(stretches) : buildSegments(items);

  const lastEnd = items.length > 0 ? items[items.length - 1].end : 0;
  return newTranscription({
    text: reply.text,
    segments,
    // AssemblyAI names regional forms ("en_us"); the transcript carries the language itself.
    language: textOr(reply.language_code, 'en').split(/[_-]/)[0].toLowerCase(),
    duration: numberOr(reply.audio_duration, lastEnd),
  });
}
