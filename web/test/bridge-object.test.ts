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

// While the fake web view's own code runs this is raised: what it does is not a page script's.
let inWebView = 0;
function asWebView<T>(work: () => T): T {
  inWebView++;
  try {
    return work();
  } finally {
    inWebView--;
  }
}

// Taken before any test plants anything: the fake web view must not run into the traps itself.
const ownKeys = Reflect.ownKeys;
const describeProperty = Reflect.getOwnPropertyDescriptor;
const defineProperty = Reflect.defineProperty;
const deleteProperty = Reflect.deleteProperty;
const call = Reflect.apply;

// The members of a fetch's options that the web view reads, each looked up on the options
// object as WebKit does (through its prototype chain, running whatever getter a page put
// there), and the headers record taken apart.
const REQUEST_INIT = [
  'body',
  'cache',
  'credentials',
  'headers',
  'integrity',
  'keepalive',
  'method',
  'mode',
  'priority',
  'redirect',
  'referrer',
  'referrerPolicy',
  'signal',
  'window',
];
function readLikeTheWebView(init: Record<PropertyKey, unknown>): void {
  for (let i = 0; i < REQUEST_INIT.length; i++) void init[REQUEST_INIT[i]];
  const headers = init.headers as Record<PropertyKey, unknown> | undefined;
  if (!headers) return;
  void headers[Symbol.iterator];
  const names = ownKeys(headers);
  for (let i = 0; i < names.length; i++) void headers[names[i]];
}

const webViewFetch = (url: RequestInfo | URL, init?: RequestInit) => {
  if (init) readLikeTheWebView(init as Record<PropertyKey, unknown>);
  return asWebView(() => nativeFetch(url, init));
};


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
    webkit: { messageHandlers: { tolmiBridge: { postMessage: (message: unknown) => asWebView(() => post(message)) } } },
    fetch: webViewFetch,
  });
  // The relay runs in a script world of its own in the web view; here it shares the page's,
  // so whatever a page script plants reaches it too.
  inject('bridge-relay.js', RUN_KEY);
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
      { key: RUN_KEY, id: expect.any(Number), command: 'sql.select', args: { db: 'sqlite:tolmi.db' } },
      { key: RUN_KEY, id: expect.any(Number), command: 'secrets.list', args: {} },
    ]);
  });

  it('settles each request of a batch the host answered in one reply', async () => {
    // The host holds the replies until all three requests are there, then answers the first
    // with the answers of the first and the third, framed by their numbers, and the others
    // with the mark that theirs came in a batch: the second was named in none, so it has no
    // answer coming.
    const waiting: { id: number; settle: (reply: string) => void }[] = [];
    post = (message) =>
      new Promise((resolve) => {
        waiting.push({ id: (JSON.parse(message as string) as { id: number }).id, settle: resolve });
        if (waiting.length < 3) return;
        const [first, second, third] = waiting;
        const framed = (id: number, value: unknown) => `\x1e${id}\x1f${JSON.stringify({ ok: value })}`;
        first.settle(framed(third.id, ['third', '\u001e is escaped']) + framed(first.id, { n: 1 }));
        second.settle('\x1d');
        third.settle('\x1d');
      });
    const answers = Promise.allSettled([
      bridge().invoke('sql.select', { n: 1 }),
      bridge().invoke('sql.select', { n: 2 }),
      bridge().invoke('sql.select', { n: 3 }),
    ]);
    expect(await answers).toEqual([
      { status: 'fulfilled', value: { n: 1 } },
      { status: 'rejected', reason: new Error('the host did not answer sql.select') },
      { status: 'fulfilled', value: ['third', '\u001e is escaped'] },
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
    window.fetch = webViewFetch;
  });
});

