// @vitest-environment node
import { describe, expect, test } from 'vitest';
import { CUSTOM_TEXT, OPENAI_TEXT } from '../../test/provider-stand-in';
import { withProviderStandIn } from '../../test/provider-stand-in/vitest';
import { transcribeCustom } from './custom';
import { audioFileName, transcribeOpenAI, whisperLanguageCode } from './openai';
import type { Transcription } from './types';

const standIn = withProviderStandIn({ apiKey: 'sk-test' });
const webm = () =>
  new Blob([new Uint8Array([0x1a, 0x45, 0xdf, 0xa3, 9])], { type: 'audio/webm;codecs=opus' });
const rows = (t: Transcription) =>
  t.segments.map((s) => [s.speaker, s.text, s.startTime, s.endTime]);
const fields = () =>
  standIn().requests[0].parts?.map((part) => [part.name, part.filename ?? part.value]);

describe('OpenAI', () => {
  test('sends the Whisper form with a bearer token to the entry endpoint', async () => {
    await transcribeOpenAI(webm(), 'sk-test', true, {
      providerType: 'openai',
      endpoint: standIn().endpoint('openai'),
    });
    const [request] = standIn().requests;
    expect(request.problems).toEqual([]);
    expect([request.provider, request.method, request.path]).toEqual([
      'openai',
      'POST',
      '/v1/audio/transcriptions',
    ]);
    expect(request.headers.authorization).toBe('Bearer sk-test');
    expect(request.headers['xi-api-key']).toBeUndefined();
    expect(fields()).toEqual([
      ['file', 'recording.webm'],
      ['model', 'whisper-1'],
      ['response_format', 'verbose_json'],
      ['timestamp_granularities[]', 'word'],
      ['timestamp_granularities[]', 'segment'],
    ]);
  });

  test('cuts the transcript at the reply segments, all Speaker 1, with the language as a code', async () => {
    const transcript = await transcribeOpenAI(webm(), 'sk-test', true, {
      providerType: 'openai',
      endpoint: 'https://api.openai.com/v1/audio/transcriptions',
    });
    expect(rows(transcript)).toEqual([
      ['Speaker 1', 'Hello there.', 0, 1.9],
      ['Speaker 1', 'How are you today?', 2.0, 4.8],
    ]);
    expect(transcript).toMatchObject({ text: OPENAI_TEXT, language: 'en', duration: 5.2 });
  });

  test.each([
    ['audio/webm;codecs=opus', 'recording.webm'],
    ['audio/mpeg', 'recording.mp3'],
    ['audio/x-wav', 'recording.wav'],
    ['audio/x-m4a', 'recording.m4a'],
    ['AUDIO/FLAC', 'recording.flac'],
    ['', 'recording.webm'],
  ])('a %j audio travels as %j, since Whisper tells the format by the name', (type, name) => {
    expect(audioFileName(new Blob(['x'], { type }))).toBe(name);
  });

  test.each([
    ['english', 'en'],
    ['Haitian Creole', 'ht'],
    ['en', 'en'],
    ['klingon', 'klingon'],
    [undefined, ''],
  ])('the language %j is given as %j', (language, code) => {
    expect(whisperLanguageCode(language)).toBe(code);
  });
});

describe('custom (OpenAI-compatible)', () => {
  const entry = () => ({ providerType: 'custom', endpoint: standIn().endpoint('custom') });

  test.each([
    { name: 'with a key, as a bearer token', key: 'sk-test', authorization: 'Bearer sk-test' },
    { name: 'without a key, no Authorization at all', key: '', authorization: undefined },
  ])('sends the plain form $name', async ({ key, authorization }) => {
    await transcribeCustom(webm(), key, false, entry());
    const [request] = standIn().requests;
    expect(request.problems).toEqual([]);
    expect(request.headers.authorization).toBe(authorization);
    expect(fields()).toEqual([
      ['file', 'recording.webm'],
      ['model', 'whisper-1'],
      ['response_format', 'verbose_json'],
    ]);
  });

  test('reads a reply with a language code and bare segments', async () => {
    const transcript = await transcribeCustom(webm(), 'sk-test', false, entry());
    expect(rows(transcript)).toEqual([
      ['Speaker 1', 'Local servers', 0, 1.4],
      ['Speaker 1', 'speak too.', 1.4, 3.1],
    ]);
    expect(transcript).toMatchObject({ text: CUSTOM_TEXT, language: 'en', duration: 3.5 });
  });

  test('a reply of text alone becomes one segment', async () => {
    standIn().use('custom', 'text-only');
    const transcript = await transcribeCustom(webm(), 'sk-test', false, entry());
    expect(rows(transcript)).toEqual([['Speaker 1', CUSTOM_TEXT, 0, 0]]);
    expect(transcript).toMatchObject({ text: CUSTOM_TEXT, language: '', duration: 0 });
  });
});
