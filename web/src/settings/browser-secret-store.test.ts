import { IDBFactory } from 'fake-indexeddb';
import { describe, expect, it } from 'vitest';
import {
  NO_PROTECTED_STORAGE_MESSAGE,
  SECRETS_DATABASE,
  UNREADABLE_SECRET_MESSAGE,
  createBrowserSecretStore,
} from './browser-secret-store';

function request<T>(req: IDBRequest<T>): Promise<T> {
  return new Promise((resolve, reject) => {
    req.onsuccess = () => resolve(req.result);
    req.onerror = () => reject(req.error);
  });
}

/** Every object store of the secrets database, read directly. */
async function rawContents(factory: IDBFactory) {
  const db = await request(factory.open(SECRETS_DATABASE));
  const contents: Record<string, { keys: IDBValidKey[]; values: unknown[] }> = {};
  for (const name of db.objectStoreNames) {
    const store = db.transaction(name).objectStore(name);
    contents[name] = {
      keys: await request(store.getAllKeys()),
      values: await request(store.getAll()),
    };
  }
  db.close();
  return { db, contents };
}

const SECRET = 'sk_live_0123456789abcdef';

describe('the browser secret store', () => {
  it('stores, reads, lists and removes keys, and keeps them for the next page load', async () => {
    const factory = new IDBFactory();
    const store = createBrowserSecretStore(factory);
    expect(await store.get('a')).toBeNull();
    await store.set('a', SECRET);
    await store.set('b', ' spaced ');
    await store.set('a', `${SECRET}-2`);
    await store.remove('missing');

    const reloaded = createBrowserSecretStore(factory);
    expect(await reloaded.get('a')).toBe(`${SECRET}-2`);
    expect(await reloaded.get('b')).toBe(' spaced ');
    expect((await reloaded.list()).sort()).toEqual(['a', 'b']);
    await reloaded.remove('a');
    expect(await store.list()).toEqual(['b']);
    expect(await store.get('a')).toBeNull();
  });

  it('keeps no key in clear text and a wrapping key that cannot be exported', async () => {
    const factory = new IDBFactory();
    await createBrowserSecretStore(factory).set('a', SECRET);

    const { contents } = await rawContents(factory);
    const wrapping = contents['wrapping-keys'].values;
    expect(wrapping).toHaveLength(1);
    const key = wrapping[0] as CryptoKey;
    expect(key.extractable).toBe(false);
    await expect(crypto.subtle.exportKey('raw', key)).rejects.toThrow();

    const sealed = contents.secrets.values[0] as { iv: Uint8Array; data: ArrayBuffer };
    const bytes = new TextDecoder('latin1').decode(new Uint8Array(sealed.data));
    expect(bytes).not.toContain(SECRET);
    expect(bytes).not.toContain(SECRET.slice(0, 8));
    expect(JSON.stringify(contents)).not.toContain(SECRET);
  });

  it('refuses a sealed key moved under another id', async () => {
    const factory = new IDBFactory();
    const store = createBrowserSecretStore(factory);
    await store.set('a', SECRET);
    const { db, contents } = await rawContents(factory);
    const reopened = await request(factory.open(db.name));
    const transaction = reopened.transaction('secrets', 'readwrite');
    transaction.objectStore('secrets').put(contents.secrets.values[0], 'b');
    await new Promise((resolve) => (transaction.oncomplete = resolve));
    reopened.close();

    await expect(store.get('b')).rejects.toThrow(UNREADABLE_SECRET_MESSAGE);
    expect(await store.get('a')).toBe(SECRET);
  });

  it('one wrapping key serves stores that start at the same time', async () => {
    const factory = new IDBFactory();
    await Promise.all([
      createBrowserSecretStore(factory).set('a', 'first'),
      createBrowserSecretStore(factory).set('b', 'second'),
    ]);
    const { contents } = await rawContents(factory);
    expect(contents['wrapping-keys'].values).toHaveLength(1);
    const store = createBrowserSecretStore(factory);
    expect([await store.get('a'), await store.get('b')]).toEqual(['first', 'second']);
  });

  it('rejects every operation where the browser has no IndexedDB', async () => {
    const store = createBrowserSecretStore(undefined);
    for (const operation of [
      store.get('a'),
      store.set('a', 'x'),
      store.remove('a'),
      store.list(),
    ]) {
      await expect(operation).rejects.toThrow(NO_PROTECTED_STORAGE_MESSAGE);
    }
  });
});
