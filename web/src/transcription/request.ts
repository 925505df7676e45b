import { isDesktopMode } from '../host/is-desktop-mode';
import { getProvider } from '../settings/providers';
import type { ModelConfig } from '../settings/settings-store';
import type { Transcription, TranscriptSegment } from './types';

/** What a client needs of a model entry besides its key. */
export type ProviderEntry = Pick<ModelConfig, 'providerType' | 'endpoint'>;

/** Who a request goes to, for the messages a failure shows the user. */
export interface RequestTarget {
  providerName: string;
  /** The address as configured; shown without credentials or query. */
  endpoint: string;
}

/**
 * The address for messages, as the user typed it but without a user name, password, query or
 * fragment, which may carry secrets. It is cut from the text itself rather than from a parsed URL:
 * an address typed without a scheme ("localhost:8080/v1/...") parses as something else entirely.
 */
export function describeEndpoint(endpoint: string): string {
  const typed = endpoint.trim().replace(/[?#][\s\S]*$/, '');
  const scheme = /^[a-z][a-z0-9+.-]*:\/\//i.exec(typed)?.[0] ?? '';
  // Everything up to the last "@" before the path is the user's credentials.
  return scheme + typed.slice(scheme.length).replace(/^[^/]*@/, '');
}

/**
 * Where an entry's requests go: its own endpoint, or the catalogue's default when it has none (an
 * entry converted from the oldest settings record carries an empty one).
 */
export function entryTarget(entry: ProviderEntry, providerId: string): RequestTarget {
  const provider = getProvider(providerId);
  return {
    providerName: provider?.name ?? providerId,
    endpoint: entry.endpoint.trim() || (provider?.defaultEndpoint ?? ''),
  };
}

/** Parses an entry's endpoint; a text that is no http(s) address fails with a message naming it. */
export function parseEndpoint(target: RequestTarget): URL {
  let url: URL | undefined;
  try {
    url = new URL(target.endpoint);
  } catch {
    url = undefined;
  }
  if (!url || (url.protocol !== 'http:' && url.protocol !== 'https:')) {
    throw new Error(
      `Transcription failed: the ${target.providerName} endpoint "${describeEndpoint(target.endpoint)}" is not an http or https address`,
    );
  }
  return url;
}

function unreachableMessage(target: RequestTarget): string {
  // The platform's own reason is left out: it can quote the whole address, credentials included.
  const message = `Transcription failed: could not reach ${target.providerName} at ${describeEndpoint(target.endpoint)}.`;
  if (isDesktopMode()) return message;
  return `${message} In a plain browser this also happens when the service refuses cross-origin requests; the desktop app can reach it.`;
}

/** The request went out but no reply came back whole (no network, the connection dropped). */
export class UnreachableError extends Error {}

/**
 * The service answered with a status outside 200-299; the message quotes the body as received.
 * The details are kept private so that the error compares and prints as its message alone.
 */
export class RefusedRequestError extends Error {
  readonly #status: number;
  readonly #retryAfter: string | null;

  constructor(status: number, body: string, retryAfter: string | null) {
    super(`Transcription failed: ${status} - ${body}`);
    this.#status = status;
    this.#retryAfter = retryAfter;
  }

  get status(): number {
    return this.#status;
  }

  /** The reply's Retry-After header, when the page may read it. */
  get retryAfter(): string | null {
    return this.#retryAfter;
  }
}

export const UNSENDABLE_KEY_MESSAGE =
  'Transcription failed: the API key contains a character that cannot be sent (check for spaces or invisible characters)';

/**
 * Fails before anything is sent when a header value cannot travel in HTTP (a line break inside it,
 * or a character beyond Latin-1 such as a zero-width space or "…" pasted with the key). The
 * platform's own check is used, so the rule is exactly the one the request would meet; the key is
 * the only header value a user gives, and it is named, never quoted.
 */
function checkHeaders(headers: HeadersInit | undefined): void {
  try {
    new Headers(headers);
  } catch {
    // The platform's error quotes the value, so it is not passed on.
    throw new Error(UNSENDABLE_KEY_MESSAGE);
  }
}

/**
 * Sends one request and reads the whole reply. A header value that cannot be sent fails first,
 * naming the key. A network failure names the provider and the endpoint;
 * a status outside 200-299 fails with the status and the body exactly as received.
 */
export async function sendRequest(
  target: RequestTarget,
  url: URL | string,
  init: RequestInit,
): Promise<string> {
  checkHeaders(init.headers);
  let response: Response;
  let body: string;
  try {
    response = await fetch(url, init);
    body = await response.text();
  } catch (error) {
    throw new UnreachableError(unreachableMessage(target), { cause: error });
  }
  if (response.status < 200 || response.status > 299) {
    throw new RefusedRequestError(response.status, body, response.headers.get('retry-after'));
  }
  return body;
}

/** A reply the client cannot use: not JSON, or without the member it needs. */
export function unreadableReply(providerName: string, what: string): Error {
  return new Error(`Transcription failed: ${providerName} sent ${what}`);
}

/** Parses a success reply as a JSON object. */
export function parseReply(providerName: string, body: string): Record<string, unknown> {
  let value: unknown;
  try {
    value = JSON.parse(body);
  } catch (error) {
    throw new Error(`Transcription failed: ${providerName} sent a reply that is not JSON`, {
      cause: error,
    });
  }
  if (!isRecord(value)) throw unreadableReply(providerName, 'a reply that is not a JSON object');
  return value;
}

export function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

export function numberOr(value: unknown, fallback: number): number {
  return typeof value === 'number' && Number.isFinite(value) ? value : fallback;
}

export function textOr(value: unknown, fallback: string): string {
  return typeof value === 'string' ? value : fallback;
}

/**
 * The items of a reply's list that are objects, each read with its place in the list; anything
 * else in the list (null, a number, a text) is passed over.
 */
export function readObjects<T>(
  list: readonly unknown[],
  read: (item: Record<string, unknown>, index: number) => T,
): T[] {
  const items: T[] = [];
  list.forEach((item, index) => {
    if (isRecord(item)) items.push(read(item, index));
  });
  return items;
}

/**
 * A time the transcript cannot do without. A missing or non-numeric one fails, naming the member
 * by its place in the reply, rather than turning into a wrong time or an empty duration.
 */
export function requiredTime(providerName: string, value: unknown, member: string): number {
  if (typeof value === 'number' && Number.isFinite(value)) return value;
  const what = value === undefined || value === null ? 'without' : 'with a non-numeric';
  throw unreadableReply(providerName, `a reply ${what} ${member}`);
}

/** Gives the converted reply its own id and the time it was made. */
export function newTranscription(parts: {
  text: string;
  segments: TranscriptSegment[];
  language: string;
  duration: number;
}): Transcription {
  return {
    id: crypto.randomUUID(),
    text: parts.text,
    segments: parts.segments,
    language: parts.language,
    duration: parts.duration,
    createdAt: new Date().toISOString(),
  };
}