describe('the run key against what a page script plants', () => {
  type Saw = (value: unknown) => void;
  type Undo = () => void;
  function plant(
    target: object,
    names: PropertyKey[],
    descriptor: (name: PropertyKey) => PropertyDescriptor,
  ): Undo {
    const before = names.map((name) => describeProperty(target, name));
    for (const name of names)
      defineProperty(target, name, { configurable: true, ...descriptor(name) });
    return () =>
      names.forEach((name, i) =>
        before[i] ? defineProperty(target, name, before[i]) : deleteProperty(target, name),
      );
  }
  // A getter that sees whom it is asked for, and a setter that sees whom it is set on and keeps the value.
  const watching = (saw: Saw) => (name: PropertyKey) => ({
    get(this: unknown) {
      saw(this);
      return undefined;
    },
    set(this: object, value: unknown) {
      saw(this);
      defineProperty(this, name, { value, writable: true, enumerable: true, configurable: true });
    },
  });
  // A built-in replaced by one that sees its receiver and its arguments, then does the same.
  const wrapping = (target: Record<PropertyKey, unknown>, saw: Saw) => (name: PropertyKey) => {
    const original = target[name] as (...args: unknown[]) => unknown;
    return {
      writable: true,
      value: function (this: unknown, ...args: unknown[]) {
        saw(this);
        for (let i = 0; i < args.length; i++) saw(args[i]);
        return call(original, this, args);
      },
    };
  };

  const traps: Array<[string, (saw: Saw) => Undo]> = [
    [
      'Object.prototype.toJSON',
      (saw) =>
        plant(Object.prototype, ['toJSON'], () => ({
          writable: true,
          value(this: unknown) {
            saw(this);
            return this;
          },
        })),
    ],
    [
      'getters on every object for the fetch and event options',
      (saw) =>
        plant(
          Object.prototype,
          [...REQUEST_INIT, 'bubbles', 'cancelable', 'composed', 'detail'],
          watching(saw),
        ),
    ],
    [
      'setters on every object for the headers',
      (saw) =>
        plant(
          Object.prototype,
          ['X-Tolmi-Key', 'X-Tolmi-Path', 'X-Tolmi-Options', 'X-Tolmi-Args'],
          watching(saw),
        ),
    ],
    [
      'an iterator on every object',
      (saw) => plant(Object.prototype, [Symbol.iterator], watching(saw)),
    ],
    [
      'replaced Headers methods',
      (saw) =>
        plant(Headers.prototype, ['append', 'set'], wrapping(Headers.prototype as never, saw)),
    ],
    [
      'replaced built-ins',
      (saw) => {
        const undo = [
          plant(Object, ['keys', 'entries', 'assign', 'freeze'], wrapping(Object as never, saw)),
          plant(
            Array.prototype,
            ['push', 'forEach', 'join', Symbol.iterator],
            wrapping(Array.prototype as never, saw),
          ),
          plant(
            String.prototype,
            ['indexOf', 'slice', 'concat'],
            wrapping(String.prototype as never, saw),
          ),
          plant(Set.prototype, ['has'], wrapping(Set.prototype as never, saw)),
          plant(Promise.prototype, ['then'], wrapping(Promise.prototype as never, saw)),
          plant(
            EventTarget.prototype,
            ['dispatchEvent'],
            wrapping(EventTarget.prototype as never, saw),
          ),
        ];
        return () => undo.reverse().forEach((restore) => restore());
      },
    ],
  ];

  // Every text reachable from what the traps saw.
  function textsIn(values: unknown[]): string[] {
    const texts: string[] = [];
    const looked = new WeakSet<object>();
    const look = (value: unknown): void => {
      if (typeof value === 'string') texts.push(value);
      if (
        value === null ||
        (typeof value !== 'object' && typeof value !== 'function') ||
        looked.has(value)
      )
        return;
      looked.add(value);
      for (const name of ownKeys(value)) {
        const property = describeProperty(value, name);
        if (property && 'value' in property) look(property.value);
      }
    };
    values.forEach(look);
    return texts;
  }

  it.each(traps)('stays out of reach of %s', async (_name, install) => {
    const messages: unknown[] = [];
    post = async (message) => {
      messages.push(JSON.parse(message as string));
      return JSON.stringify({ ok: true });
    };
    let headersSent: unknown;
    fetchStub = vi.fn<Fetch>(async (_url, init) => {
      headersSent = { ...(init?.headers as Record<string, string>) };
      return new Response('null', { headers: { 'Content-Type': 'application/json' } });
    });

    const seen: unknown[] = [];
    const undo = install((value) => {
      if (inWebView === 0) seen[seen.length] = value;
    });
    let answers: unknown[];
    try {
      answers = [
        await bridge().invoke('fs.exists', { path: '/a' }),
        await bridge().invokeBytes('fs.write_file', new Uint8Array([1, 2]), {
          'X-Tolmi-Path': '%2Fa',
          'X-Tolmi-Options': '{}',
        }),
      ];
    } finally {
      undo();
    }

    expect(textsIn(seen).filter((text) => text.includes(RUN_KEY))).toEqual([]);
    // And the requests still went out whole.
    expect(answers).toEqual([true, null]);
    expect(messages).toEqual([{ key: RUN_KEY, id: expect.any(Number), command: 'fs.exists', args: { path: '/a' } }]);
    expect(headersSent).toEqual({
      'X-Tolmi-Key': RUN_KEY,
      'X-Tolmi-Path': '%2Fa',
      'X-Tolmi-Options': '{}',
    });
  });

  it('rejects a request that no relay takes instead of leaving it unsettled', async () => {
    const swallow = (event: Event) => event.stopImmediatePropagation();
    window.addEventListener('tolmi-bridge-request', swallow, true);
    try {
      await expect(bridge().invoke('fs.exists', { path: '/a' })).rejects.toThrow(
        'the host did not answer fs.exists',
      );
    } finally {
      window.removeEventListener('tolmi-bridge-request', swallow, true);
    }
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
