// The page scripts the host injects (host/src/platform/gtk/*.js), run in jsdom against a fake
// script message handler and a fake fetch, as WebKit would give them to the page.
import { readFileSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';

const scriptsDir = resolve(dirname(fileURLToPath(import.meta.url)), '../../host/src/platform/gtk') + '/';
const RUN_KEY = '0123456789abcdef0123456789abcdef';

type Post = (message: unknown) => Promise<unknown>;
interface Bridge {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  invokeBytes(command: string, body: unknown, headers?: Record<string, string>): Promise<unknown>;
}

let post: Post;
type Fetch = (url: string, init?: RequestInit) => Promise<Response>;
let fetchStub: ReturnType<typeof vi.fn<Fetch>>;
const nativeFetch = vi.fn<typeof window.fetch>((url, init) => fetchStub(String(url), init));

function inject(file: string, key?: string): void {
  let source = readFileSync(scriptsDir + file, 'utf8');
  if (key) source = source.replace('__TOLMI_RUN_KEY__', key);
  new Function(source)();
}

function bridge(): Bridge {
  return (window as unknown as { __TOLMI_HOST__: Bridge }).__TOLMI_HOST__;
}

beforeAll(() => {
  Object.assign(window, {
    webkit: { messageHandlers: { tolmiBridge: { postMessage: (message: unknown) => post(message) } } },
    fetch: nativeFetch,
  });
  inject('bridge-object.js', RUN_KEY);
  inject('alert-dialog.js');
});

const NULL_REPLY = JSON.stringify({ ok: null });

beforeEach(() => {
  post = async () => NULL_REPLY;
  fetchStub = vi.fn<Fetch>(async () => new Response('null', { headers: { 'Content-Type': 'application/json' } }));
});

describe('invoke', () => {
  it('sends the command with the run key and settles with the host reply', async () => {
    const sent: unknown[] = [];
    post = async (message) => {
      sent.push(JSON.parse(message as string));
      return JSON.stringify({ ok: { rows: [1, 'a'] } });
    };
    await expect(bridge().invoke('sql.select', { db: 'sqlite:tolmi.db' })).resolves.toEqual({ rows: [1, 'a'] });
    await bridge().invoke('secrets.list');
    expect(sent).toEqual([
      { key: RUN_KEY, command: 'sql.select', args: { db: 'sqlite:tolmi.db' } },
      { key: RUN_KEY, command: 'secrets.list', args: {} },
    ]);
  });

  it.each([
    ['a host error', JSON.stringify({ error: 'forbidden path: "/etc/passwd"' }), 'forbidden path: "/etc/passwd"'],
    ['no answer', undefined, 'the host did not answer fs.exists'],
  ])('rejects with an Error on %s', async (_name, reply, message) => {
    post = async () => reply;
    const failure = bridge().invoke('fs.exists', { path: '/etc/passwd' });
    await expect(failure).rejects.toBeInstanceOf(Error);
    await expect(failure).rejects.toThrow(message);
  });
});

describe('invokeBytes', () => {
  it('posts the bytes with the key and the allowed headers', async () => {
    const bytes = new Uint8Array([9, 1, 2, 3, 9]).subarray(1, 4);
    await expect(bridge().invokeBytes('fs.write_file', bytes, { 'X-Tolmi-Path': '%2Fa%20b', 'X-Tolmi-Options': '{}' })).resolves.toBeNull();
    const [url, init] = fetchStub.mock.calls[0] as [string, RequestInit];
    expect(url).toBe('tolmi://localhost/__bridge/fs.write_file');
    expect(init.method).toBe('POST');
    expect(init.headers).toEqual({ 'X-Tolmi-Key': RUN_KEY, 'X-Tolmi-Path': '%2Fa%20b', 'X-Tolmi-Options': '{}' });
    // A view is sent as exactly its own bytes, as an ArrayBuffer.
    expect(init.body).toBeInstanceOf(ArrayBuffer);
    expect([...new Uint8Array(init.body as ArrayBuffer)]).toEqual([1, 2, 3]);
  });

  it.each([
    ['a Blob body', new Blob(['x']), {}, 'a byte request needs an ArrayBuffer body'],
    ['a text body', 'x', {}, 'a byte request needs an ArrayBuffer body'],
    ['a header of its own', new ArrayBuffer(1), { 'X-Tolmi-Key': 'mine' }, 'header X-Tolmi-Key is not allowed in a byte request'],
  ])('refuses %s before sending anything', async (_name, body, headers, message) => {
    await expect(bridge().invokeBytes('fs.write_file', body, headers)).rejects.toThrow(message);
    expect(fetchStub).not.toHaveBeenCalled();
  });

  it('answers bytes as an ArrayBuffer and errors with the host text', async () => {
    fetchStub = vi.fn<Fetch>(async () => new Response(new Uint8Array([0, 255]), { headers: { 'Content-Type': 'application/octet-stream' } }));
    const answer = await bridge().invokeBytes('media.finish', new ArrayBuffer(0));
    expect([...new Uint8Array(answer as ArrayBuffer)]).toEqual([0, 255]);

    fetchStub = vi.fn<Fetch>(async () => new Response(JSON.stringify({ error: 'forbidden path: "/x"' }), { status: 403 }));
    await expect(bridge().invokeBytes('fs.write_file', new ArrayBuffer(1))).rejects.toThrow('forbidden path: "/x"');
    fetchStub = vi.fn<Fetch>(async () => new Response('not json', { status: 500 }));
    await expect(bridge().invokeBytes('fs.write_file', new ArrayBuffer(1))).rejects.toThrow(
      'the host answered fs.write_file with status 500',
    );
  });
});

describe('the run key', () => {
  it('stays out of reach of the page', async () => {
    const host = bridge();
    expect(Object.isFrozen(host)).toBe(true);
    expect(Object.keys(host).sort()).toEqual(['invoke', 'invokeBytes']);
    expect(() => {
      (window as unknown as { __TOLMI_HOST__: unknown }).__TOLMI_HOST__ = {};
    }).toThrow();
    // A page that replaces fetch or JSON.stringify afterwards sees no request of the bridge.
    const spyFetch = vi.fn<typeof window.fetch>();
    const spyStringify = vi.spyOn(JSON, 'stringify');
    window.fetch = spyFetch;
    await host.invokeBytes('fs.write_file', new ArrayBuffer(1));
    await host.invoke('fs.exists', { path: '/a' });
    expect(spyFetch).not.toHaveBeenCalled();
    expect(spyStringify).not.toHaveBeenCalled();
    window.fetch = nativeFetch;
  });
});

describe('alert', () => {
  it('sends the text to dialog.message and returns at once', async () => {
    const sent: Array<{ command: string; args: { message: string } }> = [];
    let answer: (value: string) => void = () => {};
    post = (message) => {
      sent.push(JSON.parse(message as string));
      return new Promise((resolve) => (answer = resolve));
    };
    // Nothing settles the first request: alert must not wait for it.
    expect(window.alert('Please add a model with an API key in Settings first.')).toBeUndefined();
    window.alert();
    window.alert(42 as unknown as string);
    expect(sent.map((m) => [m.command, m.args.message])).toEqual([
      ['dialog.message', 'Please add a model with an API key in Settings first.'],
      ['dialog.message', ''],
      ['dialog.message', '42'],
    ]);
    // A refused message box leaves no unhandled rejection behind.
    answer(JSON.stringify({ error: 'no window' }));
    await Promise.resolve();
  });
});
