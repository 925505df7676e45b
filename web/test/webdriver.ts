// A small W3C WebDriver client over fetch, enough to drive the host's window through
// WebKitWebDriver: sessions, navigation, scripts, elements, screenshots and the window rect.

export interface WindowRect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface BrowserOptions {
  binary: string;
  args?: string[];
}

export class WebDriverError extends Error {
  constructor(
    readonly error: string,
    message: string,
    readonly status: number,
  ) {
    super(`${error}: ${message}`);
    this.name = 'WebDriverError';
  }
}

// The W3C key under which an element reference travels.
const ELEMENT_KEY = 'element-6066-11e4-a52e-4f735466cecf';

interface WireReply {
  value: unknown;
}

async function call(base: string, method: string, path: string, body?: unknown): Promise<unknown> {
  const response = await fetch(base + path, {
    method,
    headers: body === undefined ? undefined : { 'Content-Type': 'application/json; charset=utf-8' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await response.text();
  let reply: WireReply;
  try {
    reply = JSON.parse(text) as WireReply;
  } catch {
    throw new WebDriverError('invalid reply', `${method} ${path} answered ${response.status}: ${text}`, response.status);
  }
  const value = reply.value;
  if (!response.ok) {
    const failure = (value ?? {}) as { error?: string; message?: string };
    throw new WebDriverError(failure.error ?? 'unknown error', failure.message ?? text, response.status);
  }
  return value;
}

export class Element {
  constructor(
    private readonly session: WebDriverSession,
    readonly id: string,
  ) {}

  click(): Promise<void> {
    return this.session.command('POST', `/element/${this.id}/click`, {}).then(() => undefined);
  }

  async text(): Promise<string> {
    return (await this.session.command('GET', `/element/${this.id}/text`)) as string;
  }

  toJSON(): Record<string, string> {
    return { [ELEMENT_KEY]: this.id };
  }
}

export class WebDriverSession {
  private constructor(
    private readonly base: string,
    readonly id: string,
    readonly capabilities: Record<string, unknown>,
  ) {}

  // Starts the WebKitGTK program named by `browser` through the driver at `driverUrl`.
  static async create(driverUrl: string, browser: BrowserOptions): Promise<WebDriverSession> {
    const value = (await call(driverUrl, 'POST', '/session', {
      capabilities: {
        alwaysMatch: {
          'webkitgtk:browserOptions': { binary: browser.binary, args: browser.args ?? [] },
        },
      },
    })) as { sessionId: string; capabilities: Record<string, unknown> };
    return new WebDriverSession(driverUrl, value.sessionId, value.capabilities);
  }

  command(method: string, path: string, body?: unknown): Promise<unknown> {
    return call(this.base, method, `/session/${this.id}${path}`, body);
  }

  async navigate(url: string): Promise<void> {
    await this.command('POST', '/url', { url });
  }

  async url(): Promise<string> {
    return (await this.command('GET', '/url')) as string;
  }

  async title(): Promise<string> {
    return (await this.command('GET', '/title')) as string;
  }

  async refresh(): Promise<void> {
    await this.command('POST', '/refresh', {});
  }

  // Runs `script` as a function body with `args` as `arguments`; answers what it returns.
  execute<T = unknown>(script: string, args: unknown[] = []): Promise<T> {
    return this.command('POST', '/execute/sync', { script, args }) as Promise<T>;
  }

  // The last argument is the callback the script calls with its result.
  executeAsync<T = unknown>(script: string, args: unknown[] = []): Promise<T> {
    return this.command('POST', '/execute/async', { script, args }) as Promise<T>;
  }

  async find(selector: string): Promise<Element> {
    const value = (await this.command('POST', '/element', { using: 'css selector', value: selector })) as Record<string, string>;
    return new Element(this, value[ELEMENT_KEY]);
  }

  async findAll(selector: string): Promise<Element[]> {
    const value = (await this.command('POST', '/elements', { using: 'css selector', value: selector })) as Record<string, string>[];
    return value.map((v) => new Element(this, v[ELEMENT_KEY]));
  }

  async click(selector: string): Promise<void> {
    await (await this.find(selector)).click();
  }

  // Scripts and element look-ups go to `frame` (an iframe element of the current document)
  // until switchToParentFrame.
  async switchToFrame(frame: Element): Promise<void> {
    await this.command('POST', '/frame', { id: frame.toJSON() });
  }

  async switchToParentFrame(): Promise<void> {
    await this.command('POST', '/frame/parent', {});
  }

  // A PNG of the page's viewport.
  async screenshot(): Promise<Buffer> {
    return Buffer.from((await this.command('GET', '/screenshot')) as string, 'base64');
  }

  async windowRect(): Promise<WindowRect> {
    return (await this.command('GET', '/window/rect')) as WindowRect;
  }

  async setWindowRect(rect: Partial<WindowRect>): Promise<WindowRect> {
    return (await this.command('POST', '/window/rect', rect)) as WindowRect;
  }

  async closeWindow(): Promise<void> {
    await this.command('DELETE', '/window');
  }

  async delete(): Promise<void> {
    await this.command('DELETE', '');
  }

  // Polls `script` until it returns something truthy, which is answered.
  async waitFor<T>(script: string, args: unknown[] = [], timeoutMs = 10_000): Promise<T> {
    const deadline = Date.now() + timeoutMs;
    let last: unknown;
    for (;;) {
      last = await this.execute(script, args);
      if (last) return last as T;
      if (Date.now() > deadline) throw new Error(`timed out waiting for: ${script} (last: ${JSON.stringify(last)})`);
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
  }
}

// Waits until a driver (or any WebDriver endpoint) answers its status.
export async function waitForDriver(driverUrl: string, timeoutMs = 10_000): Promise<void> {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    try {
      const value = (await call(driverUrl, 'GET', '/status')) as { ready?: boolean };
      if (value.ready !== false) return;
    } catch {
      // not listening yet
    }
    if (Date.now() > deadline) throw new Error(`WebDriver at ${driverUrl} did not start`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}
