import { transcribeAssemblyAI } from './assemblyai';
import { transcribeCustom } from './custom';
import { transcribeDeepgram } from './deepgram';
import { transcribeElevenLabs } from './elevenlabs';
import { transcribeOpenAI } from './openai';
import { entryTarget, type ProviderEntry } from './request';
import type { Transcription } from './types';

/**
 * Transcribes the audio with the client of the entry's provider type, at the entry's endpoint (the
 * catalogue's when it has none). The key goes only to that provider.
 */
export function transcribeWithModel(
  audio: Blob,
  apiKey: string,
  diarize: boolean,
  entry: ProviderEntry,
): Promise<Transcription> {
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
      return Promise.reject(
        new Error(
          `Transcription failed: the provider type "${entry.providerType}" is not supported; add a model of a supported provider in Settings`,
        ),
      );
  }
}
