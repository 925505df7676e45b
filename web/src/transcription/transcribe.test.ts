// @vitest-environment node
import { createServer } from 'node:net';
import { afterEach, describe, expect, test, vi } from 'vitest';
import { PROVIDER_IDS, type ProviderId } from '../../test/provider-stand-in';
import { withProviderStandIn } from '../../test/provider-stand-in/vitest';
import { ELEVENLABS_DEFAULT_ENDPOINT, getProvider } from '../settings/providers';
import { describeEndpoint, UNSENDABLE_KEY_MESSAGE } from './request';
import { OPENAI_MAX_UPLOAD_BYTES, transcribeWithModel } from './transcribe';

const KEY = 'key-under-test';
const standIn = withProviderStandIn({ apiKey: KEY });
const audio = () => new Blob([new Uint8Array([0x1a, 0x45, 0xdf, 0xa3, 3])], { type: 'audio/webm' });
const BROWSER_HINT =
  ' In a plain browser this also happens when the service refuses cross-origin requests; the desktop app can reach it.';

afterEach(() => {
  delete (globalThis as Record<string, unknown>).__TOLMI_HOST__;
});

async function closedPort(): Promise<number> {
  const server = createServer();
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address() as { port: number };
  await new Promise((resolve) => server.close(resolve));
  return port;
}

describe('transcribeWithModel', () => {
  test.each(PROVIDER_IDS)(
    'an entry of the type "%s" is served by its own provider only',
    async (type) => {
      standIn().use('assemblyai', 'completed-at-once');
      const transcript = await transcribeWithModel(audio(), KEY, true, {
        providerType: type,
        endpoint: standIn().endpoint(type),
      });

      expect(transcript.segments.length).toBeGreaterThan(0);
      const requests = standIn().requests;
      expect(requests.map((r) => [r.provider, r.problems])).toEqual(requests.map(() => [type, []]));
      for (const request of requests) {
        const elsewhere = [
          request.path,
          JSON.stringify(request.query),
          ...(request.parts ?? []).map((p) => p.value),
        ];
        expect(elsewhere.filter((text) => text.includes(KEY))).toEqual([]);
        const authHeaders = Object.entries(request.headers).filter(([, value]) =>
          value.includes(KEY),
        );
        expect(authHeaders.map(([name]) => name)).toEqual([
          type === 'elevenlabs' ? 'xi-api-key' : 'authorization',
        ]);
      }
    },
  );

  test('an entry without an endpoint uses the catalogue default', async () => {
    await transcribeWithModel(audio(), KEY, false, { providerType: 'openai', endpoint: '' });
    expect(standIn().requestsTo('openai')).toHaveLength(1);
  });

  test.each([
    [
      'ostrel',
      'Transcription failed: the provider type "ostrel" is not supported; add a model of a supported provider in Settings',
    ],
    [
      '',
      'Transcription failed: the provider type "" is not supported; add a model of a supported provider in Settings',
    ],
  ])('a type outside the catalogue (%j) fails naming it', async (type, message) => {
    await expect(
      transcribeWithModel(audio(), KEY, true, { providerType: type, endpoint: '' }),
    ).rejects.toThrow(new Error(message));
    expect(standIn().requests).toEqual([]);
  });

  test.each([
    { type: 'custom', name: 'Custom / Self-Hosted' },
    { type: 'elevenlabs', name: 'ElevenLabs' },
  ])('a $type endpoint that is no http address fails naming it', async ({ type, name }) => {
    await expect(
      transcribeWithModel(audio(), KEY, false, {
        providerType: type,
        endpoint: 'ftp://files.example/x',
      }),
    ).rejects.toThrow(
      new Error(
        `Transcription failed: the ${name} endpoint "ftp://files.example/x" is not an http or https address`,
      ),
    );
    expect(standIn().requests).toEqual([]);
  });
});

