import { buildSegments, segmentsFromStretches, type TimedItem } from './segments';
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
import type { Transcription } from './types';

const PROVIDER_NAME = 'AssemblyAI';

/** How long the client waits for AssemblyAI to finish a transcript. */
export interface AssemblyAIPolling {
  /** Between two status checks; AssemblyAI suggests a few seconds. */
  intervalMs: number;
  /** The client gives up after this much waiting. */
  maxWaitMs: number;
  /** Waits between checks (tests replace it). */
  wait: (ms: number) => Promise<void>;
}

export const DEFAULT_ASSEMBLYAI_POLLING: AssemblyAIPolling = {
  intervalMs: 3000,
  maxWaitMs: 60 * 60 * 1000,
  wait: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
};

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
 */
export async function transcribeAssemblyAI(
  audio: Blob,
  apiKey: string,
  diarize: boolean,
  entry: ProviderEntry,
  polling: Partial<AssemblyAIPolling> = {},
): Promise<Transcription> {
  const { intervalMs, maxWaitMs, wait } = { ...DEFAULT_ASSEMBLYAI_POLLING, ...polling };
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
        ...(diarize ? { speaker_labels: true } : {}),
      }),
    }),
  );
  if (typeof state.id !== 'string' || state.id === '') {
    throw unreadableReply(PROVIDER_NAME, 'a transcript reply without an id');
  }
  const id = state.id;
  const statusAddress = `${transcript.href}/${encodeURIComponent(id)}`;

  for (let waited = 0; ; waited += intervalMs) {
    if (state.status === 'completed') return toAssemblyAITranscription(state);
    if (state.status === 'error') {
      throw new Error(
        `Transcription failed: AssemblyAI could not transcribe the audio: ${textOr(state.error, 'no reason given')}`,
      );
    }
    if (waited >= maxWaitMs) {
      throw new Error(
        `Transcription failed: AssemblyAI had not finished the transcript after ${describeWait(maxWaitMs)} (status "${textOr(state.status, 'unknown')}"); try again later`,
      );
    }
    await wait(intervalMs);
    state = parseReply(
      PROVIDER_NAME,
      await sendRequest(target, statusAddress, {
        method: 'GET',
        headers: { authorization: apiKey },
      }),
    );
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
  const items: TimedItem[] = readObjects(reply.words, (word, index) => ({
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
