import type { SecretStore } from './secret-store-interface';

/**
 * Protected storage in a plain browser: each API key sealed with AES-GCM in IndexedDB, under a
 * wrapping key that WebCrypto created non-extractable and that lives in the same database, so no
 * script (ours included) can read the wrapping key's bytes and nothing of an API key is ever kept
 * in clear text. The entry's id is bound to its ciphertext as additional data, so a sealed key moved
 * under another id fails to open.
 */

export const SECRETS_DATABASE = 'tolmi-secrets';
const DATABASE_VERSION = 1;
const WRAPPING_KEYS = 'wrapping-keys';
const SEALED_SECRETS = 'secrets';
const WRAPPING_KEY_ID = 'api-keys';

export const NO_PROTECTED_STORAGE_MESSAGE = 'Protected storage is not available in this browser';
export const UNREADABLE_SECRET_MESSAGE = 'The stored API key could not be decrypted';

interface SealedSecret {
  iv: Uint8Array<ArrayBuffer>;
  data: ArrayBuffer;
}

function requestResult<T>(request: IDBRequest<T>): Promise<T> {
  return new Promise((resolve, reject) => {
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error ?? new Error('IndexedDB request failed'));
  });
}

function transactionDone(transaction: IDBTransaction): Promise<void> {
  return new Promise((resolve, reject) => {
    transaction.oncomplete = () => resolve();
    transaction.onerror = () =>
      reject(transaction.error ?? new Error('IndexedDB transaction failed'));
    transaction.onabort = () =>
      reject(transaction.error ?? new Error('IndexedDB transaction aborted'));
  });
}

function isCryptoKey(value: unknown): value is CryptoKey {
  return Object.prototype.toString.call(value) === '[object CryptoKey]';
}

function isSealedSecret(value: unknown): value is SealedSecret {
  return (
    typeof value === 'object' &&
    value !== null &&
    // Tag checks rather than instanceof: a structured clone may come from another realm.
    Object.prototype.toString.call((value as SealedSecret).iv) === '[object Uint8Array]' &&
    Object.prototype.toString.call((value as SealedSecret).data) === '[object ArrayBuffer]'
  );
}

export function createBrowserSecretStore(
  factory: IDBFactory | undefined = globalThis.indexedDB,
  subtle: SubtleCrypto | undefined = globalThis.crypto?.subtle,
): SecretStore {
  if (!factory || !subtle) {
    const unavailable = () => Promise.reject(new Error(NO_PROTECTED_STORAGE_MESSAGE));
    return { get: unavailable, set: unavailable, remove: unavailable, list: unavailable };
  }
  const idb = factory;
  const crypto = subtle;
  const encoder = new TextEncoder();

  let database: Promise<IDBDatabase> | null = null;
  function openDatabase(): Promise<IDBDatabase> {
    if (!database) {
      const request = idb.open(SECRETS_DATABASE, DATABASE_VERSION);
      request.onupgradeneeded = () => {
        request.result.createObjectStore(WRAPPING_KEYS);
        request.result.createObjectStore(SEALED_SECRETS);
      };
      database = requestResult(request).then((db) => {
        // Another tab upgrading the database must not be blocked by this one.
        db.onversionchange = () => {
          db.close();
          database = null;
        };
        return db;
      });
      // A failed open is tried again on the next use rather than remembered.
      database.catch(() => {
        database = null;
      });
    }
    return database;
  }

  let wrappingKey: Promise<CryptoKey> | null = null;
  function getWrappingKey(): Promise<CryptoKey> {
    wrappingKey ??= (async () => {
      const db = await openDatabase();
      const existing = await requestResult(
        db.transaction(WRAPPING_KEYS).objectStore(WRAPPING_KEYS).get(WRAPPING_KEY_ID),
      );
      if (isCryptoKey(existing)) return existing;
      const created = await crypto.generateKey({ name: 'AES-GCM', length: 256 }, false, [
        'encrypt',
        'decrypt',
      ]);
      // Generating cannot happen inside a transaction, so another tab may have stored a key in the
      // meantime: check again in the same read-write transaction that stores ours.
      const transaction = db.transaction(WRAPPING_KEYS, 'readwrite');
      const keys = transaction.objectStore(WRAPPING_KEYS);
      let chosen = created;
      const raced = keys.get(WRAPPING_KEY_ID);
      raced.onsuccess = () => {
        if (isCryptoKey(raced.result)) chosen = raced.result;
        else keys.put(created, WRAPPING_KEY_ID);
      };
      await transactionDone(transaction);
      return chosen;
    })();
    wrappingKey.catch(() => {
      wrappingKey = null;
    });
    return wrappingKey;
  }

  async function secrets(mode: IDBTransactionMode) {
    const db = await openDatabase();
    const transaction = db.transaction(SEALED_SECRETS, mode);
    const done = transactionDone(transaction);
    // Awaited by every caller; this only keeps a failure seen first through the request quiet.
    done.catch(() => undefined);
    return { store: transaction.objectStore(SEALED_SECRETS), done };
  }

  return {
    async get(id) {
      const key = await getWrappingKey();
      const { store, done } = await secrets('readonly');
      const sealed: unknown = await requestResult(store.get(id));
      await done;
      if (sealed === undefined) return null;
      if (!isSealedSecret(sealed)) throw new Error(UNREADABLE_SECRET_MESSAGE);
      try {
        const plain = await crypto.decrypt(
          { name: 'AES-GCM', iv: sealed.iv, additionalData: encoder.encode(id) },
          key,
          sealed.data,
        );
        return new TextDecoder().decode(plain);
      } catch {
        throw new Error(UNREADABLE_SECRET_MESSAGE);
      }
    },

    async set(id, secret) {
      const key = await getWrappingKey();
      const iv = globalThis.crypto.getRandomValues(new Uint8Array(12));
      const data = await crypto.encrypt(
        { name: 'AES-GCM', iv, additionalData: encoder.encode(id) },
        key,
        encoder.encode(secret),
      );
      const sealed: SealedSecret = { iv, data };
      const { store, done } = await secrets('readwrite');
      store.put(sealed, id);
      await done;
    },

    async remove(id) {
      const { store, done } = await secrets('readwrite');
      store.delete(id);
      await done;
    },

    async list() {
      const { store, done } = await secrets('readonly');
      const ids = await requestResult(store.getAllKeys());
      await done;
      return ids.filter((id): id is string => typeof id === 'string');
    },
  };
}
