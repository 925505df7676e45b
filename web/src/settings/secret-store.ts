import { isDesktopMode } from '../host/is-desktop-mode';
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

/** What became of the keys a save asked the protected storage to hold. */
export interface StoreOutcome {
  /** Ids whose key the backend did not take: those keys are held in memory for the rest of the run. */
  notKept: ReadonlySet<string>;
}

/**
 * The settings store's view of the secret store: it never rejects. A key that could not be stored
 * stays in memory for the rest of the run (never in clear text anywhere), and the failure is logged
 * once per operation, never with the key. A key that could not be read is not removed while its
 * entry is still there, so a store that fails to answer cannot make the next save erase it; once
 * the entry is gone, its key goes too. A call that does not settle within the time limit fails as
 * a refusal does, and from then on every call of the run fails at once: a keyring waiting on a
 * prompt nobody sees must not hold up every screen that loads settings.
 */
export class ProtectedKeys {
  readonly #backend: Promise<SecretStore>;
  readonly #inMemory = new Map<string, string>();
  readonly #unread = new Set<string>();
  #silent: NoAnswer | null = null;

  constructor(backend: Promise<SecretStore>) {
    this.#backend = backend;
    // Failures are reported by each operation that needs the backend.
    backend.catch(() => undefined);
  }

  /** One backend call, held to the time limit; refused at once after the run's first timeout. */
  async #call<T>(call: (backend: SecretStore) => Promise<T>): Promise<T> {
    if (this.#silent) throw this.#silent;
    const backend = await this.#backend;
    if (this.#silent) throw this.#silent;
    try {
      return await withinTimeLimit(() => call(backend));
    } catch (error) {
      if (error instanceof NoAnswer) this.#silent = error;
      throw error;
    }
  }

  /** Ids whose key could not be read and has not been read or stored since. */
  notRead(): ReadonlySet<string> {
    return new Set(this.#unread);
  }

  /** Ids whose key is held in memory only, because the backend did not take it. */
  notKept(): ReadonlySet<string> {
    return new Set(this.#inMemory.keys());
  }

  /** The keys stored under these ids; the empty text where none is stored or it cannot be read. */
  async readAll(ids: readonly string[]): Promise<Map<string, string>> {
    const found = new Map<string, string>();
    let failure: unknown = null;
    for (const id of ids) {
      const kept = this.#inMemory.get(id);
      if (kept !== undefined) {
        found.set(id, kept);
        continue;
      }
      try {
        found.set(id, (await this.#call((backend) => backend.get(id))) ?? '');
        this.#unread.delete(id);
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
   * Makes the store hold exactly these keys: each one is stored, and every other stored key goes,
   * except one that could not be read of an entry in `present` (the ids of the record's entries).
   */
  async storeExactly(
    keys: ReadonlyMap<string, string>,
    present: ReadonlySet<string>,
  ): Promise<StoreOutcome> {
    let failure: unknown = null;
    for (const [id, secret] of keys) {
      try {
        await this.#call((backend) => backend.set(id, secret));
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
    for (const id of this.#unread) {
      if (!present.has(id)) this.#unread.delete(id);
    }
    if (failure !== null) console.error(KEY_NOT_STORED_MESSAGE, failure);
    // One error per operation: a store that could not take the keys is already reported.
    await this.#removeStoredUnless(
      (id) => keys.has(id) || (this.#unread.has(id) && present.has(id)),
      failure === null,
    );
    return { notKept: this.notKept() };
  }

  /** Removes every stored key whose id `keep` declines. A refusal leaves them for the next save. */
  async #removeStoredUnless(keep: (id: string) => boolean, report: boolean): Promise<void> {
    try {
      for (const id of await this.#call((backend) => backend.list())) {
        if (!keep(id)) await this.#call((backend) => backend.remove(id));
      }
    } catch (error) {
      if (report) console.error(KEY_NOT_REMOVED_MESSAGE, error);
    }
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
