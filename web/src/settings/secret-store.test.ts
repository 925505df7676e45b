import { afterEach, beforeEach, describe, expect, it, vi, type MockInstance } from 'vitest';
import {
  KEY_NOT_READ_MESSAGE,
  KEY_NOT_STORED_MESSAGE,
  NO_ANSWER_MESSAGE,
  PROTECTED_STORAGE_TIME_LIMIT_MS,
  keysSettled,
  onKeyStatusChange,
  resetProtectedKeys,
  type SecretStore,
} from './secret-store';
import {
  LEGACY_SETTINGS_KEYS,
  SETTINGS_KEY,
  addModel,
  defaultSettings,
  keyStatus,
  loadSettings,
  removeModel,
  saveSettings,
  updateModelApiKey,
  type AppSettings,
} from './settings-store';
import { installFakeHost, type FakeHost } from '../../test/fake-host';
import { hostSecretStore } from '../host/secrets';
import { memorySecretStore, refusingSecretStore, webStorageContents } from './testing';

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
});

/** A memory store that refuses every call while `refusing` is set. */
function switchable() {
  const backing = memorySecretStore();
  return { ...refusingSecretStore(backing.store), contents: backing.contents };
}

describe('while a converted key could not be stored', () => {
  const forms: { name: string; stored: Record<string, string> }[] = [
    {
      name: 'legacy keys',
      stored: { 'tolmi-api-key': KEY, 'tolmi-language': 'de' },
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
    },
    {
      name: 'a format-2 record with clear keys',
      stored: {
        [SETTINGS_KEY]: JSON.stringify({
          ...withKey(),
          transcription: { language: 'de', speakerDetection: true },
        }),
      },
    },
  ];
  const put = (stored: Record<string, string>) => {
    for (const [key, value] of Object.entries(stored)) localStorage.setItem(key, value);
  };
  const changeLanguage = (settings: ReturnType<typeof defaultSettings>) =>
    saveSettings({ ...settings, transcription: { language: 'fr', speakerDetection: true } });

  it.each(forms)(
    '$name: every save writes the changes, the key stays in clear under one id until a run stores it',
    async ({ stored }) => {
      put(stored);
      const store = switchable();
      resetProtectedKeys(store.store);
      const converted = await loadSettings();
      const [convertedId] = converted.models.map((m) => m.id);
      const withOpenAi = addModel(converted, {
        name: 'Work',
        providerType: 'openai',
        apiKey: 'sk-typed',
        endpoint: '',
      });
      const openAiId = withOpenAi.models[1].id;
      const changed = {
        ...withOpenAi,
        activeModelId: openAiId,
        transcription: { language: 'fr', speakerDetection: true },
      };
      expect(await saveSettings(changed)).toBe(false);
      expect(keyStatus().notKept).toEqual(new Set([convertedId, openAiId]));

      const record = JSON.parse(localStorage.getItem(SETTINGS_KEY) ?? '');
      expect(record).toMatchObject({
        version: 2,
        activeModelId: openAiId,
        transcription: { language: 'fr' },
        models: [{ id: convertedId, apiKey: KEY }, { id: openAiId }],
      });
      expect(record.models[1]).not.toHaveProperty('apiKey');
      expect(Object.keys(webStorageContents())).toEqual([SETTINGS_KEY]);
      expect(JSON.stringify(webStorageContents())).not.toContain('sk-typed');
      expect((await loadSettings()).models.map((m) => m.apiKey)).toEqual([KEY, 'sk-typed']);

      // A next run whose store still refuses: the same entries and ids; the typed key, which was
      // only ever held in memory, is gone, and the user was told it could not be kept.
      resetProtectedKeys(store.store);
      const again = await loadSettings();
      expect(again.models.map((m) => [m.id, m.apiKey])).toEqual([
        [convertedId, KEY],
        [openAiId, ''],
      ]);
      expect(again.transcription.language).toBe('fr');

      // A run with protected storage working moves the key in, under the same id.
      store.state.refusing = false;
      resetProtectedKeys(store.store);
      const recovered = await loadSettings();
      await keysSettled();
      expect(recovered.models.map((m) => [m.id, m.apiKey])).toEqual([
        [convertedId, KEY],
        [openAiId, ''],
      ]);
      expect(store.contents()).toEqual({ [convertedId]: KEY });
      expect(JSON.stringify(webStorageContents())).not.toContain(KEY);
      expect(keyStatus().notKept.size).toBe(0);
      expect(logged(errors)).not.toContain(KEY);
      expect(logged(errors)).not.toContain('sk-typed');
    },
  );

  it.each(forms)(
    '$name: a key replaced by the user leaves no clear copy behind',
    async ({ stored }) => {
      put(stored);
      resetProtectedKeys(switchable().store);
      const loaded = await loadSettings();
      await saveSettings(updateModelApiKey(loaded, loaded.models[0].id, 'sk_replaced'));
      expect(JSON.stringify(webStorageContents())).not.toContain(KEY);
      expect(JSON.stringify(webStorageContents())).not.toContain('sk_replaced');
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

  it('is refused after the time limit once; every later call of the run fails at once', async () => {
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
    expect(keyStatus().notRead).toEqual(new Set(two.models.map((m) => m.id)));

    // Neither a save nor the next screen's load waits again; a typed key is held for the run.
    errors.mockClear();
    const saving = saveSettings(withKey('sk_new'));
    expect(await after(saving, 0)).toBe(false);
    expect(errors.mock.calls).toEqual([[KEY_NOT_STORED_MESSAGE, new Error(NO_ANSWER_MESSAGE)]]);
    const again = loadSettings();
    expect(await after(again, 0)).not.toBe('pending');
    expect((await again).models.map((m) => m.apiKey)).toEqual(['sk_new']);
    expect(keyStatus().notKept.size).toBe(1);

    // The next run asks the store again.
    resetProtectedKeys(silent);
    const nextRun = loadSettings();
    expect(await after(nextRun, PROTECTED_STORAGE_TIME_LIMIT_MS - 1)).toBe('pending');
    expect(await after(nextRun, 1)).not.toBe('pending');
  });

  it('a store that answers again in a later run gets the key held in memory', async () => {
    resetProtectedKeys(silent);
    const settings = withKey();
    expect(await after(saveSettings(settings), PROTECTED_STORAGE_TIME_LIMIT_MS)).toBe(false);
    // Same run, store still silent: the key is still only in memory, and nothing waits.
    expect(await after(saveSettings(settings), 0)).toBe(false);
    const backing = memorySecretStore();
    resetProtectedKeys(backing.store);
    expect(await after(saveSettings(settings), 0)).toBe(true);
    expect(backing.contents()).toEqual({ [settings.models[0].id]: KEY });
  });
});

describe('a key store in the host that is slow to answer', () => {
  const never = () => new Promise(() => undefined);
  let host: FakeHost;
  let held: Map<string, string>;

  beforeEach(() => {
    vi.useFakeTimers();
    held = new Map();
    host = installFakeHost({
      'secrets.get': ({ args }) => held.get(args?.id as string) ?? null,
      'secrets.set': ({ args }) => void held.set(args?.id as string, args?.secret as string),
      'secrets.delete': ({ args }) => void held.delete(args?.id as string),
      'secrets.list': () => [...held.keys()],
    });
    resetProtectedKeys(hostSecretStore);
  });
  afterEach(() => {
    host.uninstall();
    vi.useRealTimers();
  });

  /** A run that stored one entry with its key, then loaded it back as a new run would. */
  async function storedEntry() {
    const settings = withKey();
    await saveSettings(settings);
    await keysSettled();
    resetProtectedKeys(hostSecretStore);
    return loadSettings();
  }

  const french = (settings: AppSettings): AppSettings => ({
    ...settings,
    transcription: { language: 'fr', speakerDetection: true },
  });
  const withOpenAi = (settings: AppSettings) =>
    addModel(settings, { name: 'Work', providerType: 'openai', apiKey: 'sk-x', endpoint: '' });

  it.each([
    { name: 'an entry added with its key', hang: 'secrets.set', change: withOpenAi, sets: 1 },
    { name: 'a language change beside a stored key', hang: 'secrets.set', change: french, sets: 0 },
    { name: 'a language change', hang: 'secrets.list', change: french, sets: 0 },
    { name: 'an entry added with its key', hang: 'secrets.list', change: withOpenAi, sets: 1 },
  ])(
    'while $hang hangs, $name is in web storage at once and after a restart at 9 s',
    async ({ hang, change, sets }) => {
      const loaded = await storedEntry();
      host.requests.length = 0;
      host.on(hang, never);
      const changed = change(loaded);

      void saveSettings(changed);
      const record = () => JSON.parse(localStorage.getItem(SETTINGS_KEY) ?? 'null') as AppSettings;
      expect(record()).toMatchObject({
        transcription: changed.transcription,
        models: changed.models.map(({ id, name }) => ({ id, name })),
      });
      await vi.advanceTimersByTimeAsync(9_000);
      expect(record().models.map((m) => m.id)).toEqual(changed.models.map((m) => m.id));
      expect(JSON.stringify(webStorageContents())).not.toContain('sk-x');
      // A key the store already holds is not sent again.
      expect(host.commands().filter((command) => command === 'secrets.set')).toHaveLength(sets);

      // The window closed at 9 s: the next start finds the change.
      host.on(hang, hang === 'secrets.set' ? () => null : () => [...held.keys()]);
      resetProtectedKeys(hostSecretStore);
      const again = await loadSettings();
      expect(again.transcription.language).toBe(changed.transcription.language);
      expect(again.models.map((m) => m.name)).toEqual(changed.models.map((m) => m.name));
      expect(again.models[0].apiKey).toBe(KEY);
    },
  );

  it('tells of a key not kept as soon as the store refuses it, not once the rest is done', async () => {
    const loaded = await storedEntry();
    host.on('secrets.set', () => {
      throw new Error('the collection is locked');
    });
    host.on('secrets.delete', never);
    const told = vi.fn();
    const stop = onKeyStatusChange(() => told(keyStatus().notKept));
    // The typed key goes in, the first entry's key goes out: the refusal is known before the delete.
    const changed = withOpenAi(removeModel(loaded, loaded.models[0].id));
    const saving = saveSettings(changed);
    await vi.advanceTimersByTimeAsync(0);
    expect(told).toHaveBeenLastCalledWith(new Set([changed.models[0].id]));
    let saved: boolean | undefined;
    void saving.then((value) => (saved = value));
    await vi.advanceTimersByTimeAsync(PROTECTED_STORAGE_TIME_LIMIT_MS);
    expect(saved).toBe(false);
    expect(keyStatus().notRemoved).toEqual(new Set([loaded.models[0].id]));
    stop();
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

    // Removing the entry removes its key, although it was never read.
    await saveSettings(removeModel(loaded, two.models[1].id));
    expect(backing.contents()).toEqual({ [two.models[0].id]: KEY });
    expect(keyStatus().notRead).toEqual(new Set([two.models[0].id]));
  });

  it('a removed entry whose key the store would not delete loses it at a save of the next run', async () => {
    const backing = memorySecretStore();
    resetProtectedKeys(backing.store);
    const settings = withKey();
    await saveSettings(settings);
    resetProtectedKeys({ ...backing.store, remove: () => Promise.reject(new Error('locked')) });
    await saveSettings(removeModel(await loadSettings(), settings.models[0].id));
    expect(backing.contents()).toEqual({ [settings.models[0].id]: KEY });

    resetProtectedKeys(backing.store);
    await saveSettings(await loadSettings());
    await keysSettled();
    expect(backing.contents()).toEqual({});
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
    await keysSettled();

    expect(calls).toEqual([
      ['secrets.set', { id: entryId, secret: KEY }],
      ['secrets.list', {}],
      ['secrets.delete', { id: 'orphan' }],
    ]);
    // The run itself knows the key; the next run reads it back.
    calls.length = 0;
    expect((await loadSettings()).models[0].apiKey).toBe(KEY);
    expect(calls).toEqual([]);
    resetProtectedKeys();
    expect((await loadSettings()).models[0].apiKey).toBe(KEY);
    expect(calls).toEqual([['secrets.get', { id: entryId }]]);
    expect(errors).not.toHaveBeenCalled();
  });

  it('inside the host, a key store that refuses every request costs the record nothing', async () => {
    const host = installFakeHost();
    for (const command of ['secrets.get', 'secrets.set', 'secrets.delete', 'secrets.list']) {
      host.on(command, () => {
        throw new Error('no Secret Service is available: not running');
      });
    }
    resetProtectedKeys();
    const settings = withKey();
    expect(await saveSettings(settings)).toBe(false);
    expect(keyStatus().notKept).toEqual(new Set([settings.models[0].id]));
    expect(JSON.parse(localStorage.getItem(SETTINGS_KEY) ?? '')).toMatchObject({
      models: [{ id: settings.models[0].id, name: 'Mine' }],
    });
    expect(JSON.stringify(webStorageContents())).not.toContain(KEY);
    expect(logged(errors)).not.toContain(KEY);
    host.uninstall();
  });

  it('in a browser without IndexedDB, the key stays in memory and nowhere in clear', async () => {
    resetProtectedKeys();
    await saveSettings(withKey());

    expect(errors.mock.calls.map((call) => call[0])).toEqual([KEY_NOT_STORED_MESSAGE]);
    expect(JSON.stringify(webStorageContents())).not.toContain(KEY);
    expect((await loadSettings()).models[0].apiKey).toBe(KEY);
  });
});
