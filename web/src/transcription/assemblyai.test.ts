// @vitest-environment node
import { describe, expect, test } from 'vitest';
import {
  ASSEMBLYAI_ERROR,
  ASSEMBLYAI_TEXT,
  errorReplies,
  type CannedReply,
} from '../../test/provider-stand-in';
import { withProviderStandIn } from '../../test/provider-stand-in/vitest';
import {
  retryAfterMs,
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
    expect(upload.headers['content-type']).toBe('application/octet-stream');
    const { upload_url } = upload.reply?.body as { upload_url: string };
    expect(JSON.parse(String(create.body))).toEqual({
      audio_url: upload_url,
      speech_models: ['universal-3-pro', 'universal-2'],
      language_detection: true,
      speaker_labels: true,
    });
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
    expect(Object.keys(JSON.parse(String(standIn().requests[1].body)) as object)).toEqual([
      'audio_url',
      'speech_models',
      'language_detection',
    ]);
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

  test('the published example transcript gives its utterance, duration and language', async () => {
    standIn().use('assemblyai', 'published');
    const transcript = await transcribe(true, instantPolling().polling);
    expect(transcript.segments.map((s) => [s.speaker, s.startTime, s.endTime])).toEqual([
      ['Speaker 1', 0.25, 26.95],
    ]);
    expect(transcript.segments[0].text).toMatch(
      /^Smoke from hundreds of wildfires .* professor\.$/,
    );
    expect(transcript.text).toMatch(/^Smoke from hundreds .* Thank you for having me\.$/);
    expect(transcript).toMatchObject({ language: 'en', duration: 281 });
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

describe('AssemblyAI status checks that fail in passing', () => {
  const cases: {
    name: string;
    staged: CannedReply;
    times: number;
    polling?: Partial<AssemblyAIPolling>;
    waits: number[];
  }[] = [
    {
      name: 'two 503s: further apart each time, then the normal pace',
      staged: errorReplies.serviceUnavailable(),
      times: 2,
      waits: [3000, 6000, 12000, 3000],
    },
    {
      name: 'a 429 asks for 20 s with Retry-After',
      staged: errorReplies.tooManyRequests(20),
      times: 1,
      waits: [3000, 20_000, 3000],
    },
    {
      name: 'two dropped connections',
      staged: errorReplies.droppedConnection(),
      times: 2,
      waits: [3000, 6000, 12000, 3000],
    },
    {
      name: 'six 504s: the pause grows up to its bound',
      staged: errorReplies.gatewayTimeout(),
      times: 6,
      polling: { maxBackoffMs: 20_000 },
      waits: [3000, 6000, 12_000, 20_000, 20_000, 20_000, 20_000, 3000],
    },
  ];
  test.each(cases)('$name', async ({ staged, times, polling, waits: expected }) => {
    standIn().stage('assemblyai', { kind: 'status', times, reply: staged });
    const { waits, polling: instant } = instantPolling(polling);
    const transcript = await transcribe(true, instant);
    expect(rows(transcript)).toHaveLength(3);
    expect(waits).toEqual(expected);
    // One upload and one transcript, however often the status was checked.
    expect(route().filter((r) => !r.startsWith('GET'))).toEqual([
      'POST /v2/upload',
      'POST /v2/transcript',
    ]);
  });

  test('a Retry-After beyond the overall wait gives up at once, naming the refusal', async () => {
    standIn().stage('assemblyai', {
      kind: 'status',
      times: 1,
      reply: errorReplies.tooManyRequests(3600),
    });
    const { waits, polling } = instantPolling({ maxWaitMs: 30_000 });
    await expect(transcribe(true, polling)).rejects.toThrow(
      new Error(
        'Transcription failed: AssemblyAI had not finished the transcript within 30 seconds and its status checks kept failing (the last one: 429 - {"error":"Too Many Requests"}); try again later',
      ),
    );
    expect(waits).toEqual([3000]);
  });

  test("any other refusal of a status check fails at once with the service's message", async () => {
    standIn().stage('assemblyai', {
      kind: 'status',
      reply: { status: 404, body: { error: 'Transcript lookup error, transcript id not found' } },
    });
    await expect(transcribe(true, instantPolling().polling)).rejects.toThrow(
      new Error(
        'Transcription failed: 404 - {"error":"Transcript lookup error, transcript id not found"}',
      ),
    );
    expect(route()).toHaveLength(3);
  });

  test.each(['upload', 'create'] as const)('a refused %s is not sent again', async (kind) => {
    standIn().stage('assemblyai', { kind, reply: errorReplies.serviceUnavailable() });
    await expect(transcribe(true, instantPolling().polling)).rejects.toThrow(
      new Error('Transcription failed: 503 - '),
    );
    expect(route()).toEqual(
      kind === 'upload' ? ['POST /v2/upload'] : ['POST /v2/upload', 'POST /v2/transcript'],
    );
  });

  test.each([
    { value: null, ms: null },
    { value: '20', ms: 20_000 },
    { value: ' 0 ', ms: 0 },
    { value: 'Thu, 17 Dec 2026 10:00:30 GMT', ms: 30_000 },
    { value: 'Thu, 17 Dec 2026 09:59:00 GMT', ms: 0 },
    { value: 'soon', ms: null },
  ])('Retry-After $value waits $ms ms', ({ value, ms }) => {
    expect(retryAfterMs(value, Date.parse('2026-12-17T10:00:00Z'))).toBe(ms);
  });
});
