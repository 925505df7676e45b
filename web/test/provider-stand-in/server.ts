import { createServer, type IncomingMessage, type ServerResponse } from 'node:http';
import type { AddressInfo, Socket } from 'node:net';
import { randomUUID } from 'node:crypto';
import {
  checkAssemblyAIRequest,
  checkDeepgramQuery,
  checkElevenLabsForm,
  checkOpenAIForm,
  formBoolean,
  OPENAI_MAX_REQUEST_BYTES,
} from './checks';
import {
  assemblyAIFixtures,
  assemblyCompleted,
  assemblyNotJson,
  assemblyUnauthorized,
  ASSEMBLYAI_ERROR,
  customFixtures,
  deepgramFixtures,
  elevenLabsFixtures,
  errorReplies,
  openAIFixtures,
  PUBLISHED,
  type CannedReply,
  type ReplyOptions,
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

/**
 * The hosts of the catalogue's default endpoints and the regional hosts each provider documents,
 * for requests routed here by host name.
 */
export const PROVIDER_HOSTS: Record<string, ProviderId> = {
  'api.elevenlabs.io': 'elevenlabs',
  'api.us.elevenlabs.io': 'elevenlabs',
  'api.eu.residency.elevenlabs.io': 'elevenlabs',
  'api.in.residency.elevenlabs.io': 'elevenlabs',
  'api.sg.residency.elevenlabs.io': 'elevenlabs',
  'api.openai.com': 'openai',
  'us.api.openai.com': 'openai',
  'eu.api.openai.com': 'openai',
  'au.api.openai.com': 'openai',
  'in.api.openai.com': 'openai',
  'jp.api.openai.com': 'openai',
  'ae.api.openai.com': 'openai',
  'api.deepgram.com': 'deepgram',
  'api.us.deepgram.com': 'deepgram',
  'api.eu.deepgram.com': 'deepgram',
  'api.au.deepgram.com': 'deepgram',
  'api.in.deepgram.com': 'deepgram',
  'api.assemblyai.com': 'assemblyai',
  'api.eu.assemblyai.com': 'assemblyai',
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

/**
 * Which of a provider's requests it is: AssemblyAI's upload, transcript request and status check,
 * or the one request of every other provider.
 */
export type RequestKind = 'upload' | 'create' | 'status' | 'transcribe';

/** A reply staged for the provider's next requests of one kind, ahead of everything else. */
export interface StagedReply {
  /** Which requests answer with it; every kind when left out. */
  kind?: RequestKind;
  /** How many of them; 1 when left out. */
  times?: number;
  reply: CannedReply;
}

/** One request as the stand-in saw it, with its verdict. */
export interface SeenRequest {
  provider: ProviderId | null;
  kind: RequestKind | null;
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
  /** Why the service would refuse the request; empty when it takes it. */
  problems: string[];
  /** The status the stand-in answered with. */
  status: number;
  /** True when a staged reply answered. */
  staged: boolean;
  /** What the stand-in answered. */
  reply: CannedReply | null;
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
  /** Answers the provider's next requests of a kind with this reply, before anything is checked. */
  stage(provider: ProviderId, staged: StagedReply): void;
  /** Every request except CORS preflights, oldest first. */
  readonly requests: readonly SeenRequest[];
  requestsTo(provider: ProviderId): SeenRequest[];
  /** Default fixtures, nothing staged and an empty log. */
  reset(): void;
  stop(): Promise<void>;
}

type Fixtures = { [P in ProviderId]: FixtureChoice<P> };

interface AssemblyTranscript {
  audioUrl: string;
  options: ReplyOptions;
  states: string[];
  checks: number;
}

interface Staged {
  kind: RequestKind | undefined;
  remaining: number;
  reply: CannedReply;
}

interface Context {
  apiKey: string;
  fixtures: Fixtures;
  staged: Map<ProviderId, Staged[]>;
  transcripts: Map<string, AssemblyTranscript>;
}

const jsonReply = (status: number, body: unknown): CannedReply => ({ status, body });

function fixtureReply(
  choice: string | CannedReply,
  named: Record<string, (options: ReplyOptions) => CannedReply>,
  options: ReplyOptions,
): CannedReply {
  return typeof choice === 'string' ? named[choice](options) : choice;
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

/** Notes a refusal in the log and answers with the provider's reply for it. */
function refuse(request: SeenRequest, problems: string[], reply: CannedReply): CannedReply {
  request.problems.push(...problems);
  return reply;
}

// --- providers -------------------------------------------------------------------------------

function elevenLabs(request: SeenRequest, context: Context): CannedReply {
  if (request.path !== PROVIDER_PATHS.elevenlabs) {
    return refuse(request, [`no route ${request.path}`], jsonReply(404, { detail: 'Not Found' }));
  }
  if (request.method !== 'POST') {
    return refuse(
      request,
      [`method ${request.method}`],
      jsonReply(405, { detail: 'Method Not Allowed' }),
    );
  }
  if (request.headers['xi-api-key'] !== context.apiKey) {
    return refuse(request, ['xi-api-key does not hold the key'], elevenLabsFixtures.unauthorized());
  }
  const parts = formParts(request);
  const errors = parts
    ? checkElevenLabsForm(parts)
    : [{ loc: ['body'], msg: 'Expected a multipart form', type: 'value_error' }];
  if (errors.length > 0) {
    return refuse(
      request,
      errors.map((error) => `${error.loc.join('.')}: ${error.msg}`),
      jsonReply(422, { detail: errors }),
    );
  }
  const diarize = formBoolean(parts?.find((part) => part.name === 'diarize')?.value ?? '') ?? false;
  return fixtureReply(context.fixtures.elevenlabs, elevenLabsFixtures, {
    diarize,
    detectLanguage: true,
  });
}

function openAIError(status: number, message: string, param: string | null, code: string | null) {
  return jsonReply(status, { error: { message, type: 'invalid_request_error', param, code } });
}

/** The reply in the form the request asked for: the fixture's verbose_json cut down to it. */
function openAIShaped(
  reply: CannedReply,
  form: { responseFormat: string; granularities: string[] },
) {
  if (reply.status !== 200 || typeof reply.body !== 'object' || reply.body === null) return reply;
  const full = reply.body as Record<string, unknown>;
  if (form.responseFormat === 'text') {
    return { status: 200, body: `${String(full.text ?? '')}\n`, contentType: 'text/plain' };
  }
  if (form.responseFormat !== 'verbose_json') return jsonReply(200, { text: full.text });
  // Segment times are the default granularity; word times only when asked for.
  const shaped = { ...full };
  const granularities = form.granularities.length > 0 ? form.granularities : ['segment'];
  if (!granularities.includes('word')) delete shaped.words;
  if (!granularities.includes('segment')) delete shaped.segments;
  return jsonReply(200, shaped);
}

function openAICompatible(
  request: SeenRequest,
  context: Context,
  provider: 'openai' | 'custom',
): CannedReply {
  const named = provider === 'openai' ? openAIFixtures : customFixtures;
  if (request.path !== PROVIDER_PATHS[provider] || request.method !== 'POST') {
    return refuse(
      request,
      [`no route ${request.method} ${request.path}`],
      openAIError(404, `Invalid URL (${request.method} ${request.path})`, null, null),
    );
  }
  // A self-hosted server may run without keys; one that is sent must be a bearer token.
  const authorization = request.headers.authorization;
  if (provider === 'openai' && authorization === undefined) {
    return refuse(
      request,
      ['no Authorization header'],
      openAIError(401, "You didn't provide an API key.", null, null),
    );
  }
  if (authorization !== undefined && authorization !== `Bearer ${context.apiKey}`) {
    return refuse(
      request,
      ['Authorization does not hold the key as a bearer token'],
      named.unauthorized(),
    );
  }
  if (provider === 'openai' && request.body.length > OPENAI_MAX_REQUEST_BYTES) {
    return refuse(
      request,
      [`${request.body.length} bytes, over the 25 MiB limit`],
      errorReplies.payloadTooLarge(request.body.length),
    );
  }
  const parts = formParts(request);
  if (!parts) return openAIError(400, 'Could not parse multipart form', null, null);
  const { problems, form } = checkOpenAIForm(parts, provider === 'openai');
  if (problems.length > 0) {
    const [first] = problems;
    return refuse(
      request,
      problems.map((problem) => problem.message),
      openAIError(
        400,
        first.message,
        first.param,
        first.param === 'model' ? 'model_not_found' : null,
      ),
    );
  }
  return openAIShaped(
    fixtureReply(context.fixtures[provider], named, { diarize: false, detectLanguage: true }),
    form,
  );
}

function deepgramError(status: number, code: string, message: string): CannedReply {
  return jsonReply(status, { err_code: code, err_msg: message, request_id: randomUUID() });
}

function deepgram(request: SeenRequest, context: Context): CannedReply {
  if (request.path !== PROVIDER_PATHS.deepgram || request.method !== 'POST') {
    return refuse(
      request,
      [`no route ${request.method} ${request.path}`],
      deepgramError(404, 'NOT_FOUND', 'Not Found'),
    );
  }
  if (request.headers.authorization !== `Token ${context.apiKey}`) {
    return refuse(
      request,
      ['Authorization does not hold the key as a Token'],
      deepgramFixtures.unauthorized(),
    );
  }
  const { problems, asked } = checkDeepgramQuery(request.query);
  if (problems.length > 0) {
    return refuse(request, problems, deepgramError(400, 'Bad Request', problems.join('; ')));
  }
  const type = request.headers['content-type'] ?? '';
  let hasAudio = request.body.length > 0 && !type.startsWith('multipart/');
  if (type.startsWith('application/json')) {
    // The hosted-audio form: {"url": ...}.
    try {
      hasAudio =
        typeof (JSON.parse(request.body.toString('utf8')) as { url?: unknown }).url === 'string';
    } catch {
      hasAudio = false;
    }
  }
  if (!hasAudio) {
    return refuse(
      request,
      [`no audio in the body (Content-Type ${type || '(none)'}, ${request.body.length} bytes)`],
      deepgramError(
        400,
        'Bad Request',
        'Bad Request: failed to process audio: corrupt or unsupported data',
      ),
    );
  }
  return fixtureReply(context.fixtures.deepgram, deepgramFixtures, asked);
}

function assemblyError(status: number, message: string): CannedReply {
  return jsonReply(status, { error: message });
}

function assemblyState(id: string, transcript: AssemblyTranscript) {
  const state = transcript.states[Math.min(transcript.checks, transcript.states.length - 1)];
  if (state === 'completed') return assemblyCompleted(id, transcript.audioUrl, transcript.options);
  if (state === 'published') return PUBLISHED.assemblyai();
  if (state === 'completed-without-text')
    return { id, status: 'completed', audio_url: transcript.audioUrl, text: null, words: null };
  const base = {
    id,
    status: state,
    audio_url: transcript.audioUrl,
    speaker_labels: transcript.options.diarize,
    language_detection: transcript.options.detectLanguage,
    text: null,
    words: null,
  };
  return state === 'error' ? { ...base, error: ASSEMBLYAI_ERROR } : base;
}

function assemblyAI(request: SeenRequest, context: Context): CannedReply {
  const choice = context.fixtures.assemblyai;
  if (request.kind === null) {
    return refuse(
      request,
      [`no route ${request.method} ${request.path}`],
      assemblyError(404, 'Not found'),
    );
  }
  if (choice === 'unauthorized' || request.headers.authorization !== context.apiKey) {
    return refuse(request, ['authorization does not hold the key'], assemblyUnauthorized);
  }
  if (typeof choice !== 'string') return choice;

  if (request.kind === 'upload') {
    if (request.body.length === 0) {
      return refuse(
        request,
        ['empty upload'],
        assemblyError(400, 'Upload failed: the file is empty'),
      );
    }
    return jsonReply(200, { upload_url: `https://cdn.assemblyai.com/upload/${randomUUID()}` });
  }
  if (request.kind === 'create') {
    let body: unknown;
    try {
      body = JSON.parse(request.body.toString('utf8'));
    } catch {
      body = null;
    }
    if (typeof body !== 'object' || body === null || Array.isArray(body)) {
      return refuse(
        request,
        ['body is not a JSON object'],
        assemblyError(400, 'Invalid JSON body'),
      );
    }
    const params = body as Record<string, unknown>;
    const problems = checkAssemblyAIRequest(params);
    if (problems.length > 0)
      return refuse(request, problems, assemblyError(400, problems.join('; ')));
    if (choice === 'not-json') return assemblyNotJson;
    const id = randomUUID();
    const transcript: AssemblyTranscript = {
      audioUrl: params.audio_url as string,
      options: {
        diarize: params.speaker_labels === true,
        detectLanguage: params.language_detection === true,
      },
      states: assemblyAIFixtures[choice],
      checks: 0,
    };
    context.transcripts.set(id, transcript);
    return jsonReply(200, assemblyState(id, transcript));
  }
  const id = request.path.slice(`${PROVIDER_PATHS.assemblyai}/`.length);
  const transcript = context.transcripts.get(id);
  if (!transcript) {
    return refuse(
      request,
      [`no transcript ${id}`],
      assemblyError(404, 'Transcript lookup error, transcript id not found'),
    );
  }
  transcript.checks += 1;
  return jsonReply(200, assemblyState(id, transcript));
}

const HANDLERS: Record<ProviderId, (request: SeenRequest, context: Context) => CannedReply> = {
  elevenlabs: elevenLabs,
  openai: (request, context) => openAICompatible(request, context, 'openai'),
  deepgram,
  assemblyai: assemblyAI,
  custom: (request, context) => openAICompatible(request, context, 'custom'),
};

function requestKind(provider: ProviderId, method: string, path: string): RequestKind | null {
  if (provider !== 'assemblyai') return 'transcribe';
  if (method === 'POST' && path === '/v2/upload') return 'upload';
  if (method === 'POST' && path === PROVIDER_PATHS.assemblyai) return 'create';
  if (method === 'GET' && /^\/v2\/transcript\/[^/]+$/.test(path)) return 'status';
  return null;
}

/** The staged reply for this request, used up by it; null when none is staged for it. */
function takeStaged(context: Context, request: SeenRequest): CannedReply | null {
  if (request.provider === null) return null;
  const queue = context.staged.get(request.provider) ?? [];
  const staged = queue.find((entry) => entry.kind === undefined || entry.kind === request.kind);
  if (!staged) return null;
  staged.remaining -= 1;
  if (staged.remaining <= 0) queue.splice(queue.indexOf(staged), 1);
  return staged.reply;
}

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
  if (reply.status === 0) {
    // A dropped connection: the client gets no reply at all.
    response.socket?.destroy();
    return;
  }
  const text = typeof reply.body === 'string' ? reply.body : JSON.stringify(reply.body);
  response.writeHead(reply.status, {
    'Content-Type':
      reply.contentType ?? (typeof reply.body === 'string' ? 'text/plain' : 'application/json'),
    ...reply.headers,
    // Each connection serves one request. A kept-alive connection that the server closes while
    // idle can meet the client's next request on its way, which then fails as a reset connection.
    Connection: 'close',
    // A page may read Retry-After only when the reply says so.
    ...(cors
      ? { 'Access-Control-Allow-Origin': '*', 'Access-Control-Expose-Headers': 'Retry-After' }
      : {}),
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
    staged: new Map(),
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
      const method = message.method ?? '';
      const request: SeenRequest = {
        provider,
        kind: provider === null ? null : requestKind(provider, method, path),
        method,
        path,
        query: [...target.searchParams.entries()],
        headers,
        body,
        parts: null,
        problems: [],
        status: 0,
        staged: false,
        reply: null,
      };
      let reply: CannedReply;
      const staged = takeStaged(context, request);
      if (provider === null) {
        request.problems.push(`no provider at ${target.pathname}`);
        reply = jsonReply(404, { stand_in: `no provider at ${target.pathname}` });
      } else if (staged) {
        request.staged = true;
        reply = staged;
      } else {
        reply = HANDLERS[provider](request, context);
      }
      request.status = reply.status;
      request.reply = reply;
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
    stage: (provider, { kind, times = 1, reply }) => {
      context.staged.set(provider, [
        ...(context.staged.get(provider) ?? []),
        { kind, remaining: times, reply },
      ]);
    },
    get requests() {
      return log;
    },
    requestsTo: (provider) => log.filter((request) => request.provider === provider),
    reset: () => {
      context.fixtures = { ...DEFAULT_FIXTURES };
      context.staged.clear();
      log.length = 0;
    },
    stop: () =>
      new Promise<void>((resolve) => {
        for (const socket of sockets) socket.destroy();
        server.close(() => resolve());
      }),
  };
}
