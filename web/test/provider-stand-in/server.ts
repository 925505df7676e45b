import { createServer, type IncomingMessage, type ServerResponse } from 'node:http';
import type { AddressInfo, Socket } from 'node:net';
import { randomUUID } from 'node:crypto';
import {
  assemblyAIFixtures,
  assemblyCompleted,
  assemblyNotJson,
  assemblyUnauthorized,
  ASSEMBLYAI_ERROR,
  customFixtures,
  deepgramFixtures,
  elevenLabsFixtures,
  openAIFixtures,
  type CannedReply,
} from './fixtures';
import { multipartBoundary, parseMultipart, type FormPart } from './multipart';

export const PROVIDER_IDS = ['elevenlabs', 'openai', 'deepgram', 'assemblyai', 'custom'] as const;
export type ProviderId = (typeof PROVIDER_IDS)[number];

/** The path of each provider's speech-to-text address, as its service sees it. */
export const PROVIDER_PATHS: Record<ProviderId, string> = {
  elevenlabs: '/v1/speech-to-text',
  openai: '/v1/audio/transcriptions',
  deepgram: '/v1/listen',
  assemblyai: '/v2/transcript',
  custom: '/v1/audio/transcriptions',
};

/** The hosts of the catalogue's default endpoints, for requests routed here by host name. */
export const PROVIDER_HOSTS: Record<string, ProviderId> = {
  'api.elevenlabs.io': 'elevenlabs',
  'api.openai.com': 'openai',
  'api.deepgram.com': 'deepgram',
  'api.assemblyai.com': 'assemblyai',
  'localhost:8000': 'custom',
};

export interface FixtureNames {
  elevenlabs: keyof typeof elevenLabsFixtures;
  openai: keyof typeof openAIFixtures;
  deepgram: keyof typeof deepgramFixtures;
  assemblyai: keyof typeof assemblyAIFixtures;
  custom: keyof typeof customFixtures;
}

/** A named fixture of the provider, or one reply given by the test for every request. */
export type FixtureChoice<P extends ProviderId> = FixtureNames[P] | CannedReply;

const DEFAULT_FIXTURES: { [P in ProviderId]: FixtureNames[P] } = {
  elevenlabs: 'speakers',
  openai: 'speech',
  deepgram: 'speakers',
  assemblyai: 'completed',
  custom: 'speech',
};

/** One request as the stand-in saw it, with its verdict. */
export interface SeenRequest {
  provider: ProviderId | null;
  method: string;
  /** The path below the provider's prefix: what the provider's service would see. */
  path: string;
  /** The query's pairs, in order. */
  query: [string, string][];
  /** Header names in lower case. */
  headers: Record<string, string>;
  body: Buffer;
  /** The form's parts in order, for a multipart body. */
  parts: FormPart[] | null;
  /** What did not match the provider's request form; empty when the request was well formed. */
  problems: string[];
  /** The status the stand-in answered with. */
  status: number;
}

export interface StandInOptions {
  /** The key every provider accepts; default "stand-in-key". */
  apiKey?: string;
  /** Send CORS headers and answer preflights (default true); false acts like a service that refuses them. */
  cors?: boolean;
  /** The port on 127.0.0.1; default 0, an ephemeral one. */
  port?: number;
  /** Told of every request except CORS preflights, once its verdict is in. */
  onRequest?: (request: SeenRequest) => void;
}

export interface ProviderStandIn {
  /** "http://127.0.0.1:<port>". */
  readonly url: string;
  readonly apiKey: string;
  /** The address to configure in a model entry of that type, e.g. `${url}/openai/v1/audio/transcriptions`. */
  endpoint(provider: ProviderId): string;
  /** Answers the provider's next requests from this fixture (until the next `use` or `reset`). */
  use<P extends ProviderId>(provider: P, fixture: FixtureChoice<P>): void;
  /** Every request except CORS preflights, oldest first. */
  readonly requests: readonly SeenRequest[];
  requestsTo(provider: ProviderId): SeenRequest[];
  /** Default fixtures again and an empty log. */
  reset(): void;
  stop(): Promise<void>;
}

