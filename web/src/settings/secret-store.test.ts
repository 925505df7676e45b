import { afterEach, beforeEach, describe, expect, it, vi, type MockInstance } from 'vitest';
import {
  KEY_NOT_READ_MESSAGE,
  KEY_NOT_STORED_MESSAGE,
  NO_ANSWER_MESSAGE,
  PROTECTED_STORAGE_TIME_LIMIT_MS,
  resetProtectedKeys,
  type SecretStore,
} from './secret-store';
import {
  LEGACY_SETTINGS_KEYS,
  SETTINGS_KEY,
  addModel,
  defaultSettings,
  loadSettings,
  saveSettings,
} from './settings-store';
import { memorySecretStore, webStorageContents } from './testing';

const KEY = 'sk_0123456789abcdefghijklmnopqrstuv';

const failing = (message: string): SecretStore => {
  const fail = () => Promise.reject(new Error(message));
  return { get: fail, set: fail, remove: fail, list: fail };
};

function withKey(apiKey = KEY) {
  return addModel(defaultSettings(), {
    name: 'Mine',
    providerType: 'elevenlabs',
    apiKey,
    endpoint: '',
  });
}

/** Everything the page logged, as one text. */
function logged(spy: { mock: { calls: unknown[][] } }): string {
  return spy.mock.calls
    .flat()
    .map((part) => (part instanceof Error ? `${part.message} ${part.stack}` : String(part)))
    .join('\n');
}

let errors: MockInstance<typeof console.error>;
beforeEach(() => {
  errors = vi.spyOn(console, 'error').mockImplementation(() => undefined);
});

describe('when protected storage fails', () => {
  beforeEach(() => resetProtectedKeys(failing('keyring locked')));

  it('keeps the key in memory for this run, logs one error without it, and writes no clear copy', async () => {
    const settings = withKey();
    await saveSettings(settings);

    expect(errors).toHaveBeenCalledTimes(1);
    expect(errors.mock.calls[0][0]).toBe(KEY_NOT_STORED_MESSAGE);
    expect(logged(errors)).not.toContain(KEY);
    expect(JSON.stringify(webStorageContents())).not.toContain(KEY);
    expect(localStorage.getItem(SETTINGS_KEY)).not.toBeNull();

    expect((await loadSettings()).models[0].apiKey).toBe(KEY);
    resetProtectedKeys(failing('keyring locked'));
    expect((await loadSettings()).models[0].apiKey).toBe('');
  });

  it.each([
    { name: 'legacy keys', stored: { 'tolmi-api-key': KEY, 'tolmi-language': 'de' } },
    {
      name: 'a format-1 record',
      stored: {
        [SETTINGS_KEY]: JSON.stringify({ version: 1, providers: { elevenlabs: { apiKey: KEY } } }),
      },
    },
    {
      name: 'a format-2 record with clear keys',
      stored: {
        [SETTINGS_KEY]: JSON.stringify({ ...withKey(), transcription: { language: 'de' } }),
      },
    },
  ])('leaves $name in place for the next load and uses the key now', async ({ stored }) => {
    for (const [key, value] of Object.entries(stored)) localStorage.setItem(key, value);

    const loaded = await loadSettings();
    expect(loaded.models.map((m) => m.apiKey)).toEqual([KEY]);
    expect(webStorageContents()).toEqual(stored);
    expect(logged(errors)).not.toContain(KEY);
  });
});

/** A memory store that refuses every call while `refusing` is set. */
function switchable() {
  const backing = memorySecretStore();
  const state = { refusing: true };
  const guard =
    <A extends unknown[], R>(call: (...args: A) => Promise<R>) =>
    (...args: A) =>
      state.refusing ? Promise.reject(new Error('keyring locked')) : call(...args);
  const store: SecretStore = {
    get: guard(backing.store.get),
    set: guard(backing.store.set),
    remove: guard(backing.store.remove),
    list: guard(backing.store.list),
  };
  return { store, state, contents: backing.contents };
}

