// @vitest-environment node
import { spawn, type ChildProcess } from 'node:child_process';
import { afterEach, expect, test } from 'vitest';
import { CUSTOM_TEXT, ELEVENLABS_TEXT } from './fixtures';
import { PROVIDER_IDS, PROVIDER_PATHS } from './server';

// `npm run stand-in` as a developer starts it: what it prints, and that the printed endpoints
// answer in the provider's form.

const WEB = new URL('../..', import.meta.url).pathname;
let child: ChildProcess | undefined;

afterEach(async () => {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  const exited = new Promise((resolve) => child?.once('exit', resolve));
  // npm runs the command in a shell of its own: stop the whole group it leads.
  process.kill(-(child.pid as number), 'SIGTERM');
  await exited;
});

/** Starts the command; `seen(pattern)` waits until its output so far matches `pattern`. */
function start(args: string[], until: RegExp) {
  const running = spawn('npm', ['run', '--silent', 'stand-in', '--', ...args], {
    cwd: WEB,
    detached: true,
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  child = running;
  let output = '';
  let ended = false;
  const waiters = new Set<() => void>();
  const collect = (chunk: Buffer) => {
    output += chunk.toString();
    for (const waiter of waiters) waiter();
  };
  running.stdout.on('data', collect);
  running.stderr.on('data', collect);
  running.once('close', () => {
    ended = true;
    for (const waiter of waiters) waiter();
  });
  const seen = (pattern: RegExp) =>
    new Promise<string>((resolve, reject) => {
      const waiter = () => {
        if (pattern.test(output)) resolve(output);
        else if (ended) reject(new Error(`the stand-in ended:\n${output}`));
        else return;
        waiters.delete(waiter);
      };
      waiters.add(waiter);
      waiter();
    });
  return { ready: seen(until), seen };
}

test('prints its address, the key and the five endpoints, which then answer and are logged', async () => {
  const run = start(['--key', 'sk_by_hand'], /Ctrl\+C/);
  const printed = await run.ready;
  const address = /listening at (http:\/\/127\.0\.0\.1:\d+)/.exec(printed)?.[1];
  expect(address).toBeDefined();
  expect(printed).toContain('API key every provider accepts: sk_by_hand');
  const endpoints = [...printed.matchAll(/^ {2}(\S+) +(http\S+)$/gm)].map((m) => [m[1], m[2]]);
  expect(endpoints).toEqual(
    PROVIDER_IDS.map((id, index) => [
      ['ElevenLabs', 'OpenAI', 'Deepgram', 'AssemblyAI', 'Custom'][index],
      `${address}/${id}${PROVIDER_PATHS[id]}`,
    ]),
  );

  // Each in its provider's own request form, as a model entry with that endpoint sends it.
  const byName = Object.fromEntries(endpoints) as Record<string, string>;
  const cases: {
    endpoint: string;
    headers: Record<string, string>;
    fields: string[][];
    text: string;
    logged: RegExp;
  }[] = [
    {
      endpoint: byName.Custom,
      headers: { Authorization: 'Bearer sk_by_hand' },
      fields: [
        ['model', 'whisper-1'],
        ['response_format', 'verbose_json'],
      ],
      text: CUSTOM_TEXT,
      logged: /200 POST custom \/v1\/audio\/transcriptions/,
    },
    {
      endpoint: byName.ElevenLabs,
      headers: { 'xi-api-key': 'sk_by_hand' },
      fields: [
        ['model_id', 'scribe_v2'],
        ['timestamps_granularity', 'word'],
      ],
      text: ELEVENLABS_TEXT,
      logged: /200 POST elevenlabs \/v1\/speech-to-text/,
    },
  ];
  for (const { endpoint, headers, fields, text, logged } of cases) {
    const form = new FormData();
    form.append('file', new Blob(['audio'], { type: 'audio/webm' }), 'recording.webm');
    for (const [name, value] of fields) form.append(name, value);
    const reply = await fetch(endpoint, { method: 'POST', headers, body: form });
    expect(reply.status).toBe(200);
    expect(((await reply.json()) as { text: string }).text).toBe(text);
    await run.seen(logged);
  }
});

test('refuses a port that is no port number', async () => {
  const run = start(['--port', 'eighty'], /--port/);
  await expect(run.ready).resolves.toContain(
    '--port takes a port number from 0 to 65535, not "eighty"',
  );
});