type Fixtures = { [P in ProviderId]: FixtureChoice<P> };

interface AssemblyTranscript {
  audioUrl: string;
  speakerLabels: boolean;
  states: string[];
  checks: number;
}

interface Context {
  apiKey: string;
  fixtures: Fixtures;
  uploads: Set<string>;
  transcripts: Map<string, AssemblyTranscript>;
}

const jsonReply = (status: number, body: unknown): CannedReply => ({ status, body });

function formProblemReply(problems: string[]): CannedReply {
  return jsonReply(400, { stand_in: 'the request does not match the provider form', problems });
}

// --- request checks --------------------------------------------------------------------------

interface FieldRule {
  name: string;
  optional?: boolean;
  /** The exact value of a plain field. */
  value?: string;
  /** A file part: its file name must pass this test. */
  file?: (filename: string) => boolean;
  fileRule?: string;
}

function checkRoute(request: SeenRequest, method: string, path: string) {
  if (request.method !== method)
    request.problems.push(`method ${request.method}, expected ${method}`);
  if (request.path !== path) request.problems.push(`path ${request.path}, expected ${path}`);
}

function checkNoQuery(request: SeenRequest) {
  if (request.query.length > 0) {
    request.problems.push(`unexpected query ${new URLSearchParams(request.query).toString()}`);
  }
}

function formParts(request: SeenRequest): FormPart[] | null {
  const boundary = multipartBoundary(request.headers['content-type']);
  if (!boundary) {
    request.problems.push(
      `Content-Type ${request.headers['content-type'] ?? '(none)'}, expected multipart/form-data`,
    );
    return null;
  }
  try {
    request.parts = parseMultipart(request.body, boundary);
    return request.parts;
  } catch (error) {
    request.problems.push(`malformed multipart body: ${(error as Error).message}`);
    return null;
  }
}

/** Field names in order (optional ones may be absent, never reordered), then each field's value. */
function checkFields(request: SeenRequest, rules: FieldRule[]) {
  const parts = formParts(request);
  if (!parts) return;
  const names = parts.map((part) => part.name);
  const expected = rules.filter((rule) => !rule.optional || names.includes(rule.name));
  const expectedNames = expected.map((rule) => rule.name);
  if (names.join('|') !== expectedNames.join('|')) {
    const order = rules.map((rule) => (rule.optional ? `[${rule.name}]` : rule.name)).join(', ');
    request.problems.push(`form fields ${names.join(', ')}, expected ${order}`);
    return;
  }
  expected.forEach((rule, index) => {
    const part = parts[index];
    if (rule.file) {
      if (part.filename === undefined)
        request.problems.push(`field ${rule.name} is not a file part`);
      else if (!rule.file(part.filename)) {
        request.problems.push(`file name "${part.filename}", expected ${rule.fileRule}`);
      }
      if (!part.contentType) request.problems.push(`file part without a media type`);
      if (part.data.length === 0) request.problems.push(`empty file part`);
    } else {
      if (part.filename !== undefined) request.problems.push(`field ${rule.name} is a file part`);
      if (rule.value !== undefined && part.value !== rule.value) {
        request.problems.push(`field ${rule.name} is "${part.value}", expected "${rule.value}"`);
      } else if (part.value === '') {
        request.problems.push(`field ${rule.name} is empty`);
      }
    }
  });
}

function checkAuthorization(request: SeenRequest, header: string, expected: string): boolean {
  const actual = request.headers[header];
  if (actual === expected) return true;
  request.problems.push(
    actual === undefined
      ? `no ${header} header`
      : `${header} header does not carry the key in the form "${expected.replace(/\S+$/, '<key>')}"`,
  );
  return false;
}

function fixtureReply<P extends ProviderId>(
  choice: FixtureChoice<P>,
  named: Record<string, (diarize: boolean) => CannedReply>,
  diarize: boolean,
): CannedReply {
  return typeof choice === 'string' ? named[choice](diarize) : choice;
}

// --- providers -------------------------------------------------------------------------------

