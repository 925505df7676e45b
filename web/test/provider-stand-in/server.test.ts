// @vitest-environment node
import { request as httpRequest } from 'node:http';
import { afterAll, beforeAll, beforeEach, describe, expect, test } from 'vitest';
import { startProviderStandIn, type ProviderStandIn } from './server';

// The stand-in is what catches a client's wrong request form, so its own checks are tested here
// with hand-made requests that each break one rule.

let standIn: ProviderStandIn;
beforeAll(async () => {
  standIn = await startProviderStandIn({ apiKey: 'k' });
});
afterAll(() => standIn.stop());
beforeEach(() => standIn.reset());

type Part = [name: string, value: string, filename?: string];
function multipart(parts: Part[]) {
  const boundary = 'test-boundary';
  const body =
    parts
      .map(
        ([name, value, filename]) =>
          `--${boundary}\r\nContent-Disposition: form-data; name="${name}"` +
          (filename ? `; filename="${filename}"\r\nContent-Type: audio/webm` : '') +
          `\r\n\r\n${value}\r\n`,
      )
      .join('') + `--${boundary}--\r\n`;
  return { body, headers: { 'Content-Type': `multipart/form-data; boundary=${boundary}` } };
}
const elevenLabsForm = (...parts: Part[]) => multipart(parts);
const FILE: Part = ['file', 'audio', 'recording.webm'];

describe('the request checks', () => {
  const cases: {
    name: string;
    path: string;
    init: RequestInit;
    status: number;
    problems: string[];
  }[] = [
    {
      name: 'ElevenLabs fields out of order',
      path: '/elevenlabs/v1/speech-to-text',
      init: {
        method: 'POST',
        headers: { 'xi-api-key': 'k', ...elevenLabsForm().headers },
        body: elevenLabsForm(['model_id', 'scribe_v1'], FILE, ['timestamps_granularity', 'word'])
          .body,
      },
      status: 400,
      problems: [
        'form fields model_id, file, timestamps_granularity, expected file, model_id, [language_code], [diarize], timestamps_granularity',
      ],
    },
    {
      name: 'ElevenLabs with another file name and diarize "false"',
      path: '/elevenlabs/v1/speech-to-text',
      init: {
        method: 'POST',
        headers: { 'xi-api-key': 'k', ...elevenLabsForm().headers },
        body: elevenLabsForm(
          ['file', 'audio', 'audio.mp3'],
          ['model_id', 'scribe_v1'],
          ['diarize', 'false'],
          ['timestamps_granularity', 'word'],
        ).body,
      },
      status: 400,
      problems: [
        'file name "audio.mp3", expected "recording.webm"',
        'field diarize is "false", expected "true"',
      ],
    },
    {
      name: 'ElevenLabs with the key as a bearer token',
      path: '/elevenlabs/v1/speech-to-text?model_id=scribe_v1',
      init: {
        method: 'POST',
        headers: { Authorization: 'Bearer k', ...elevenLabsForm().headers },
        body: elevenLabsForm(FILE, ['model_id', 'scribe_v1'], ['timestamps_granularity', 'word'])
          .body,
      },
      status: 400,
      problems: [
        'unexpected query model_id=scribe_v1',
        'unexpected Authorization header; the key belongs in xi-api-key',
      ],
    },
    {
      name: 'OpenAI with a key in another scheme',
      path: '/openai/v1/audio/transcriptions',
      init: {
        method: 'POST',
        headers: { Authorization: 'Token k', ...multipart([]).headers },
        body: multipart([
          FILE,
          ['model', 'whisper-1'],
          ['response_format', 'verbose_json'],
          ['timestamp_granularities[]', 'word'],
          ['timestamp_granularities[]', 'segment'],
        ]).body,
      },
      status: 401,
      problems: ['authorization header does not carry the key in the form "Bearer <key>"'],
    },
    {
      name: 'Deepgram with diarize=false and a form body',
      path: '/deepgram/v1/listen?model=nova-3&smart_format=true&utterances=true&diarize=false',
      init: {
        method: 'POST',
        headers: { Authorization: 'Token k', ...multipart([]).headers },
        body: 'x',
      },
      status: 400,
      problems: [
        'query model=nova-3&smart_format=true&utterances=true&diarize=false, expected model=nova-3&smart_format=true&utterances=true&diarize=true (diarize=true only when asked)',
        "Content-Type multipart/form-data; boundary=test-boundary, expected the audio's own media type",
      ],
    },
    {
      name: 'AssemblyAI with an audio_url it never gave',
      path: '/assemblyai/v2/transcript',
      init: {
        method: 'POST',
        headers: { authorization: 'k', 'Content-Type': 'application/json' },
        body: JSON.stringify({ audio_url: 'https://example.com/a.webm', speaker_labels: false }),
      },
      status: 400,
      problems: [
        'audio_url "https://example.com/a.webm" is not an upload_url this stand-in gave',
        'speaker_labels present but not true; leave it out when not asked',
      ],
    },
    {
      name: 'a path of no provider',
      path: '/nowhere',
      init: { method: 'GET' },
      status: 404,
      problems: ['no provider at /nowhere'],
    },
  ];

  test.each(cases)('$name', async ({ path, init, status, problems }) => {
    const response = await fetch(`${standIn.url}${path}`, init);
    expect(response.status).toBe(status);
    expect(standIn.requests.map((r) => r.problems)).toEqual([problems]);
  });
});

describe('serving browsers and hosts', () => {
  test('answers a CORS preflight, and every reply carries the allow-origin header', async () => {
    const preflight = await fetch(standIn.endpoint('deepgram'), {
      method: 'OPTIONS',
      headers: {
        Origin: 'http://127.0.0.1:4173',
        'Access-Control-Request-Method': 'POST',
        'Access-Control-Request-Headers': 'authorization,content-type',
      },
    });
    expect(preflight.status).toBe(204);
    expect(preflight.headers.get('access-control-allow-origin')).toBe('*');
    expect(preflight.headers.get('access-control-allow-headers')).toBe(
      'authorization,content-type',
    );
    const reply = await fetch(`${standIn.url}/nowhere`);
    expect(reply.headers.get('access-control-allow-origin')).toBe('*');
    expect(standIn.requests).toHaveLength(1);
  });

  test('without CORS it acts like a service that refuses cross-origin requests', async () => {
    const strict = await startProviderStandIn({ cors: false });
    try {
      const preflight = await fetch(strict.endpoint('deepgram'), { method: 'OPTIONS' });
      expect(preflight.status).toBe(405);
      expect(preflight.headers.get('access-control-allow-origin')).toBeNull();
    } finally {
      await strict.stop();
    }
  });

  test('a request routed by host name reaches that provider without a prefix', async () => {
    const status = await new Promise<number>((resolve, reject) => {
      const { port } = new URL(standIn.url);
      const outgoing = httpRequest(
        {
          host: '127.0.0.1',
          port,
          method: 'POST',
          path: '/v2/upload',
          headers: { Host: 'api.assemblyai.com', authorization: 'k' },
        },
        (response) => {
          response.resume();
          resolve(response.statusCode ?? 0);
        },
      );
      outgoing.on('error', reject);
      outgoing.end('audio');
    });
    expect(status).toBe(200);
    expect(standIn.requests.map((r) => [r.provider, r.path])).toEqual([
      ['assemblyai', '/v2/upload'],
    ]);
  });
});
