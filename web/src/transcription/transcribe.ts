import { transcribeAssemblyAI } from './assemblyai';
import { transcribeCustom } from './custom';
import { transcribeDeepgram } from './deepgram';
import { transcribeElevenLabs } from './elevenlabs';
import { transcribeOpenAI } from './openai';
import { entryTarget, type ProviderEntry } from './request';
import type { Transcription } from './types';

/**
 * The largest upload OpenAI's transcription endpoint takes: "the maximum request size is 25 MiB"
 * for whisper-1 (OpenAI Help Center, Audio API FAQ; the speech-to-text guide says 25 MB). Sizes are
 * counted and shown in binary megabytes, as the file manager shows them.
 */
export const OPENAI_MAX_UPLOAD_BYTES = 25 * 1024 * 1024;

/** Rounded up, so that a file just over the limit never reads as the limit itself. */
function megabytes(bytes: number): string {
  const tenths = Math.ceil((bytes / (1024 * 1024)) * 10) / 10;
  return `${Number.isInteger(tenths) ? tenths : tenths.toFixed(1)} MB`;
}

/** The audio as a message names it: a picked file by its name, a recording as such. */
function describeAudio(audio: Blob): string {
  return audio instanceof File && audio.name !== '' ? `the file "${audio.name}"` : 'the recording';
}

/**
 * Fails, before anything is sent, on audio that no provider could transcribe or that this entry's
 * provider would refuse for its size, with a message that names the audio and says what to do.
 */
async function checkAudio(audio: Blob, entry: ProviderEntry): Promise<void> {
  const what = describeAudio(audio);
  try {
    // A picked file is read only now: one deleted, moved or locked since it was picked fails here
    // (and may give its size as 0 by then, so this comes before the test for an empty file).
    await audio.slice(0, 1).arrayBuffer();
  } catch (error) {
    throw new Error(
      `Transcription failed: ${what} could not be read; check that it still exists and may be opened, then pick it again`,
      { cause: error },
    );
  }
  if (audio.size === 0) {
    throw new Error(
      `Transcription failed: ${what} is empty (0 bytes); there is no sound to transcribe`,
    );
  }
  // A self-hosted server ("custom") sets its own limit.
  if (entry.providerType === 'openai' && audio.size > OPENAI_MAX_UPLOAD_BYTES) {
    throw new Error(
      `Transcription failed: OpenAI takes files of up to ${megabytes(OPENAI_MAX_UPLOAD_BYTES)}, and ${what} is ${megabytes(audio.size)}; use another provider (ElevenLabs, Deepgram or AssemblyAI) for long recordings`,
    );
  }
}

/**
 * Transcribes the audio with the client of the entry's provider type, at the entry's endpoint (the
 * catalogue's when it has none). The key goes only to that provider.
 */
export async function transcribeWithModel(
  audio: Blob,
  apiKey: string,
  diarize: boolean,
  entry: ProviderEntry,
): Promise<Transcription> {
  await checkAudio(audio, entry);
  switch (entry.providerType) {
    case 'elevenlabs':
      return transcribeElevenLabs(
        audio,
        apiKey,
        undefined,
        undefined,
        diarize,
        entryTarget(entry, 'elevenlabs'),
      );
    case 'openai':
      return transcribeOpenAI(audio, apiKey, diarize, entry);
    case 'deepgram':
      return transcribeDeepgram(audio, apiKey, diarize, entry);
    case 'assemblyai':
      return transcribeAssemblyAI(audio, apiKey, diarize, entry);
    case 'custom':
      return transcribeCustom(audio, apiKey, diarize, entry);
    default:
      throw new Error(
        `Transcription failed: the provider type "${entry.providerType}" is not supported; add a model of a supported provider in Settings`,
      );
  }
}