function elevenLabs(request: SeenRequest, context: Context): CannedReply {
  checkRoute(request, 'POST', PROVIDER_PATHS.elevenlabs);
  checkNoQuery(request);
  if (request.headers.authorization !== undefined) {
    request.problems.push('unexpected Authorization header; the key belongs in xi-api-key');
  }
  checkFields(request, [
    { name: 'file', file: (name) => name === 'recording.webm', fileRule: '"recording.webm"' },
    { name: 'model_id' },
    { name: 'language_code', optional: true },
    { name: 'diarize', optional: true, value: 'true' },
    { name: 'timestamps_granularity', value: 'word' },
  ]);
  if (request.problems.length > 0) return formProblemReply(request.problems);
  if (!checkAuthorization(request, 'xi-api-key', context.apiKey)) {
    return elevenLabsFixtures.unauthorized();
  }
  const diarize = request.parts?.some((part) => part.name === 'diarize') ?? false;
  return fixtureReply(context.fixtures.elevenlabs, elevenLabsFixtures, diarize);
}

const OPENAI_FILE_TYPES = [
  'flac',
  'm4a',
  'mp3',
  'mp4',
  'mpeg',
  'mpga',
  'oga',
  'ogg',
  'wav',
  'webm',
];

function openAICompatible(
  request: SeenRequest,
  context: Context,
  provider: 'openai' | 'custom',
): CannedReply {
  checkRoute(request, 'POST', PROVIDER_PATHS[provider]);
  checkNoQuery(request);
  const rules: FieldRule[] = [
    {
      name: 'file',
      file: (name) => OPENAI_FILE_TYPES.includes(name.split('.').pop() ?? ''),
      fileRule: `an extension of ${OPENAI_FILE_TYPES.join(' ')}`,
    },
    { name: 'model', value: 'whisper-1' },
    { name: 'response_format', value: 'verbose_json' },
  ];
  if (provider === 'openai') {
    rules.push(
      { name: 'timestamp_granularities[]', value: 'word' },
      { name: 'timestamp_granularities[]', value: 'segment' },
    );
  }
  checkFields(request, rules);
  if (request.problems.length > 0) return formProblemReply(request.problems);
  const named = provider === 'openai' ? openAIFixtures : customFixtures;
  // A self-hosted server may run without keys; one that is sent must be a bearer token.
  const authorized =
    provider === 'custom' && request.headers.authorization === undefined
      ? true
      : checkAuthorization(request, 'authorization', `Bearer ${context.apiKey}`);
  if (!authorized) return named.unauthorized();
  return fixtureReply(context.fixtures[provider], named, false);
}

function deepgram(request: SeenRequest, context: Context): CannedReply {
  checkRoute(request, 'POST', PROVIDER_PATHS.deepgram);
  const query = new URLSearchParams(request.query);
  const diarize = query.has('diarize');
  const expected = [
    'model=nova-3',
    'smart_format=true',
    'utterances=true',
    ...(diarize ? ['diarize=true'] : []),
  ];
  const actual = request.query.map(([name, value]) => `${name}=${value}`);
  if ([...actual].sort().join('&') !== [...expected].sort().join('&')) {
    request.problems.push(
      `query ${actual.join('&') || '(none)'}, expected ${expected.join('&')} (diarize=true only when asked)`,
    );
  }
  const type = request.headers['content-type'];
  if (!type || type.startsWith('multipart/')) {
    request.problems.push(`Content-Type ${type ?? '(none)'}, expected the audio's own media type`);
  }
  if (request.body.length === 0) request.problems.push('empty body; expected the raw audio');
  if (request.problems.length > 0) return formProblemReply(request.problems);
  if (!checkAuthorization(request, 'authorization', `Token ${context.apiKey}`)) {
    return deepgramFixtures.unauthorized();
  }
  return fixtureReply(context.fixtures.deepgram, deepgramFixtures, diarize);
}

