import { isDesktopMode } from '../host/is-desktop-mode';
import { createBrowserSecretStore } from './browser-secret-store';
import type { SecretStore } from './secret-store-interface';

export type { SecretStore } from './secret-store-interface';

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

/** What became of the keys that the protected storage was asked to hold. */
export interface StoreOutcome {
  /** Ids whose key the backend did not take: those keys are held in memory for the rest of the run. */
  notKept: ReadonlySet<string>;
  /** Ids whose entry no longer holds a key that the backend would not delete. */
  notRemoved: ReadonlySet<string>;
}

const statusListeners = new Set<() => void>();

/** Calls `listener` whenever which keys are not read, not kept or not removed changes. */
export function onKeyStatusChange(listener: () => void): () => void {
  statusListeners.add(listener);
  return () => statusListeners.delete(listener);
}

function sameSet(a: ReadonlySet<string>, b: ReadonlySet<string>): boolean {
  return a.size === b.size && [...a].every((id) => b.has(id));
}

/**
 * The settings store's view of the secret store: it never rejects. A key that could not be stored
 * stays in memory for the rest of the run (never in clear text anywhere), and the failure is logged
 * once per operation, never with the key. A key that could not be read is not removed while its
 * entry is still there, so a store that fails to answer cannot make the next save erase it; once
 * the entry is gone, its key goes too. A call that does not settle within the time limit fails as
 * a refusal does, and from then on every call of the run fails at once: a keyring waiting on a
 * prompt nobody sees must not hold up every screen that loads settings.
 *
 * What the store is asked to hold takes effect in memory at once (a load reads it back without
 * waiting), and the store's own work follows in the order it was asked for: only keys that differ
 * from what the store is known to hold are sent, and the store's listing is asked for once a run,
 * to clear what an earlier run could not.
 */
export class ProtectedKeys {
  readonly #backend: Promise<SecretStore>;
  /** The key this run was last handed for each entry, the empty text for one without a key. */
  readonly #known = new Map<string, string>();
  /** What the store is known to hold: the key it took or gave back, undefined for one it listed. */
  readonly #stored = new Map<string, string | undefined>();
  /** The keys the backend did not take, by id. */
  readonly #inMemory = new Map<string, string>();
  readonly #unread = new Set<string>();
  readonly #notRemoved = new Set<string>();
  #wanted: ReadonlyMap<string, string> = new Map();
  #present: ReadonlySet<string> = new Set();
  #jobs: Promise<unknown> = Promise.resolve();
  #swept = false;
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

