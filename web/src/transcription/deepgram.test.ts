// @vitest-environment node
import { describe, expect, test } from 'vitest';
import { DEEPGRAM_TEXT } from '../../test/provider-stand-in';
import { withProviderStandIn } from '../../test/provider-stand-in/vitest';
import { toDeepgramTranscription, transcribeDeepgram } from './deepgram';
import type { Transcription } from './types';

const standIn = withProviderStandIn({ apiKey: 'dg-test' });
const rows = (t: Transcription) =>
  t.segments.map((s) => [s.speaker, s.text, s.startTime, s.endTime]);
const entry = () => ({ providerType: 'deepgram', endpoint: standIn().endpoint('deepgram') });

describe('Deepgram', () => {
  test.each([
    {
      diarize: true,
      query:
        'model=nova-3&smart_format=true&utterances=true&detect_language=true&diarize_model=latest',
    },
    {
      diarize: false,
      query: 'model=nova-3&smart_format=true&utterances=true&detect_language=true',
    },
  ])(
    'sends the raw audio with its type, a Token key and the query (diarize $diarize)',
    async ({ diarize, query }) => {
      const audio = new Blob([new Uint8Array([0x1a, 0x45, 0xdf, 0xa3, 7, 7])], {
        type: 'audio/webm;codecs=opus',
      });
      await transcribeDeepgram(audio, 'dg-test', diarize, entry());
      const [request] = standIn().requests;
      expect(request.problems).toEqual([]);
      expect([request.method, request.path]).toEqual(['POST', '/v1/listen']);
      expect(new URLSearchParams(request.query).toString()).toBe(query);
      expect(request.headers.authorization).toBe('Token dg-test');
      expect(request.headers['content-type']).toBe('audio/webm;codecs=opus');
      expect(request.body).toEqual(Buffer.from(await audio.arrayBuffer()));
    },
  );

  test.each([
    {
      name: 'utterances with speakers',
      fixture: 'speakers' as const,
      diarize: true,
      expected: [
        ['Speaker 1', 'Hello there.', 0.08, 0.9],
        ['Speaker 2', 'Hi Anna.', 1.8, 2.6],
      ],
    },
    {
      name: 'utterances without speakers',
      fixture: 'speakers' as const,
      diarize: false,
      expected: [
        ['Speaker 1', 'Hello there.', 0.08, 0.9],
        ['Speaker 1', 'Hi Anna.', 1.8, 2.6],
      ],
    },
    {
      name: 'words grouped by speaker when there are no utterances',
      fixture: 'no-utterances' as const,
      diarize: true,
      expected: [
        ['Speaker 1', 'Hello there.', 0.08, 0.9],
        ['Speaker 2', 'Hi Anna.', 1.8, 2.6],
      ],
    },
  ])('segments from $name', async ({ fixture, diarize, expected }) => {
    standIn().use('deepgram', fixture);
    const transcript = await transcribeDeepgram(
      new Blob(['a'], { type: 'audio/wav' }),
      'dg-test',
      diarize,
      entry(),
    );
    expect(rows(transcript)).toEqual(expected);
    expect(transcript).toMatchObject({ text: DEEPGRAM_TEXT, language: 'en', duration: 3.05 });
  });

  test('the published example reply gives its utterance and its detected language', async () => {
    standIn().use('deepgram', 'published');
    const transcript = await transcribeDeepgram(
      new Blob(['a'], { type: 'audio/wav' }),
      'dg-test',
      true,
      entry(),
    );
    const spoken =
      'four score and seven years ago our fathers brought forth on this continent a new nation';
    expect(rows(transcript)).toEqual([['Speaker 1', spoken, 0.41915998, 5.43012]]);
    // The example's metadata holds placeholders: a duration of 0.
    expect(transcript).toMatchObject({ text: spoken, language: 'fr', duration: 0 });
  });

  test('takes a detected language and falls back to the last word for the duration', () => {
    const transcript = toDeepgramTranscription({
      results: {
        channels: [
          {
            detected_language: 'de',
            alternatives: [
              {
                transcript: 'Hallo',
                words: [{ word: 'hallo', punctuated_word: 'Hallo', start: 0.1, end: 0.7 }],
              },
            ],
          },
        ],
      },
    });
    expect(rows(transcript)).toEqual([['Speaker 1', 'Hallo', 0.1, 0.7]]);
    expect(transcript).toMatchObject({ language: 'de', duration: 0.7 });
  });
});