describe("an ElevenLabs entry's endpoint", () => {
  // The same request form wherever it goes: only the address follows the entry.
  test.each([
    { name: "the catalogue's", endpoint: () => ELEVENLABS_DEFAULT_ENDPOINT, edited: false },
    { name: 'none (an entry from the oldest settings)', endpoint: () => '', edited: false },
    { name: 'an edited one', endpoint: () => standIn().endpoint('elevenlabs'), edited: true },
  ])('$name gets the ElevenLabs request', async ({ endpoint, edited }) => {
    const seen = vi.fn(globalThis.fetch);
    vi.stubGlobal('fetch', seen);
    await transcribeWithModel(audio(), KEY, true, {
      providerType: 'elevenlabs',
      endpoint: endpoint(),
    });

    const sentTo = edited ? standIn().endpoint('elevenlabs') : ELEVENLABS_DEFAULT_ENDPOINT;
    expect(seen.mock.calls.map(([url]) => url.toString())).toEqual([sentTo]);
    const [request] = standIn().requests;
    expect([request.provider, request.method, request.path, request.problems]).toEqual([
      'elevenlabs',
      'POST',
      '/v1/speech-to-text',
      [],
    ]);
    expect(request.headers['xi-api-key']).toBe(KEY);
    expect(request.parts?.map((part) => [part.name, part.filename ?? part.value])).toEqual([
      ['file', 'recording.webm'],
      ['model_id', 'scribe_v2'],
      ['diarize', 'true'],
      ['timestamps_granularity', 'word'],
    ]);
  });
});

describe('failures of the four other provider types', () => {
  const body401: Record<Exclude<ProviderId, 'elevenlabs'>, string> = {
    openai:
      '{"error":{"message":"Incorrect API key provided.","type":"invalid_request_error","param":null,"code":"invalid_api_key"}}',
    deepgram:
      '{"err_code":"INVALID_AUTH","err_msg":"Invalid credentials.","request_id":"5d3c1a48-1f0e-4a8c-9a38-3b7f2e7d9c10"}',
    assemblyai: '{"error":"Authentication error, API token missing/invalid"}',
    custom: '{"detail":"Invalid or missing API key"}',
  };
  const cases = [
    ...(['openai', 'deepgram', 'assemblyai', 'custom'] as const).flatMap((type) => [
      {
        type,
        fixture: 'unauthorized' as const,
        message: `Transcription failed: 401 - ${body401[type]}`,
      },
      {
        type,
        fixture: 'not-json' as const,
        message: `Transcription failed: ${getProvider(type)?.name} sent a reply that is not JSON`,
      },
    ]),
    {
      type: 'openai',
      fixture: 'no-text',
      message: 'Transcription failed: OpenAI sent a reply without a text',
    },
    {
      type: 'custom',
      fixture: 'no-text',
      message: 'Transcription failed: Custom / Self-Hosted sent a reply without a text',
    },
    {
      type: 'deepgram',
      fixture: 'no-results',
      message: 'Transcription failed: Deepgram sent a reply without results',
    },
    {
      type: 'assemblyai',
      fixture: 'no-text',
      message: 'Transcription failed: AssemblyAI sent a completed transcript without text or words',
    },
  ] as const;

  test.each(cases)('$type, $fixture', async ({ type, fixture, message }) => {
    standIn().use(type, fixture);
    await expect(
      transcribeWithModel(audio(), KEY, true, {
        providerType: type,
        endpoint: standIn().endpoint(type),
      }),
    ).rejects.toThrow(new Error(message));
  });

  test('a refusal with an error status of a server keeps its body as received', async () => {
    standIn().use('custom', {
      status: 500,
      body: 'Internal Server Error\n',
      contentType: 'text/plain',
    });
    await expect(
      transcribeWithModel(audio(), '', false, {
        providerType: 'custom',
        endpoint: standIn().endpoint('custom'),
      }),
    ).rejects.toThrow(new Error('Transcription failed: 500 - Internal Server Error\n'));
  });
});

