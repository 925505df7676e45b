import type { SecretStore } from './secret-store-interface';

/** An in-memory secret store whose contents a test can look at; for tests only. */
export function memorySecretStore(initial: Record<string, string> = {}) {
  const data = new Map(Object.entries(initial));
  const store: SecretStore = {
    get: async (id) => data.get(id) ?? null,
    set: async (id, secret) => {
      data.set(id, secret);
    },
    remove: async (id) => {
      data.delete(id);
    },
    list: async () => [...data.keys()],
  };
  return { store, contents: () => Object.fromEntries(data) };
}

/** A view of `backing` that refuses every call while `state.refusing` is set (it starts set). */
export function refusingSecretStore(backing: SecretStore) {
  const state = { refusing: true };
  const guard =
    <A extends unknown[], R>(call: (...args: A) => Promise<R>) =>
    (...args: A) =>
      state.refusing ? Promise.reject(new Error('keyring locked')) : call(...args);
  const store: SecretStore = {
    get: guard(backing.get),
    set: guard(backing.set),
    remove: guard(backing.remove),
    list: guard(backing.list),
  };
  return { store, state };
}

/** Everything in web storage, key by key. */
export function webStorageContents(): Record<string, string> {
  const contents: Record<string, string> = {};
  for (let index = 0; index < localStorage.length; index += 1) {
    const key = localStorage.key(index);
    if (key !== null) contents[key] = localStorage.getItem(key) ?? '';
  }
  return contents;
}
