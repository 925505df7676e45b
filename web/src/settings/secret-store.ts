import { isDesktopMode } from '../library/is-desktop-mode';
import { createBrowserSecretStore } from './browser-secret-store';

/**
 * Where API keys are kept, one under each model entry's id: the host's credential store inside the
 * host, an encrypted IndexedDB store in a plain browser. Every operation may fail by rejecting.
 */
export interface SecretStore {
  get(id: string): Promise<string | null>;
  set(id: string, secret: string): Promise<void>;
  remove(id: string): Promise<void>;
  list(): Promise<string[]>;
}

export const KEY_NOT_STORED_MESSAGE =
  'The API key could not be stored securely; it is kept in memory for this session only:';
export const KEY_NOT_READ_MESSAGE = 'The API key could not be read from protected storage:';
export const KEY_NOT_REMOVED_MESSAGE = 'An API key could not be removed from protected storage:';

/** How long one call to the protected storage may take before it counts as refused. */
export const PROTECTED_STORAGE_TIME_LIMIT_MS = 10_000;
export const NO_ANSWER_MESSAGE = `Protected storage did not answer within ${PROTECTED_STORAGE_TIME_LIMIT_MS / 1000} seconds`;

class NoAnswer extends Error {
  constructor() {
    super(NO_ANSWER_MESSAGE);
  }
}

/** The call's own outcome, or a `NoAnswer` refusal once the time limit has passed. */
function withinTimeLimit<T>(call: () => Promise<T>): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const limit = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new NoAnswer()), PROTECTED_STORAGE_TIME_LIMIT_MS);
  });
  // A call that throws at once rejects like one that fails later, and still clears the timer.
  const outcome = new Promise<T>((resolve) => resolve(call()));
  return Promise.race([outcome, limit]).finally(() => clearTimeout(timer));
}

/**
 * The backend calls of one operation, each held to the time limit: a store that never answers (a
 * keyring waiting on a prompt nobody sees) must not hold up settings for the run. After one call
 * ran out of time, the operation's further calls fail at once, as refusals do, instead of each
 * waiting out the limit again.
 */
function limitedCalls(): <T>(call: () => Promise<T>) => Promise<T> {
  let silent: NoAnswer | null = null;
  return async (call) => {
    if (silent) throw silent;
    try {
      return await withinTimeLimit(call);
    } catch (error) {
      if (error instanceof NoAnswer) silent = error;
      throw error;
    }
  };
}

/**
 * The settings store's view of the secret store: it never rejects. A key that could not be stored
 * stays in memory for the rest of the run (never in clear text anywhere), and the failure is logged
 * once per operation, never with the key. A key that could not be read is never removed during the
 * run, so a store that fails to answer cannot make the next save erase it. A call that does not
 * settle within the time limit fails as a refusal does.
 */
export class ProtectedKeys {
  readonly #backend: Promise<SecretStore>;
  readonly #inMemory = new Map<string, string>();
  readonly #unread = new Set<string>();

  constructor(backend: Promise<SecretStore>) {
    this.#backend = backend;
    // Failures are reported by each operation that needs the backend.
    backend.catch(() => undefined);
  }

  /** The keys stored under these ids; the empty text where none is stored or it cannot be read. */
  async readAll(ids: readonly string[]): Promise<Map<string, string>> {
    const found = new Map<string, string>();
    const limited = limitedCalls();
    let failure: unknown = null;
    for (const id of ids) {
      const kept = this.#inMemory.get(id);
      if (kept !== undefined) {
        found.set(id, kept);
        continue;
      }
      try {
        const backend = await this.#backend;
        found.set(id, (await limited(() => backend.get(id))) ?? '');
      } catch (error) {
        this.#unread.add(id);
        found.set(id, '');
        failure ??= error;
      }
    }
    if (failure !== null) console.error(KEY_NOT_READ_MESSAGE, failure);
    return found;
  }

  /**
   * Makes the store hold exactly these keys. Resolves true when every key reached the backend,
   * false when one or more are only kept in memory.
   */
  async storeExactly(keys: ReadonlyMap<string, string>): Promise<boolean> {
    let backend: SecretStore | null = null;
    let unavailable: unknown = null;
    try {
      backend = await this.#backend;
    } catch (error) {
      unavailable = error;
    }
    const limited = limitedCalls();
    let failure: unknown = null;
    for (const [id, secret] of keys) {
      try {
        if (!backend) throw unavailable ?? new Error('Protected storage is unavailable');
        const available = backend;
        await limited(() => available.set(id, secret));
        this.#inMemory.delete(id);
        this.#unread.delete(id);
      } catch (error) {
        this.#inMemory.set(id, secret);
        failure ??= error;
      }
    }
    for (const id of this.#inMemory.keys()) {
      if (!keys.has(id)) this.#inMemory.delete(id);
    }
    const stored = failure === null;
    if (!stored) console.error(KEY_NOT_STORED_MESSAGE, failure);
    if (backend) {
      const available = backend;
      try {
        for (const id of await limited(() => available.list())) {
          if (!keys.has(id) && !this.#unread.has(id)) await limited(() => available.remove(id));
        }
      } catch (error) {
        // One error per operation: a store that could not take the keys is already reported.
        if (stored) console.error(KEY_NOT_REMOVED_MESSAGE, error);
      }
    }
    return stored;
  }
}

function chooseBackend(): Promise<SecretStore> {
  // Loaded on demand so that a plain browser never fetches the host's bindings.
  if (isDesktopMode()) return import('../host/secrets').then((module) => module.hostSecretStore);
  return Promise.resolve(createBrowserSecretStore());
}

let current: ProtectedKeys | null = null;

/** The one secret store of the page, chosen on first use. */
export function protectedKeys(): ProtectedKeys {
  current ??= new ProtectedKeys(chooseBackend());
  return current;
}

/**
 * Starts afresh with this backend, or with the automatic choice when none is given; what was kept
 * in memory is dropped. For tests.
 */
export function resetProtectedKeys(backend?: SecretStore): void {
  current = backend ? new ProtectedKeys(Promise.resolve(backend)) : null;
}
