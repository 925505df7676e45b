// @vitest-environment node
import { request as httpRequest } from 'node:http';
import { afterAll, beforeAll, beforeEach, describe, expect, test } from 'vitest';
import { errorReplies, openAIFixtures } from './fixtures';
import { startProviderStandIn, type ProviderStandIn } from './server';

// The stand-in answers as the services do: what their published documents accept is taken, in
// whatever order and with whatever optional members; what they refuse is refused with the
// provider's own status and body. Hand-made requests in the documents' own forms check both.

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
          (filename ? `; filename="${filename}"\r\nContent-Type: audio/mpeg` : '') +
          `\r\n\r\n${value}\r\n`,
      )
      .join('') + `--${boundary}--\r\n`;
  return { body, headers: { 'Content-Type': `multipart/form-data; boundary=${boundary}` } };
}
const FILE: Part = ['file', 'audio', 'audio.mp3'];
const post = (headers: Record<string, string>, parts: Part[]): RequestInit => {
  const form = multipart(parts);
  return { method: 'POST', headers: { ...headers, ...form.headers }, body: form.body };
};
const json = (authorization: string, body: unknown): RequestInit => ({
  method: 'POST',
  headers: { authorization, 'Content-Type': 'application/json' },
  body: JSON.stringify(body),
});
const audio = (headers: Record<string, string>): RequestInit => ({
  method: 'POST',
  headers: { 'Content-Type': 'audio/wav', ...headers },
  body: 'RIFF',
});
const ELEVENLABS = '/elevenlabs/v1/speech-to-text';
const OPENAI = '/openai/v1/audio/transcriptions';
const DEEPGRAM = '/deepgram/v1/listen';
const ASSEMBLYAI = '/assemblyai/v2/transcript';
// The AssemblyAI docs' own request (Model selection, Cloud endpoints).
const ASSEMBLY_REQUEST = {
  audio_url: 'https://assembly.ai/wildfires.mp3',
  speech_models: ['universal-3-pro', 'universal-2'],
  language_detection: true,
};

describe('the published request forms', () => {
  test.each([
    {
      name: 'ElevenLabs: model first, another file name, diarize "false", no granularity',
      path: ELEVENLABS,
      init: post({ 'xi-api-key': 'k' }, [
        ['model_id', 'scribe_v2'],
        FILE,
        ['diarize', 'false'],
        ['tag_audio_events', 'true'],
      ]),
    },
    {
      name: 'OpenAI: the "Segment timestamps" example',
      path: OPENAI,
      init: post({ Authorization: 'Bearer k' }, [
        FILE,
        ['timestamp_granularities[]', 'segment'],
        ['model', 'whisper-1'],
        ['response_format', 'verbose_json'],
      ]),
    },
    {
      name: 'OpenAI: the default example (gpt-4o-transcribe, plain json)',
      path: OPENAI,
      init: post({ Authorization: 'Bearer k' }, [FILE, ['model', 'gpt-4o-transcribe']]),
    },
    {
      name: 'Deepgram: the Getting Started local file',
      path: `${DEEPGRAM}?model=nova-3&smart_format=true`,
      init: audio({ Authorization: 'Token k' }),
    },
    {
      name: 'Deepgram: diarize_model and language detection',
      path: `${DEEPGRAM}?diarize_model=latest&detect_language=true`,
      init: audio({ Authorization: 'Token k' }),
    },
    {
      name: 'Deepgram: a hosted file',
      path: `${DEEPGRAM}?model=nova-3`,
      init: json('Token k', { url: 'https://dpgr.am/spacewalk.wav' }),
    },
    {
      name: "AssemblyAI: the docs' transcript request",
      path: ASSEMBLYAI,
      init: json('k', ASSEMBLY_REQUEST),
    },
  ])('$name is taken', async ({ path, init }) => {
    const response = await fetch(`${standIn.url}${path}`, init);
    expect(standIn.requests.map((r) => r.problems)).toEqual([[]]);
    expect(response.status).toBe(200);
  });

  test('OpenAI answers in the form asked for: segments, but no words unless asked', async () => {
    const segments = await fetch(
      `${standIn.url}${OPENAI}`,
      post({ Authorization: 'Bearer k' }, [
        FILE,
        ['model', 'whisper-1'],
        ['response_format', 'verbose_json'],
      ]),
    );
    expect(Object.keys((await segments.json()) as object)).toEqual(
      expect.not.arrayContaining(['words']),
    );
    const text = await fetch(
      `${standIn.url}${OPENAI}`,
      post({ Authorization: 'Bearer k' }, [
        FILE,
        ['model', 'whisper-1'],
        ['response_format', 'text'],
      ]),
    );
    expect(await text.text()).toBe('Hello there. How are you today?\n');
  });
});