describe('while a converted key could not be stored', () => {
  const forms: { name: string; stored: Record<string, string>; language: string }[] = [
    {
      name: 'legacy keys',
      stored: { 'tolmi-api-key': KEY, 'tolmi-language': 'de' },
      language: 'de',
    },
    {
      name: 'a format-1 record',
      stored: {
        [SETTINGS_KEY]: JSON.stringify({
          version: 1,
          providers: { elevenlabs: { apiKey: KEY } },
          transcription: { language: 'de', speakerDetection: true },
        }),
      },
      language: 'de',
    },
    {
      name: 'a format-2 record with clear keys',
      stored: {
        [SETTINGS_KEY]: JSON.stringify({
          ...withKey(),
          transcription: { language: 'de', speakerDetection: true },
        }),
      },
      language: 'de',
    },
  ];
  const put = (stored: Record<string, string>) => {
    for (const [key, value] of Object.entries(stored)) localStorage.setItem(key, value);
  };
  const changeLanguage = (settings: ReturnType<typeof defaultSettings>) =>
    saveSettings({ ...settings, transcription: { language: 'fr', speakerDetection: true } });

  it.each(forms)(
    '$name: no later save of the run replaces it, and the next run converts it',
    async ({ stored, language }) => {
      put(stored);
      const store = switchable();
      resetProtectedKeys(store.store);
      await changeLanguage(await loadSettings());
      await saveSettings(await loadSettings());
      expect(webStorageContents()).toEqual(stored);

      // The next run, with protected storage working.
      store.state.refusing = false;
      resetProtectedKeys(store.store);
      const loaded = await loadSettings();
      expect(loaded.models.map((m) => m.apiKey)).toEqual([KEY]);
      expect(loaded.transcription.language).toBe(language);
      expect(store.contents()).toEqual({ [loaded.models[0].id]: KEY });
      expect(Object.keys(webStorageContents())).toEqual([SETTINGS_KEY]);
      expect(JSON.stringify(webStorageContents())).not.toContain(KEY);
      expect(logged(errors)).not.toContain(KEY);
    },
  );

  it.each(forms)(
    '$name: the first save after protected storage recovers stores the key and ends the clear copy',
    async ({ stored }) => {
      put(stored);
      const store = switchable();
      resetProtectedKeys(store.store);
      const loaded = await loadSettings();
      store.state.refusing = false;
      await changeLanguage(loaded);

      expect(store.contents()).toEqual({ [loaded.models[0].id]: KEY });
      const after = webStorageContents();
      expect(Object.keys(after)).toEqual([SETTINGS_KEY]);
      expect(after[SETTINGS_KEY]).not.toContain(KEY);
      expect(JSON.parse(after[SETTINGS_KEY])).toMatchObject({
        version: 2,
        transcription: { language: 'fr' },
      });
      resetProtectedKeys(store.store);
      expect((await loadSettings()).models.map((m) => m.apiKey)).toEqual([KEY]);
    },
  );

  it('a save that drops the converted entry ends the conversion: no key is left to keep', async () => {
    put({ 'tolmi-api-key': KEY, 'tolmi-auto-save': 'false' });
    resetProtectedKeys(switchable().store);
    const loaded = await loadSettings();
    await saveSettings({ ...loaded, models: [], activeModelId: null });
    expect(Object.keys(webStorageContents())).toEqual([SETTINGS_KEY]);
    expect(LEGACY_SETTINGS_KEYS.some((key) => localStorage.getItem(key) !== null)).toBe(false);
    expect(JSON.parse(localStorage.getItem(SETTINGS_KEY) ?? '')).toMatchObject({
      models: [],
      recording: { autoSave: false },
    });
  });
});

