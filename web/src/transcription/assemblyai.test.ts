// @vitest-environment node
import { describe, expect, test } from 'vitest';
import { ASSEMBLYAI_ERROR, ASSEMBLYAI_TEXT } from '../../test/provider-stand-in';
import { withProviderStandIn } from '../../test/provider-stand-in/vitest';
import {
  toAssemblyAITranscription,
  transcribeAssemblyAI,
  type AssemblyAIPolling,
} from './assemblyai';
import type { Transcription } from './types';

const standIn = withProviderStandIn({ apiKey: 'aai-test' });
const rows = (t: Transcription) =>
  t.segments.map((s) => [s.speaker, s.text, s.startTime, s.endTime]);
const audio = () => new Blob([new Uint8Array([0x1a, 0x45, 0xdf, 0xa3, 5])], { type: 'audio/webm' });

/** Polls without really waiting, noting each wait asked for. */
function instantPolling(overrides: Partial<AssemblyAIPolling> = {}) {
  const waits: number[] = [];
  return { waits, polling: { ...overrides, wait: async (ms: number) => void waits.push(ms) } };
}

const transcribe = (
  diarize: boolean,
  polling: Partial<AssemblyAIPolling>,
  endpoint = standIn().endpoint('assemblyai'),
) =>
  transcribeAssemblyAI(
    audio(),
    'aai-test',
    diarize,
    { providerType: 'assemblyai', endpoint },
    polling,
  );

const route = () =>
  standIn().requests.map((r) => `${r.method} ${r.path.replace(/[0-9a-f-]{36}$/, '<id>')}`);

describe('AssemblyAI', () => {
  test('uploads, asks for speaker labels and polls through queued and processing to completed', async () => {
    const { waits, polling } = instantPolling();
    const transcript = await transcribe(true, polling);

    expect(route()).toEqual([
      'POST /v2/upload',
      'POST /v2/transcript',
      'GET /v2/transcript/<id>',
      'GET /v2/transcript/<id>',
    ]);
    const [upload, create] = standIn().requests;
    expect(standIn().requests.map((r) => [r.headers.authorization, r.problems])).toEqual(
      Array(4).fill(['aai-test', []]),
    );
    expect(upload.body).toEqual(Buffer.from(await audio().arrayBuffer()));
    const uploadUrl = (JSON.parse(String(create.body)) as { audio_url: string }).audio_url;
    expect(JSON.parse(String(create.body))).toEqual({ audio_url: uploadUrl, speaker_labels: true });
    expect(uploadUrl).toMatch(/^https:\/\/cdn\.assemblyai\.com\/upload\//);
    expect(waits).toEqual([3000, 3000]);

    expect(rows(transcript)).toEqual([
      ['Speaker 1', 'Hello there.', 0.08, 0.9],
      ['Speaker 2', 'Hi Anna.', 1.8, 2.6],
      ['Speaker 1', 'Bye.', 3.0, 3.3],
    ]);
    expect(transcript).toMatchObject({ text: ASSEMBLYAI_TEXT, language: 'en', duration: 4 });
  });

  test('without speaker detection asks for no labels and gives one speaker', async () => {
    const transcript = await transcribe(
      false,
      instantPolling().polling,
      `${standIn().endpoint('assemblyai')}/`,
    );
    expect(JSON.parse(String(standIn().requests[1].body))).not.toHaveProperty('speaker_labels');
    expect(route().slice(0, 2)).toEqual(['POST /v2/upload', 'POST /v2/transcript']);
    expect(rows(transcript)).toEqual([['Speaker 1', 'Hello there. Hi Anna. Bye.', 0.08, 3.3]]);
  });

  test('a transcript that ends in "error" rejects with its reason', async () => {
    standIn().use('assemblyai', 'error');
    await expect(transcribe(true, instantPolling().polling)).rejects.toThrow(
      new Error(
        `Transcription failed: AssemblyAI could not transcribe the audio: ${ASSEMBLYAI_ERROR}`,
      ),
    );
    expect(route()).toHaveLength(4);
  });

  test.each([
    { interval: 3000, maxWait: 9000, checks: 3, after: '9 seconds' },
    { interval: 20_000, maxWait: 60_000, checks: 3, after: '1 minute' },
  ])('gives up after $after of waiting', async ({ interval, maxWait, checks, after }) => {
    standIn().use('assemblyai', 'stuck');
    const { waits, polling } = instantPolling({ intervalMs: interval, maxWaitMs: maxWait });
    await expect(transcribe(true, polling)).rejects.toThrow(
      new Error(
        `Transcription failed: AssemblyAI had not finished the transcript after ${after} (status "processing"); try again later`,
      ),
    );
    expect(waits).toEqual(Array(checks).fill(interval));
    expect(route()).toHaveLength(2 + checks);
  });

  test('numbers speakers in the order they first speak, from utterances or words', () => {
    const fromUtterances = toAssemblyAITranscription({
      text: 'Yes. No. Maybe.',
      language_code: 'de',
      words: [],
      utterances: [
        { speaker: 'C', text: 'Yes.', start: 0, end: 500 },
        { speaker: 'A', text: 'No.', start: 600, end: 900 },
        { speaker: 'C', text: 'Maybe.', start: 1000, end: 1500 },
      ],
    });
    expect(rows(fromUtterances)).toEqual([
      ['Speaker 1', 'Yes.', 0, 0.5],
      ['Speaker 2', 'No.', 0.6, 0.9],
      ['Speaker 1', 'Maybe.', 1, 1.5],
    ]);
    const fromWords = toAssemblyAITranscription({
      text: 'Yes. No.',
      words: [
        { text: 'Yes.', start: 0, end: 500, speaker: 'B' },
        { text: 'No.', start: 600, end: 1250, speaker: 'A' },
      ],
    });
    expect(rows(fromWords)).toEqual([
      ['Speaker 1', 'Yes.', 0, 0.5],
      ['Speaker 2', 'No.', 0.6, 1.25],
    ]);
    expect([fromUtterances.language, fromWords.language, fromWords.duration]).toEqual([
      'de',
      'en',
      1.25,
    ]);
  });
});