function assemblyAI(request: SeenRequest, context: Context): CannedReply {
  const choice = context.fixtures.assemblyai;
  const transcriptId = /^\/v2\/transcript\/([^/]+)$/.exec(request.path)?.[1];
  if (request.path === '/v2/upload') {
    checkRoute(request, 'POST', '/v2/upload');
    if (request.body.length === 0) request.problems.push('empty upload; expected the raw audio');
  } else if (request.path === PROVIDER_PATHS.assemblyai) {
    checkRoute(request, 'POST', PROVIDER_PATHS.assemblyai);
  } else if (transcriptId !== undefined) {
    checkRoute(request, 'GET', request.path);
  } else {
    checkRoute(request, 'POST', '/v2/upload, /v2/transcript or GET /v2/transcript/<id>');
  }
  checkNoQuery(request);

  let body: Record<string, unknown> | null = null;
  if (request.path === PROVIDER_PATHS.assemblyai && request.problems.length === 0) {
    if (!request.headers['content-type']?.startsWith('application/json')) {
      request.problems.push(
        `Content-Type ${request.headers['content-type'] ?? '(none)'}, expected application/json`,
      );
    }
    try {
      body = JSON.parse(request.body.toString('utf8')) as Record<string, unknown>;
    } catch {
      request.problems.push('body is not JSON');
    }
    if (body) {
      const unknown = Object.keys(body).filter(
        (name) => name !== 'audio_url' && name !== 'speaker_labels',
      );
      if (unknown.length > 0) request.problems.push(`unexpected members ${unknown.join(', ')}`);
      if (typeof body.audio_url !== 'string' || !context.uploads.has(body.audio_url)) {
        request.problems.push(
          `audio_url ${JSON.stringify(body.audio_url)} is not an upload_url this stand-in gave`,
        );
      }
      if ('speaker_labels' in body && body.speaker_labels !== true) {
        request.problems.push('speaker_labels present but not true; leave it out when not asked');
      }
    }
  }
  if (request.problems.length > 0) return formProblemReply(request.problems);
  if (choice === 'unauthorized' || !checkAuthorization(request, 'authorization', context.apiKey)) {
    return assemblyUnauthorized;
  }
  if (typeof choice !== 'string') return choice;

  if (request.path === '/v2/upload') {
    const uploadUrl = `https://cdn.assemblyai.com/upload/${randomUUID()}`;
    context.uploads.add(uploadUrl);
    return jsonReply(200, { upload_url: uploadUrl });
  }
  if (body) {
    if (choice === 'not-json') return assemblyNotJson;
    const id = randomUUID();
    const transcript: AssemblyTranscript = {
      audioUrl: body.audio_url as string,
      speakerLabels: body.speaker_labels === true,
      states: assemblyAIFixtures[choice],
      checks: 0,
    };
    context.transcripts.set(id, transcript);
    return jsonReply(200, assemblyState(id, transcript));
  }
  const transcript = context.transcripts.get(transcriptId ?? '');
  if (!transcript)
    return jsonReply(404, { error: 'Transcript lookup error, transcript id not found' });
  transcript.checks += 1;
  return jsonReply(200, assemblyState(transcriptId ?? '', transcript));
}

function assemblyState(id: string, transcript: AssemblyTranscript) {
  const state = transcript.states[Math.min(transcript.checks, transcript.states.length - 1)];
  if (state === 'completed')
    return assemblyCompleted(id, transcript.audioUrl, transcript.speakerLabels);
  if (state === 'completed-without-text')
    return { id, status: 'completed', audio_url: transcript.audioUrl, text: null, words: null };
  const base = {
    id,
    status: state,
    audio_url: transcript.audioUrl,
    speaker_labels: transcript.speakerLabels,
    text: null,
    words: null,
  };
  return state === 'error' ? { ...base, error: ASSEMBLYAI_ERROR } : base;
}

const HANDLERS: Record<ProviderId, (request: SeenRequest, context: Context) => CannedReply> = {
  elevenlabs: elevenLabs,
  openai: (request, context) => openAICompatible(request, context, 'openai'),
  deepgram,
  assemblyai: assemblyAI,
  custom: (request, context) => openAICompatible(request, context, 'custom'),
};

// --- the server ------------------------------------------------------------------------------

