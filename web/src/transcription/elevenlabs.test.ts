// @vitest-environment node
import { describe, expect, test, vi } from 'vitest';
import { ELEVENLABS_TEXT, ELEVENLABS_UNTIMED_TEXT } from '../../test/provider-stand-in';
import { withProviderStandIn } from '../../test/provider-stand-in/vitest';
import { ELEVENLABS_ENDPOINT, toTranscription, transcribeElevenLabs } from './elevenlabs';
import type { Transcription } from './types';

// Inner spaces and signs stay as given; fetch itself strips a header value's outer white space.
const KEY = 'sk_key with spaces+/=';
const standIn = withProviderStandIn({ apiKey: KEY });
const webm = () =>
  new Blob([new Uint8Array([0x1a, 0x45, 0xdf, 0xa3, 1, 2, 3])], { type: 'audio/webm;codecs=opus' });
type Args = [languageCode: string | undefined, modelId: string | undefined, diarize: boolean];
const rows = (t: Transcription) =>
  t.segments.map((s) => [s.speaker, s.text, s.startTime, s.endTime]);

describe('the ElevenLabs request', () => {
  test.each([
    {
      name: 'diarize on, no language',
      args: [undefined, undefined, true] as Args,
      fields: [
        ['model_id', 'scribe_v2'],
        ['diarize', 'true'],
        ['timestamps_granularity', 'word'],
      ],
    },
    {
      name: 'diarize off leaves the field out, never "false"',
      args: [undefined, undefined, false] as Args,
      fields: [
        ['model_id', 'scribe_v2'],
        ['timestamps_granularity', 'word'],
      ],
    },
    {
      name: 'an empty language code leaves the field out',
      args: ['', undefined, true] as Args,
      fields: [
        ['model_id', 'scribe_v2'],
        ['diarize', 'true'],
        ['timestamps_granularity', 'word'],
      ],
    },
    {
      name: 'a language code keeps the table order',
      args: ['de', undefined, true] as Args,
      fields: [
        ['model_id', 'scribe_v2'],
        ['language_code', 'de'],
        ['diarize', 'true'],
        ['timestamps_granularity', 'word'],
      ],
    },
  ])('$name', async ({ args, fields }) => {
    const audio = webm();
    await transcribeElevenLabs(audio, KEY, ...args);
    const [request] = standIn().requests;
    expect(request.problems).toEqual([]);
    const [file, ...rest] = request.parts ?? [];
    expect([file.name, file.filename, file.contentType]).toEqual([
      'file',
      'recording.webm',
      'audio/webm;codecs=opus',
    ]);
    expect(file.data).toEqual(Buffer.from(await audio.arrayBuffer()));
    expect(rest.map((part) => [part.name, part.value])).toEqual(fields);
  });

  test("goes by default to the service's address with the key, untouched, in xi-api-key alone", async () => {
    const seen = vi.fn(globalThis.fetch);
    vi.stubGlobal('fetch', seen);
    await transcribeElevenLabs(webm(), KEY);
    expect(seen.mock.calls[0][0].toString()).toBe(ELEVENLABS_ENDPOINT);
    const [request] = standIn().requests;
    expect([request.method, request.path, request.query]).toEqual([
      'POST',
      '/v1/speech-to-text',
      [],
    ]);
    expect(request.headers['xi-api-key']).toBe(KEY);
    expect(request.headers.authorization).toBeUndefined();
    expect(request.headers['content-type']).toMatch(/^multipart\/form-data; boundary=/);
  });

  test('a picked file keeps its own media type under the name recording.webm', async () => {
    await transcribeElevenLabs(new Blob(['ID3'], { type: 'audio/mpeg' }), KEY);
    const file = standIn().requests[0].parts?.[0];
    expect([file?.filename, file?.contentType]).toEqual(['recording.webm', 'audio/mpeg']);
  });
});

