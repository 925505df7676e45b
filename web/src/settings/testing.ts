import type { SecretStore } from './secret-store';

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

/** Everything in web storage, key by key. */
export function webStorageContents(): Record<string, string> {
  const contents: Record<string, string> = {};
  for (let index = 0; index < localStorage.length; index += 1) {
    const key = localStorage.key(index);
    if (key !== null) contents[key] = localStorage.getItem(key) ?? '';
  }
  return contents;
}
