export { transcribeWithModel } from './transcribe';
export { transcribeElevenLabs, toTranscription, ELEVENLABS_ENDPOINT } from './elevenlabs';
export { buildSegments, formatSpeakerLabel, type TimedItem } from './segments';
export type { Transcription, TranscriptSegment } from './types';