describe('the ElevenLabs reply', () => {
  test('words with two speakers, spacing and an audio event become two segments', async () => {
    const transcript = await transcribeElevenLabs(webm(), KEY);
    expect(rows(transcript)).toEqual([
      ['Speaker 1', 'Hello there.', 0, 0.9],
      ['Speaker 2', 'Hi Anna.', 1.0, 2.9],
    ]);
    expect(transcript).toMatchObject({ text: ELEVENLABS_TEXT, language: 'en', duration: 2.9 });
    expect(transcript.createdAt).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    expect(transcript.id).toMatch(/^[0-9a-f-]{36}$/);
  });

  test('the published example reply gives its one segment', async () => {
    standIn().use('elevenlabs', 'published');
    const transcript = await transcribeElevenLabs(webm(), KEY);
    expect(rows(transcript)).toEqual([['Speaker 2', 'Hello world!', 0, 1.2]]);
    expect(transcript).toMatchObject({ text: 'Hello world!', language: 'en', duration: 1.2 });
  });

  test('items without times keep the transcript, and its times hold every word', async () => {
    // "there." and "Hi" have no times, "Anna." only a start: each segment reaches the nearest
    // times around its untimed words, and spacing without times changes nothing.
    standIn().use('elevenlabs', 'untimed');
    const transcript = await transcribeElevenLabs(webm(), KEY);
    expect(rows(transcript)).toEqual([
      ['Speaker 1', 'Hello there.', 0.1, 1.9],
      ['Speaker 2', 'Hi Anna.', 0.4, 2.5],
    ]);
    expect(transcript).toMatchObject({ text: ELEVENLABS_UNTIMED_TEXT, duration: 2.5 });
  });

  test('without speaker ids all words form one segment of Speaker 1', async () => {
    const transcript = await transcribeElevenLabs(webm(), KEY, undefined, undefined, false);
    expect(rows(transcript)).toEqual([['Speaker 1', 'Hello there. Hi Anna.', 0, 2.9]]);
  });

  test('an empty word list gives no segments and duration 0, keeping the text', () => {
    const transcript = toTranscription({ text: 'Silence.', language_code: 'fr', words: [] });
    expect(transcript).toMatchObject({
      text: 'Silence.',
      language: 'fr',
      duration: 0,
      segments: [],
    });
  });

  test('the duration is the end of the last item of any type', () => {
    const transcript = toTranscription({
      text: 'Hi',
      language_code: 'en',
      words: [
        { text: 'Hi', type: 'word', start: 0, end: 0.5, speaker_id: 'speaker_0' },
        { text: '(music)', type: 'audio_event', start: 0.6, end: 4.25, speaker_id: 'speaker_0' },
      ],
    });
    expect(transcript.duration).toBe(4.25);
  });

  test.each([
    {
      name: 'a refusal with status 401 and a JSON body',
      fixture: 'unauthorized' as const,
      message:
        'Transcription failed: 401 - {"detail":{"status":"invalid_api_key","message":"Invalid API key"}}',
    },
    {
      name: 'a refusal with an empty body',
      fixture: { status: 503, body: '' },
      message: 'Transcription failed: 503 - ',
    },
    {
      name: 'a success whose body is not JSON',
      fixture: 'not-json' as const,
      message: 'Transcription failed: ElevenLabs sent a reply that is not JSON',
    },
    {
      name: 'a success without a words list',
      fixture: 'no-words-list' as const,
      message: 'Transcription failed: ElevenLabs sent a reply without a words list',
    },
  ])('$name rejects', async ({ fixture, message }) => {
    standIn().use('elevenlabs', fixture);
    await expect(transcribeElevenLabs(webm(), KEY)).rejects.toThrow(new Error(message));
  });

  test('the removed scribe_v1 is refused by the service with its validation error', async () => {
    await expect(transcribeElevenLabs(webm(), KEY, undefined, 'scribe_v1')).rejects.toThrow(
      new Error(
        `Transcription failed: 422 - {"detail":[{"loc":["body","model_id"],"msg":"Input should be 'scribe_v2'","type":"enum","input":"scribe_v1"}]}`,
      ),
    );
  });

  test('a wrong key is refused by the service with its own body', async () => {
    await expect(transcribeElevenLabs(webm(), 'sk_other')).rejects.toThrow(
      'Transcription failed: 401 - {"detail":{"status":"invalid_api_key","message":"Invalid API key"}}',
    );
  });
});