/** Which provider a request is for: a "/<provider>" prefix first, then the Host it was sent to. */
function route(
  path: string,
  host: string | undefined,
): { provider: ProviderId | null; path: string } {
  const prefix = /^\/([a-z]+)(\/.*)$/.exec(path);
  if (prefix && (PROVIDER_IDS as readonly string[]).includes(prefix[1])) {
    return { provider: prefix[1] as ProviderId, path: prefix[2] };
  }
  return { provider: PROVIDER_HOSTS[host ?? ''] ?? null, path };
}

function readBody(message: IncomingMessage): Promise<Buffer> {
  return new Promise((resolve, reject) => {
    const chunks: Buffer[] = [];
    message.on('data', (chunk: Buffer) => chunks.push(chunk));
    message.on('end', () => resolve(Buffer.concat(chunks)));
    message.on('error', reject);
  });
}

function send(response: ServerResponse, reply: CannedReply, cors: boolean) {
  const text = typeof reply.body === 'string' ? reply.body : JSON.stringify(reply.body);
  response.writeHead(reply.status, {
    'Content-Type':
      reply.contentType ?? (typeof reply.body === 'string' ? 'text/plain' : 'application/json'),
    ...(cors ? { 'Access-Control-Allow-Origin': '*' } : {}),
  });
  response.end(text);
}

/**
 * Starts a stand-in for the five provider types on an ephemeral port of 127.0.0.1. It holds the
 * process open for nothing: a run that forgets `stop` still ends.
 */
export async function startProviderStandIn(options: StandInOptions = {}): Promise<ProviderStandIn> {
  const cors = options.cors ?? true;
  const context: Context = {
    apiKey: options.apiKey ?? 'stand-in-key',
    fixtures: { ...DEFAULT_FIXTURES },
    uploads: new Set(),
    transcripts: new Map(),
  };
  const log: SeenRequest[] = [];
  const sockets = new Set<Socket>();

  const server = createServer((message, response) => {
    void readBody(message).then((body) => {
      if (message.method === 'OPTIONS') {
        if (!cors) {
          response.writeHead(405).end();
          return;
        }
        response.writeHead(204, {
          'Access-Control-Allow-Origin': '*',
          'Access-Control-Allow-Methods': 'GET, POST, OPTIONS',
          'Access-Control-Allow-Headers': message.headers['access-control-request-headers'] ?? '*',
          'Access-Control-Max-Age': '600',
        });
        response.end();
        return;
      }
      const target = new URL(message.url ?? '/', 'http://stand-in');
      const { provider, path } = route(target.pathname, message.headers.host);
      const headers: Record<string, string> = {};
      for (const [name, value] of Object.entries(message.headers)) {
        if (value !== undefined) headers[name] = Array.isArray(value) ? value.join(', ') : value;
      }
      const request: SeenRequest = {
        provider,
        method: message.method ?? '',
        path,
        query: [...target.searchParams.entries()],
        headers,
        body,
        parts: null,
        problems: [],
        status: 0,
      };
      let reply: CannedReply;
      if (provider === null) {
        request.problems.push(`no provider at ${target.pathname}`);
        reply = jsonReply(404, { stand_in: `no provider at ${target.pathname}` });
      } else {
        reply = HANDLERS[provider](request, context);
      }
      request.status = reply.status;
      log.push(request);
      options.onRequest?.(request);
      send(response, reply, cors);
    });
  });
  server.on('connection', (socket) => {
    socket.unref();
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
  });
  await new Promise<void>((resolve, reject) => {
    server.once('error', reject);
    server.listen(options.port ?? 0, '127.0.0.1', () => resolve());
  });
  server.unref();
  const url = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;

  return {
    url,
    apiKey: context.apiKey,
    endpoint: (provider) => `${url}/${provider}${PROVIDER_PATHS[provider]}`,
    use: (provider, fixture) => {
      (context.fixtures as Record<ProviderId, unknown>)[provider] = fixture;
    },
    get requests() {
      return log;
    },
    requestsTo: (provider) => log.filter((request) => request.provider === provider),
    reset: () => {
      context.fixtures = { ...DEFAULT_FIXTURES };
      log.length = 0;
    },
    stop: () =>
      new Promise<void>((resolve) => {
        for (const socket of sockets) socket.destroy();
        server.close(() => resolve());
      }),
  };
}