describe('what the services refuse, in their own words', () => {
  test.each([
    {
      name: 'ElevenLabs: the removed scribe_v1',
      path: ELEVENLABS,
      init: post({ 'xi-api-key': 'k' }, [FILE, ['model_id', 'scribe_v1']]),
      status: 422,
      body: {
        detail: [
          {
            loc: ['body', 'model_id'],
            msg: "Input should be 'scribe_v2'",
            type: 'enum',
            input: 'scribe_v1',
          },
        ],
      },
    },
    {
      name: 'ElevenLabs: an unknown granularity and a boolean that is none',
      path: ELEVENLABS,
      init: post({ 'xi-api-key': 'k' }, [
        FILE,
        ['model_id', 'scribe_v2'],
        ['timestamps_granularity', 'sentence'],
        ['diarize', 'maybe'],
      ]),
      status: 422,
      body: {
        detail: [
          {
            loc: ['body', 'diarize'],
            msg: 'Input should be a valid boolean, unable to interpret input',
            type: 'bool_parsing',
            input: 'maybe',
          },
          {
            loc: ['body', 'timestamps_granularity'],
            msg: "Input should be 'none', 'word' or 'character'",
            type: 'enum',
            input: 'sentence',
          },
        ],
      },
    },
    {
      name: 'ElevenLabs: the key as a bearer token',
      path: ELEVENLABS,
      init: post({ Authorization: 'Bearer k' }, [FILE, ['model_id', 'scribe_v2']]),
      status: 401,
      body: { detail: { status: 'invalid_api_key', message: 'Invalid API key' } },
    },
    {
      name: 'OpenAI: a key in another scheme',
      path: OPENAI,
      init: post({ Authorization: 'Token k' }, [FILE, ['model', 'whisper-1']]),
      status: 401,
      body: openAIFixtures.unauthorized().body,
    },
    {
      name: 'OpenAI: an unknown response format',
      path: OPENAI,
      init: post({ Authorization: 'Bearer k' }, [
        FILE,
        ['model', 'whisper-1'],
        ['response_format', 'xml'],
      ]),
      status: 400,
      body: {
        error: {
          message:
            '\'xml\' is not one of ["json","text","srt","verbose_json","vtt","diarized_json"]',
          type: 'invalid_request_error',
          param: 'response_format',
          code: null,
        },
      },
    },
    {
      name: 'Deepgram: an unknown diarize_model and a boolean spelled otherwise',
      path: `${DEEPGRAM}?diarize_model=v3&smart_format=yes`,
      init: audio({ Authorization: 'Token k' }),
      status: 400,
      body: expect.objectContaining({
        err_code: 'Bad Request',
        err_msg:
          'diarize_model: unknown variant "v3", expected latest, v1 or v2; smart_format: invalid value "yes", expected true or false',
      }),
    },
    {
      name: 'Deepgram: a wrong key',
      path: DEEPGRAM,
      init: audio({ Authorization: 'Token other' }),
      status: 401,
      body: expect.objectContaining({ err_code: 'INVALID_AUTH', err_msg: 'Invalid credentials.' }),
    },
    {
      name: 'AssemblyAI: a request without speech_models',
      path: ASSEMBLYAI,
      init: json('k', { audio_url: ASSEMBLY_REQUEST.audio_url }),
      status: 400,
      body: { error: 'speech_models is required: there is no default model' },
    },
    {
      name: 'AssemblyAI: an unknown model and a member the schema does not have',
      path: ASSEMBLYAI,
      init: json('k', { ...ASSEMBLY_REQUEST, speech_models: ['nano'], language: 'fr' }),
      status: 400,
      body: { error: 'Invalid parameters: language; Unknown speech models: nano' },
    },
    {
      name: 'AssemblyAI: a wrong key',
      path: ASSEMBLYAI,
      init: json('other', ASSEMBLY_REQUEST),
      status: 401,
      body: { error: 'Authentication error, API token missing/invalid' },
    },
    {
      name: 'a path of no provider',
      path: '/nowhere',
      init: { method: 'GET' },
      status: 404,
      body: { stand_in: 'no provider at /nowhere' },
    },
  ])('$name', async ({ path, init, status, body }) => {
    const response = await fetch(`${standIn.url}${path}`, init);
    expect([response.status, await response.json()]).toEqual([status, body]);
    expect(standIn.requests[0].problems.length).toBeGreaterThan(0);
  });

  test('OpenAI refuses a request over 25 MiB with 413', async () => {
    const response = await fetch(
      `${standIn.url}${OPENAI}`,
      post({ Authorization: 'Bearer k' }, [
        ['file', 'a'.repeat(25 * 1024 * 1024), 'long.webm'],
        ['model', 'whisper-1'],
      ]),
    );
    expect(response.status).toBe(413);
    expect(((await response.json()) as { error: { message: string } }).error.message).toMatch(
      /^Maximum content size limit \(26214400\) exceeded \(\d+ bytes read\)$/,
    );
  });
});

describe('staged replies', () => {
  test('answer the chosen kind of request the chosen number of times, headers included', async () => {
    standIn.stage('assemblyai', {
      kind: 'status',
      times: 2,
      reply: errorReplies.tooManyRequests(7),
    });
    const created = await fetch(`${standIn.url}${ASSEMBLYAI}`, json('k', ASSEMBLY_REQUEST));
    const { id } = (await created.json()) as { id: string };
    const check = () =>
      fetch(`${standIn.url}${ASSEMBLYAI}/${id}`, { headers: { authorization: 'k' } });
    const first = await check();
    expect([first.status, first.headers.get('retry-after')]).toEqual([429, '7']);
    expect(first.headers.get('access-control-expose-headers')).toBe('Retry-After');
    expect((await check()).status).toBe(429);
    expect((await check()).status).toBe(200);
    expect(standIn.requests.map((r) => [r.kind, r.status, r.staged])).toEqual([
      ['create', 200, false],
      ['status', 429, true],
      ['status', 429, true],
      ['status', 200, false],
    ]);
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
