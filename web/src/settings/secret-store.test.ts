import { afterEach, beforeEach, describe, expect, it, vi, type MockInstance } from 'vitest';
import {
  KEY_NOT_READ_MESSAGE,
  KEY_NOT_STORED_MESSAGE,
  resetProtectedKeys,
  type SecretStore,
} from './secret-store';
import {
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
