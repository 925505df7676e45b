/** One provider type that a model entry can have. */
export interface ProviderInfo {
  id: string;
  name: string;
  description: string;
  apiKeyPlaceholder: string;
  /** Filled into the endpoint field when an entry of this type is added. */
  defaultEndpoint: string;
  /** Whether speaker detection can be asked for. */
  supportsDiarization: boolean;
  /** Whether an entry of this type can be used without a key (the field reads "(optional)"). */
  apiKeyOptional: boolean;
}

export const ELEVENLABS_DEFAULT_ENDPOINT = 'https://api.elevenlabs.io/v1/speech-to-text';

/**
 * The model every ElevenLabs request names. The ElevenLabs changelog of 2026-06-08 deprecates
 * `scribe_v1` and removes it on 2026-07-09, with `scribe_v2` as its replacement; the API
 * reference's `model_id` enum (SDK regenerated 2026-06-30) lists `scribe_v2` first.
 */
export const ELEVENLABS_MODEL_ID = 'scribe_v2';

export const PROVIDERS: readonly ProviderInfo[] = [
  {
    id: 'elevenlabs',
    name: 'ElevenLabs',
    description: 'Scribe speech-to-text API',
    apiKeyPlaceholder: `sk_${'x'.repeat(32)}`,
    defaultEndpoint: ELEVENLABS_DEFAULT_ENDPOINT,
    supportsDiarization: true,
    apiKeyOptional: false,
  },
  {
    id: 'openai',
    name: 'OpenAI',
    description: 'Whisper speech-to-text API',
    apiKeyPlaceholder: `sk-${'x'.repeat(32)}`,
    defaultEndpoint: 'https://api.openai.com/v1/audio/transcriptions',
    supportsDiarization: false,
    apiKeyOptional: false,
  },
  {
    id: 'deepgram',
    name: 'Deepgram',
    description: 'Nova speech-to-text API',
    apiKeyPlaceholder: 'your-deepgram-api-key',
    defaultEndpoint: 'https://api.deepgram.com/v1/listen',
    supportsDiarization: true,
    apiKeyOptional: false,
  },
  {
    id: 'assemblyai',
    name: 'AssemblyAI',
    description: 'Universal speech-to-text API',
    apiKeyPlaceholder: 'your-assemblyai-api-key',
    defaultEndpoint: 'https://api.assemblyai.com/v2/transcript',
    supportsDiarization: true,
    apiKeyOptional: false,
  },
  {
    id: 'custom',
    name: 'Custom / Self-Hosted',
    description: 'Any OpenAI-compatible speech-to-text endpoint',
    apiKeyPlaceholder: 'your-api-key (optional)',
    defaultEndpoint: 'http://localhost:8000/v1/audio/transcriptions',
    supportsDiarization: false,
    // Self-hosted servers often run without keys.
    apiKeyOptional: true,
  },
];

/** The catalogue entry with this id; entries converted from the oldest record may name none. */
export function getProvider(id: string): ProviderInfo | undefined {
  return PROVIDERS.find((provider) => provider.id === id);
}
