import { transcribeOpenAICompatible } from './openai';
import { entryTarget, type ProviderEntry } from './request';
import type { Transcription } from './types';

/**
 * An entry of the type "custom": an OpenAI-compatible server at the entry's endpoint. Self-hosted
 * servers often run without keys, so the bearer token goes only when a key is set, and the form
 * leaves out the timestamp options that not every such server accepts.
 */
export function transcribeCustom(
  audio: Blob,
  apiKey: string,
  _diarize: boolean,
  entry: ProviderEntry,
): Promise<Transcription> {
  return transcribeOpenAICompatible(audio, apiKey, entryTarget(entry, 'custom'), {
    granularities: false,
  });
}