  /** Runs `change` and tells the listeners when it changed any of the three sets. */
  #reporting(change: () => void): void {
    const before = [this.notRead(), this.notKept(), this.notRemoved()];
    change();
    const after = [this.notRead(), this.notKept(), this.notRemoved()];
    if (before.every((set, index) => sameSet(set, after[index]))) return;
    for (const listener of statusListeners) listener();
  }

  /** Ids whose key could not be read and has not been read or stored since. */
  notRead(): ReadonlySet<string> {
    return new Set(this.#unread);
  }

  /** Ids whose key is held in memory only, because the backend did not take it. */
  notKept(): ReadonlySet<string> {
    return new Set(this.#inMemory.keys());
  }

  /** Ids whose key the backend still holds although their entry no longer does. */
  notRemoved(): ReadonlySet<string> {
    return new Set(this.#notRemoved);
  }

  /** Whether the backend is known to hold exactly this key under this id. */
  holds(id: string, secret: string): boolean {
    return this.#stored.get(id) === secret;
  }

  /** The keys stored under these ids; the empty text where none is stored or it cannot be read. */
  async readAll(ids: readonly string[]): Promise<Map<string, string>> {
    const found = new Map<string, string>();
    let failure: unknown = null;
    for (const id of ids) {
      const known = this.#known.get(id);
      if (known !== undefined) {
        found.set(id, known);
        continue;
      }
      try {
        const secret = await this.#call((backend) => backend.get(id));
        // What this run handed over while the read was under way is newer than what it read.
        const handed = this.#known.get(id);
        found.set(id, handed ?? secret ?? '');
        if (handed !== undefined) continue;
        if (secret === null) this.#stored.delete(id);
        else this.#stored.set(id, secret);
        this.#reporting(() => this.#unread.delete(id));
      } catch (error) {
        found.set(id, this.#known.get(id) ?? '');
        if (!this.#known.has(id)) this.#reporting(() => this.#unread.add(id));
        failure ??= error;
      }
    }
    if (failure !== null) console.error(KEY_NOT_READ_MESSAGE, failure);
    return found;
  }

  /**
   * Makes the store hold exactly these keys: each one is stored, and every other key goes,
   * except one that could not be read of an entry in `present` (the ids of the record's entries).
   * Takes effect in memory at once; resolves once the store has done its part.
   */
  hold(keys: ReadonlyMap<string, string>, present: ReadonlySet<string>): Promise<StoreOutcome> {
    this.#wanted = new Map(keys);
    this.#present = new Set(present);
    for (const id of [...this.#known.keys()]) {
      if (!present.has(id)) this.#known.delete(id);
    }
    for (const id of present) {
      const secret = keys.get(id);
      if (secret !== undefined) this.#known.set(id, secret);
      else if (!this.#unread.has(id)) this.#known.set(id, '');
    }
    this.#reporting(() => {
      // A key given up, or replaced by one not tried yet, is no longer the one not kept; an entry
      // holding a key again has nothing left to remove.
      for (const [id, secret] of [...this.#inMemory]) {
        if (keys.get(id) !== secret) this.#inMemory.delete(id);
      }
      for (const id of [...this.#notRemoved]) {
        if (this.#keeps(id)) this.#notRemoved.delete(id);
      }
    });
    const job = this.#jobs.then(() => this.#storeWanted());
    this.#jobs = job.then(() => this.#sweepOnce()).catch(() => undefined);
    return job;
  }

  /** Resolves once every store asked for so far has done its part, the run's listing included. */
  settled(): Promise<void> {
    return this.#jobs.then(() => undefined);
  }

  /** Whether the key stored under `id` stays: its entry holds one, or holds one not yet read. */
  #keeps(id: string): boolean {
    return this.#wanted.has(id) || (this.#unread.has(id) && this.#present.has(id));
  }

  async #storeWanted(): Promise<StoreOutcome> {
    let failure: unknown = null;
    for (const [id, secret] of this.#wanted) {
      // A key already there is not sent again, nor one that a later store has replaced.
      if (this.holds(id, secret) || this.#wanted.get(id) !== secret) continue;
      try {
        await this.#call((backend) => backend.set(id, secret));
        this.#stored.set(id, secret);
        this.#reporting(() => {
          this.#unread.delete(id);
          if (this.#inMemory.get(id) === secret) this.#inMemory.delete(id);
        });
      } catch (error) {
        // A key handed over again meanwhile is the next store's to try.
        if (this.#wanted.get(id) === secret) this.#reporting(() => this.#inMemory.set(id, secret));
        failure ??= error;
      }
    }
    if (failure !== null) console.error(KEY_NOT_STORED_MESSAGE, failure);
    const unwanted = [...new Set([...this.#stored.keys(), ...this.#unread, ...this.#notRemoved])];
    // One error per operation: a store that could not take the keys is already reported.
    await this.#remove(unwanted, failure === null);
    return { notKept: this.notKept(), notRemoved: this.notRemoved() };
  }

  /** Removes the key of each of these ids that does not stay; a refusal leaves it for the next store. */
  async #remove(ids: Iterable<string>, report: boolean): Promise<void> {
    let failure: unknown = null;
    for (const id of ids) {
      if (this.#keeps(id)) continue;
      try {
        await this.#call((backend) => backend.remove(id));
        this.#stored.delete(id);
        this.#reporting(() => {
          this.#unread.delete(id);
          this.#notRemoved.delete(id);
        });
      } catch (error) {
        if (!this.#keeps(id)) this.#reporting(() => this.#notRemoved.add(id));
        failure ??= error;
      }
    }
    if (failure !== null && report) console.error(KEY_NOT_REMOVED_MESSAGE, failure);
  }

  /** The run's one look at what the store lists, for keys that an earlier run could not remove. */
  async #sweepOnce(): Promise<void> {
    if (this.#swept) return;
    this.#swept = true;
    let listed: string[];
    try {
      listed = await this.#call((backend) => backend.list());
    } catch (error) {
      if (this.#inMemory.size === 0) console.error(KEY_NOT_REMOVED_MESSAGE, error);
      return;
    }
    for (const id of listed) {
      if (!this.#stored.has(id)) this.#stored.set(id, undefined);
    }
    await this.#remove(listed, true);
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

/** Whether `keys` is still the page's secret store (tests start afresh with another one). */
export function isCurrentProtectedKeys(keys: ProtectedKeys): boolean {
  return current === keys;
}

/** Resolves once the page's secret store has done everything asked of it so far. For tests. */
export function keysSettled(): Promise<void> {
  return current ? current.settled() : Promise.resolve();
}