describe('a key that cannot travel in a header', () => {
  const unsendable = [
    { name: 'a zero-width space', key: `${KEY}\u200b` },
    { name: 'a line break inside', key: `sk_first\nsk_second` },
    { name: 'an ellipsis', key: 'sk_abc…' },
  ];
  test.each(PROVIDER_IDS.flatMap((type) => unsendable.map((row) => ({ type, ...row }))))(
    '$type: $name fails naming the key, and nothing is sent',
    async ({ type, key }) => {
      standIn().use('assemblyai', 'completed-at-once');
      const failure = transcribeWithModel(audio(), key, true, {
        providerType: type,
        endpoint: standIn().endpoint(type),
      });
      await expect(failure).rejects.toThrow(new Error(UNSENDABLE_KEY_MESSAGE));
      await expect(failure).rejects.not.toHaveProperty('cause');
      expect(standIn().requests).toEqual([]);
    },
  );

  test.each(PROVIDER_IDS)(
    '%s: a line break after the key is dropped, as fetch does',
    async (type) => {
      standIn().use('assemblyai', 'completed-at-once');
      await transcribeWithModel(audio(), `${KEY}\r\n`, true, {
        providerType: type,
        endpoint: standIn().endpoint(type),
      });
      expect(standIn().requests.map((r) => r.problems)).toEqual(standIn().requests.map(() => []));
    },
  );
});

describe('an unreachable endpoint', () => {
  test('names the provider and the endpoint, and says what a plain browser cannot do', async () => {
    const endpoint = `http://127.0.0.1:${await closedPort()}/v1/audio/transcriptions`;
    const failure = transcribeWithModel(audio(), KEY, false, { providerType: 'custom', endpoint });
    await expect(failure).rejects.toThrow(
      new Error(
        `Transcription failed: could not reach Custom / Self-Hosted at ${endpoint}.${BROWSER_HINT}`,
      ),
    );
    await expect(failure).rejects.toHaveProperty('cause.message', 'fetch failed');
  });

  test.each([
    {
      type: 'elevenlabs',
      endpoint: '',
      shown: 'ElevenLabs at https://api.elevenlabs.io/v1/speech-to-text',
    },
    {
      type: 'elevenlabs',
      endpoint: 'https://user:secret@stt-proxy.lan/v1/speech-to-text?token=secret',
      shown: 'ElevenLabs at https://stt-proxy.lan/v1/speech-to-text',
    },
    {
      type: 'openai',
      endpoint: '',
      shown: 'OpenAI at https://api.openai.com/v1/audio/transcriptions',
    },
    {
      type: 'deepgram',
      endpoint: 'https://dg.example/v1/listen',
      shown: 'Deepgram at https://dg.example/v1/listen',
    },
    {
      type: 'assemblyai',
      endpoint: '',
      shown: 'AssemblyAI at https://api.assemblyai.com/v2/transcript',
    },
    {
      type: 'custom',
      endpoint: 'http://user:secret@whisper.lan:9000/v1/audio/transcriptions?token=secret',
      shown: 'Custom / Self-Hosted at http://whisper.lan:9000/v1/audio/transcriptions',
    },
  ])('inside the host: $shown, without credentials or query', async ({ type, endpoint, shown }) => {
    (globalThis as Record<string, unknown>).__TOLMI_HOST__ = {};
    vi.stubGlobal('fetch', () => Promise.reject(new TypeError('Load failed')));
    await expect(
      transcribeWithModel(audio(), KEY, true, { providerType: type, endpoint }),
    ).rejects.toThrow(new Error(`Transcription failed: could not reach ${shown}.`));
  });
});