describe('a protected storage that never answers', () => {
  const silent: SecretStore = {
    get: () => new Promise(() => undefined),
    set: () => new Promise(() => undefined),
    remove: () => new Promise(() => undefined),
    list: () => new Promise(() => undefined),
  };
  beforeEach(() => {
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  /** The promise's outcome once `ms` have passed on the clock, or 'pending'. */
  async function after<T>(promise: Promise<T>, ms: number): Promise<T | 'pending'> {
    let outcome: T | 'pending' = 'pending';
    void promise.then((value) => (outcome = value));
    await vi.advanceTimersByTimeAsync(ms);
    return outcome;
  }

  it('is refused after the time limit, once per operation, and settings go on', async () => {
    const two = addModel(withKey(), {
      name: 'B',
      providerType: 'openai',
      apiKey: 'sk-b',
      endpoint: '',
    });
    resetProtectedKeys(memorySecretStore().store);
    await saveSettings(two);
    resetProtectedKeys(silent);

    const loading = loadSettings();
    expect(await after(loading, PROTECTED_STORAGE_TIME_LIMIT_MS - 1)).toBe('pending');
    const loaded = await after(loading, 1);
    expect(loaded).not.toBe('pending');
    expect((await loading).models.map((m) => m.apiKey)).toEqual(['', '']);
    expect(errors.mock.calls).toEqual([[KEY_NOT_READ_MESSAGE, new Error(NO_ANSWER_MESSAGE)]]);

    // A save waits out the limit once, then keeps the keys in memory for the run.
    errors.mockClear();
    const saving = saveSettings(withKey('sk_new'));
    expect(await after(saving, PROTECTED_STORAGE_TIME_LIMIT_MS)).toBeUndefined();
    expect(errors.mock.calls).toEqual([[KEY_NOT_STORED_MESSAGE, new Error(NO_ANSWER_MESSAGE)]]);
    const again = loadSettings();
    await vi.advanceTimersByTimeAsync(0);
    expect((await again).models.map((m) => m.apiKey)).toEqual(['sk_new']);
  });
});

describe('when protected storage cannot be read', () => {
  it('loads the entry without its key and does not let the next save erase it', async () => {
    const backing = memorySecretStore();
    resetProtectedKeys(backing.store);
    const two = addModel(withKey(), {
      name: 'B',
      providerType: 'openai',
      apiKey: 'sk-b',
      endpoint: '',
    });
    await saveSettings(two);
    resetProtectedKeys({ ...backing.store, get: () => Promise.reject(new Error('no answer')) });

    const loaded = await loadSettings();
    expect(loaded.models.map((m) => m.apiKey)).toEqual(['', '']);
    expect(errors).toHaveBeenCalledTimes(1);
    expect(errors.mock.calls[0][0]).toBe(KEY_NOT_READ_MESSAGE);

    await saveSettings({ ...loaded, transcription: { language: 'fr', speakerDetection: true } });
    expect(backing.contents()).toEqual({ [two.models[0].id]: KEY, [two.models[1].id]: 'sk-b' });
  });
});

describe('the choice of protected storage', () => {
  afterEach(() => {
    delete (globalThis as Record<string, unknown>).__TOLMI_HOST__;
  });

  it('inside the host, keys go through the secrets requests of the bridge', async () => {
    const held = new Map<string, string>([['orphan', 'old']]);
    const calls: [string, unknown][] = [];
    (globalThis as Record<string, unknown>).__TOLMI_HOST__ = {
      invoke: async (command: string, args: { id?: string; secret?: string } = {}) => {
        calls.push([command, args]);
        if (command === 'secrets.set') held.set(args.id ?? '', args.secret ?? '');
        if (command === 'secrets.delete') held.delete(args.id ?? '');
        if (command === 'secrets.get') return held.get(args.id ?? '') ?? null;
        if (command === 'secrets.list') return [...held.keys()];
        return null;
      },
      invokeBytes: async () => null,
    };
    resetProtectedKeys();
    const settings = withKey();
    const entryId = settings.models[0].id;
    await saveSettings(settings);

    expect(calls).toEqual([
      ['secrets.set', { id: entryId, secret: KEY }],
      ['secrets.list', {}],
      ['secrets.delete', { id: 'orphan' }],
    ]);
    calls.length = 0;
    expect((await loadSettings()).models[0].apiKey).toBe(KEY);
    expect(calls).toEqual([['secrets.get', { id: entryId }]]);
    expect(errors).not.toHaveBeenCalled();
  });

  it('in a browser without IndexedDB, the key stays in memory and nowhere in clear', async () => {
    resetProtectedKeys();
    await saveSettings(withKey());

    expect(errors.mock.calls.map((call) => call[0])).toEqual([KEY_NOT_STORED_MESSAGE]);
    expect(JSON.stringify(webStorageContents())).not.toContain(KEY);
    expect((await loadSettings()).models[0].apiKey).toBe(KEY);
  });
});
