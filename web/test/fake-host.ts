import type { TolmiHostBridge } from '../src/host/core';

/** One request as the page sent it to the host's bridge object. */
export interface HostRequest {
  command: string;
  args?: Record<string, unknown>;
  /** The body of a byte request, copied when it was sent. */
  body?: Uint8Array;
  headers?: Record<string, string>;
}

/** Answers one request; throw (or reject) with an Error to make the host refuse it. */
export type HostHandler = (request: HostRequest) => unknown;

const BRIDGE_PROPERTY = '__TOLMI_HOST__';

// Plausible answers of a host with an empty database and no recordings folder yet.
const DEFAULT_HANDLERS: Record<string, HostHandler> = {
  'sql.load': ({ args }) => args?.db,
  'sql.execute': () => [1, 0],
  'sql.select': () => [],
  'path.resolve_directory': () => '/home/user/.local/share/com.tolmi.app',
  'path.join': ({ args }) => (args?.paths as string[]).join('/'),
  'fs.exists': () => false,
};

export interface FakeHost {
  /** Every request, in the order it was sent. */
  requests: HostRequest[];
  /** The command names of `requests`, for quick sequence checks. */
  commands(): string[];
  /** Replaces how one command is answered from now on. */
  on(command: string, handler: HostHandler): void;
  uninstall(): void;
}

/**
 * Installs a bridge object that records every request and answers it from `handlers` (falling back
 * to the defaults above, then null), each answer arriving asynchronously as from the real host.
 */
export function installFakeHost(handlers: Record<string, HostHandler> = {}): FakeHost {
  const table: Record<string, HostHandler> = { ...DEFAULT_HANDLERS, ...handlers };
  const requests: HostRequest[] = [];

  const answer = async (request: HostRequest): Promise<unknown> => {
    requests.push(request);
    await Promise.resolve();
    const handler = table[request.command];
    const reply = handler ? await handler(request) : null;
    return reply === undefined ? null : reply;
  };

  const bridge: TolmiHostBridge = {
    invoke: (command, args) => answer({ command, args: structuredClone(args) }),
    invokeBytes: (command, body, headers) =>
      answer({ command, body: new Uint8Array(body.slice(0)), headers: { ...headers } }),
  };
  (globalThis as Record<string, unknown>)[BRIDGE_PROPERTY] = bridge;

  return {
    requests,
    commands: () => requests.map((request) => request.command),
    on: (command, handler) => {
      table[command] = handler;
    },
    uninstall: () => {
      Reflect.deleteProperty(globalThis, BRIDGE_PROPERTY);
    },
  };
}