describe('audio that fails before anything is sent', () => {
  /** A picked file whose bytes can no longer be read (deleted or locked since it was picked). */
  class UnreadableFile extends File {
    override slice(): Blob {
      const blob = new Blob(['x']);
      blob.arrayBuffer = () => Promise.reject(new DOMException('gone', 'NotReadableError'));
      return blob;
    }
  }
  const over = new Uint8Array(OPENAI_MAX_UPLOAD_BYTES + 1);
  test.each([
    {
      name: 'an empty picked file',
      audio: () => new File([], 'meeting.mp3', { type: 'audio/mpeg' }),
      type: 'elevenlabs' as const,
      message:
        'Transcription failed: the file "meeting.mp3" is empty (0 bytes); there is no sound to transcribe',
    },
    {
      name: 'an empty recording',
      audio: () => new Blob([], { type: 'audio/webm' }),
      type: 'deepgram' as const,
      message:
        'Transcription failed: the recording is empty (0 bytes); there is no sound to transcribe',
    },
    {
      name: 'a file that cannot be read',
      audio: () => new UnreadableFile(['RIFF'], 'interview.wav', { type: 'audio/wav' }),
      type: 'assemblyai' as const,
      message:
        'Transcription failed: the file "interview.wav" could not be read; check that it still exists and may be opened, then pick it again',
    },
    {
      name: "a file over OpenAI's limit",
      audio: () => new File([over], 'long.webm', { type: 'audio/webm' }),
      type: 'openai' as const,
      message:
        'Transcription failed: OpenAI takes files of up to 25 MB, and the file "long.webm" is 25.1 MB; use another provider (ElevenLabs, Deepgram or AssemblyAI) for long recordings',
    },
  ])('$name', async ({ audio, type, message }) => {
    await expect(
      transcribeWithModel(audio(), KEY, true, {
        providerType: type,
        endpoint: standIn().endpoint(type),
      }),
    ).rejects.toThrow(new Error(message));
    expect(standIn().requests).toEqual([]);
  });

  test("a recording over OpenAI's limit says its size", async () => {
    const recording = new Blob([new Uint8Array(30 * 1024 * 1024)], { type: 'audio/webm' });
    await expect(
      transcribeWithModel(recording, KEY, false, { providerType: 'openai', endpoint: '' }),
    ).rejects.toThrow(/and the recording is 30 MB; use another provider/);
    expect(standIn().requests).toEqual([]);
  });

  // Whether such audio goes out is all that counts here: the request is caught on its way.
  test.each([
    {
      name: "a self-hosted server is not held to OpenAI's limit",
      type: 'custom',
      size: over.length,
    },
    { name: 'a file at the limit goes to OpenAI', type: 'openai', size: OPENAI_MAX_UPLOAD_BYTES },
  ])('$name', async ({ type, size }) => {
    const sent = vi.fn((_url: string | URL | Request, init?: RequestInit) => {
      expect((init?.body as FormData).get('file')).toHaveProperty('size', size);
      return Promise.resolve(Response.json({ text: 'Long.' }));
    });
    vi.stubGlobal('fetch', sent);
    const file = new File([new Uint8Array(size)], 'long.webm', { type: 'audio/webm' });
    const transcript = await transcribeWithModel(file, KEY, false, {
      providerType: type,
      endpoint: '',
    });
    expect([transcript.text, sent.mock.calls.length]).toEqual(['Long.', 1]);
  });
});

describe('endpoints in messages', () => {
  test.each([
    ['localhost:8080/v1/speech-to-text', 'localhost:8080/v1/speech-to-text'],
    ['user:pw@localhost:8080/v1/x?key=secret', 'localhost:8080/v1/x'],
    ['  https://user:pw@Stt.Example:443/v1/x?token=1#frag ', 'https://Stt.Example:443/v1/x'],
    [
      'http://whisper.lan:9000/v1/audio/transcriptions',
      'http://whisper.lan:9000/v1/audio/transcriptions',
    ],
  ])('%j is shown as %j', (typed, shown) => {
    expect(describeEndpoint(typed)).toBe(shown);
  });

  test('an endpoint typed without a scheme is refused as typed', async () => {
    await expect(
      transcribeWithModel(audio(), KEY, false, {
        providerType: 'elevenlabs',
        endpoint: 'localhost:8080/v1/speech-to-text',
      }),
    ).rejects.toThrow(
      new Error(
        'Transcription failed: the ElevenLabs endpoint "localhost:8080/v1/speech-to-text" is not an http or https address',
      ),
    );
  });
});

describe('the regional hosts the providers document', () => {
  test.each([
    ['elevenlabs', 'https://api.eu.residency.elevenlabs.io/v1/speech-to-text'],
    ['openai', 'https://eu.api.openai.com/v1/audio/transcriptions'],
    ['deepgram', 'https://api.eu.deepgram.com/v1/listen'],
    ['assemblyai', 'https://api.eu.assemblyai.com/v2/transcript'],
  ])('a %s entry pointed at %s gets the same request', async (type, endpoint) => {
    standIn().use('assemblyai', 'completed-at-once');
    const transcript = await transcribeWithModel(audio(), KEY, true, {
      providerType: type,
      endpoint,
    });
    expect(transcript.segments.length).toBeGreaterThan(0);
    expect(standIn().requests.map((r) => [r.provider, r.problems])).toEqual(
      standIn().requests.map(() => [type, []]),
    );
  });
});
