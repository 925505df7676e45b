import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ELEVENLABS_DEFAULT_ENDPOINT } from './providers';
import { keysSettled, resetProtectedKeys } from './secret-store';
import {
  SETTINGS_KEY,
  addModel,
  defaultSettings,
  getActiveApiKey,
  getActiveModel,
  getDiarizationSupport,
  loadSettings,
  modelEntries,
  removeModel,
  saveSettings,
  updateModelApiKey,
  type AppSettings,
  type ModelConfig,
} from './settings-store';
import { memorySecretStore, webStorageContents } from './testing';

const NOW = '2024-01-05T12:00:00.000Z';
const id = (n: number) => `00000000-0000-4000-8000-${String(n).padStart(12, '0')}`;

let secrets: ReturnType<typeof memorySecretStore>;

function useSecrets(initial: Record<string, string> = {}) {
  secrets = memorySecretStore(initial);
  resetProtectedKeys(secrets.store);
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(new Date(NOW));
  let next = 0;
  vi.spyOn(crypto, 'randomUUID').mockImplementation(() => {
    next += 1;
    return id(next) as ReturnType<typeof crypto.randomUUID>;
  });
  useSecrets();
});

afterEach(() => {
  vi.useRealTimers();
});

function settingsWith(change: (settings: AppSettings) => void): AppSettings {
  const settings = defaultSettings();
  change(settings);
  return settings;
}

function entry({ id, ...fields }: Partial<ModelConfig> & Pick<ModelConfig, 'id'>): ModelConfig {
  return {
    id,
    name: 'Model',
    providerType: 'elevenlabs',
    apiKey: '',
    endpoint: '',
    addedAt: NOW,
    ...fields,
  };
}

const scribe = (apiKey: string): ModelConfig =>
  entry({
    id: id(1),
    name: 'ElevenLabs Scribe',
    providerType: 'elevenlabs',
    apiKey,
    endpoint: ELEVENLABS_DEFAULT_ENDPOINT,
  });

/** The record as it must be written: compact, entries without their keys. */
function written(settings: unknown): string {
  return JSON.stringify(settings, (key, value: unknown) => (key === 'apiKey' ? undefined : value));
}

interface LoadCase {
  name: string;
  stored: Record<string, string>;
  protectedKeys?: Record<string, string>;
  result: unknown;
  /**
   * Web storage afterwards: 'unchanged' when nothing may be written or removed, 'result' when the
   * result alone is left, written without its keys.
   */
  storedAfter: Record<string, string> | 'unchanged' | 'result';
  protectedKeysAfter?: Record<string, string>;
}

const v1TwoProviders = JSON.stringify({
  version: 1,
  providers: { elevenlabs: { apiKey: 'sk_el' }, openai: { apiKey: 'sk-oa' } },
  activeModel: { providerId: 'openai' },
  transcription: { language: 'fr', speakerDetection: false },
  recording: { autoSave: false },
});
const v1TwoProvidersResult = {
  version: 2,
  models: [
    entry({
      id: id(1),
      name: 'Elevenlabs (migrated)',
      providerType: 'elevenlabs',
      apiKey: 'sk_el',
      endpoint: ELEVENLABS_DEFAULT_ENDPOINT,
    }),
    entry({ id: id(2), name: 'Openai (migrated)', providerType: 'openai', apiKey: 'sk-oa' }),
  ],
  activeModelId: id(2),
  // Taken whole from the old record, not merged with the defaults.
  transcription: { language: 'fr', speakerDetection: false },
  recording: { autoSave: false },
};

const v2AsStored = JSON.stringify({
  version: 2,
  models: [{ id: 'a', name: 'Mine', providerType: 'deepgram', endpoint: '', addedAt: NOW }],
  activeModelId: 'a',
  theme: 'dark',
});

const v2ClearKeys = {
  version: 2,
  models: [entry({ id: 'a', apiKey: 'sk_clear' }), entry({ id: 'b' })],
  activeModelId: 'b',
  transcription: { language: 'en', speakerDetection: true },
  recording: { autoSave: true, outputDirectory: '~/Desktop/tolmi-recordings' },
};

const loadCases: LoadCase[] = [
  {
    name: 'nothing stored and no legacy key',
    stored: {},
    result: defaultSettings(),
    storedAfter: {},
  },
  {
    name: 'unreadable text: legacy keys are not looked at',
    stored: { [SETTINGS_KEY]: '{"version":2,', 'tolmi-api-key': 'sk_legacy' },
    result: defaultSettings(),
    storedAfter: 'unchanged',
  },
  {
    name: 'the JSON value null: legacy keys are not looked at',
    stored: { [SETTINGS_KEY]: 'null', 'tolmi-language': 'de' },
    result: defaultSettings(),
    storedAfter: 'unchanged',
  },
  {
    name: 'empty text goes on to the legacy keys',
    stored: { [SETTINGS_KEY]: '', 'tolmi-language': 'fr' },
    result: settingsWith((s) => (s.transcription.language = 'fr')),
    storedAfter: 'result',
  },
  {
    name: 'version "2" as text with a legacy key converts the legacy key',
    stored: { [SETTINGS_KEY]: '{"version":"2","models":[]}', 'tolmi-api-key': 'sk_legacy' },
    result: settingsWith((s) => {
      s.models.push(scribe('sk_legacy'));
      s.activeModelId = id(1);
    }),
    storedAfter: {
      [SETTINGS_KEY]:
        `{"version":2,"models":[{"id":"${id(1)}","name":"ElevenLabs Scribe","providerType":"elevenlabs",` +
        `"endpoint":"${ELEVENLABS_DEFAULT_ENDPOINT}","addedAt":"${NOW}"}],"activeModelId":"${id(1)}",` +
        `"transcription":{"language":"en","speakerDetection":true},` +
        `"recording":{"autoSave":true,"outputDirectory":"~/Desktop/tolmi-recordings"}}`,
    },
    protectedKeysAfter: { [id(1)]: 'sk_legacy' },
  },
  {
    name: 'version "2" as text without a legacy key',
    stored: { [SETTINGS_KEY]: '{"version":"2","models":[]}' },
    result: defaultSettings(),
    storedAfter: 'unchanged',
  },
  {
    name: 'version 3 without a legacy key',
    stored: { [SETTINGS_KEY]: '{"version":3,"models":[]}' },
    result: defaultSettings(),
    storedAfter: 'unchanged',
  },
  {
    name: 'version 3 with a legacy key is replaced by the conversion',
    stored: { [SETTINGS_KEY]: '{"version":3}', 'ostrel-auto-save': 'false' },
    result: settingsWith((s) => (s.recording.autoSave = false)),
    storedAfter: 'result',
  },
  {
    name: 'only tolmi-model starts the conversion',
    stored: { 'tolmi-model': 'scribe_v1' },
    result: defaultSettings(),
    storedAfter: 'result',
  },
  {
    name: 'an empty tolmi-api-key is present and hides ostrel-api-key',
    stored: { 'tolmi-api-key': '', 'ostrel-api-key': 'sk_old' },
    result: defaultSettings(),
    storedAfter: 'result',
    protectedKeysAfter: {},
  },
  {
    name: 'all nine keys: tolmi- values win over ostrel- values, and all nine go',
    stored: {
      'tolmi-api-key': 'sk_new',
      'tolmi-language': 'es',
      'tolmi-model': 'x',
      'tolmi-speaker-detection': 'true',
      'tolmi-auto-save': 'false',
      'ostrel-api-key': 'sk_old',
      'ostrel-language': 'de',
      'ostrel-speaker-detection': 'false',
      'ostrel-auto-save': 'true',
    },
    result: settingsWith((s) => {
      s.models.push(scribe('sk_new'));
      s.activeModelId = id(1);
      s.transcription.language = 'es';
      s.recording.autoSave = false;
    }),
    storedAfter: 'result',
    protectedKeysAfter: { [id(1)]: 'sk_new' },
  },
  {
    name: 'ostrel- values are read when the tolmi- key is absent',
    stored: { 'ostrel-language': 'de', 'ostrel-speaker-detection': 'false', 'ostrel-api-key': 'k' },
    result: settingsWith((s) => {
      s.models.push(scribe('k'));
      s.activeModelId = id(1);
      s.transcription.language = 'de';
      s.transcription.speakerDetection = false;
    }),
    storedAfter: 'result',
    protectedKeysAfter: { [id(1)]: 'k' },
  },
  {
    name: 'only the exact text "true" means on: "True" and "false" are off',
    stored: { 'tolmi-speaker-detection': 'True', 'tolmi-auto-save': 'false' },
    result: settingsWith((s) => {
      s.transcription.speakerDetection = false;
      s.recording.autoSave = false;
    }),
    storedAfter: 'result',
  },
  {
    name: 'format 1 with two providers, the second active; legacy keys are not looked at',
    stored: { [SETTINGS_KEY]: v1TwoProviders, 'tolmi-language': 'de' },
    result: v1TwoProvidersResult,
    storedAfter: { [SETTINGS_KEY]: written(v1TwoProvidersResult), 'tolmi-language': 'de' },
    protectedKeysAfter: { [id(1)]: 'sk_el', [id(2)]: 'sk-oa' },
  },
  {
    name: 'format 1 whose active provider has no key: the first converted entry is active',
    stored: {
      [SETTINGS_KEY]: JSON.stringify({
        version: 1,
        providers: { deepgram: { apiKey: '' }, assemblyai: { apiKey: 'aa' }, elevenlabs: {} },
        activeModel: { providerId: 'deepgram' },
      }),
    },
    result: settingsWith((s) => {
      s.models.push(
        entry({
          id: id(1),
          name: 'Assemblyai (migrated)',
          providerType: 'assemblyai',
          apiKey: 'aa',
        }),
      );
      s.activeModelId = id(1);
    }),
    storedAfter: 'result',
    protectedKeysAfter: { [id(1)]: 'aa' },
  },
  {
    name: 'format 1 with no keys at all is stored with no entries',
    stored: { [SETTINGS_KEY]: '{"version":1,"providers":{},"activeModel":null}' },
    result: defaultSettings(),
    storedAfter: 'result',
  },
  {
    name: 'format 1 with a null provider fails: defaults, the text stays, no key is stored',
    stored: {
      [SETTINGS_KEY]: '{"version":1,"providers":{"elevenlabs":{"apiKey":"sk_el"},"openai":null}}',
    },
    result: defaultSettings(),
    storedAfter: 'unchanged',
    protectedKeysAfter: {},
  },
  {
    name: 'format 1 without providers is no format-1 record',
    stored: { [SETTINGS_KEY]: '{"version":1}', 'tolmi-language': 'de' },
    result: defaultSettings(),
    storedAfter: 'unchanged',
  },
  {
    name: 'format 2 is used as stored, with its keys from protected storage',
    stored: { [SETTINGS_KEY]: v2AsStored },
    protectedKeys: { a: 'dg-key', stale: 'x' },
    result: {
      version: 2,
      models: [
        {
          id: 'a',
          name: 'Mine',
          providerType: 'deepgram',
          endpoint: '',
          addedAt: NOW,
          apiKey: 'dg-key',
        },
      ],
      activeModelId: 'a',
      theme: 'dark',
    },
    storedAfter: 'unchanged',
    protectedKeysAfter: { a: 'dg-key', stale: 'x' },
  },
  {
    name: 'format 2 with clear keys: the keys move to protected storage',
    stored: { [SETTINGS_KEY]: JSON.stringify(v2ClearKeys) },
    protectedKeys: { b: 'sk_b' },
    result: {
      ...v2ClearKeys,
      models: [v2ClearKeys.models[0], { ...v2ClearKeys.models[1], apiKey: 'sk_b' }],
    },
    storedAfter: 'result',
    protectedKeysAfter: { a: 'sk_clear', b: 'sk_b' },
  },
  {
    name: 'format 2 whose entries have ids that are no text: each gets one and keeps its key',
    stored: {
      [SETTINGS_KEY]: JSON.stringify({
        version: 2,
        models: [
          { id: 7, name: 'Numbered', apiKey: 'sk_7' },
          { name: 'No id', apiKey: 'sk_none' },
          { id: null, name: 'Null id' },
          null,
        ],
        activeModelId: 7,
      }),
    },
    result: {
      version: 2,
      models: [
        { id: id(1), name: 'Numbered', apiKey: 'sk_7' },
        { name: 'No id', id: id(2), apiKey: 'sk_none' },
        { id: id(3), name: 'Null id', apiKey: '' },
        null,
      ],
      activeModelId: id(1),
    },
    storedAfter: 'result',
    protectedKeysAfter: { [id(1)]: 'sk_7', [id(2)]: 'sk_none' },
  },
];

describe('loadSettings', () => {
  it.each(loadCases)('$name', async (row) => {
    useSecrets(row.protectedKeys);
    for (const [key, value] of Object.entries(row.stored)) localStorage.setItem(key, value);

    expect(await loadSettings()).toEqual(row.result);
    await keysSettled();
    const after = row.storedAfter;
    expect(webStorageContents()).toEqual(
      after === 'unchanged'
        ? row.stored
        : after === 'result'
          ? { [SETTINGS_KEY]: written(row.result) }
          : after,
    );
    expect(secrets.contents()).toEqual(row.protectedKeysAfter ?? row.protectedKeys ?? {});
  });

  it('a converted record loads back the same, keys included, and writes nothing more', async () => {
    localStorage.setItem(SETTINGS_KEY, v1TwoProviders);
    const converted = await loadSettings();
    const before = webStorageContents();

    expect(await loadSettings()).toEqual(converted);
    expect(webStorageContents()).toEqual(before);
  });

  it('gives a fresh defaults record on every call', async () => {
    const first = await loadSettings();
    first.transcription.language = 'he';
    expect((await loadSettings()).transcription.language).toBe('en');
  });
});

describe('saveSettings', () => {
  const keyed = settingsWith((s) => {
    s.models.push(entry({ id: 'a', apiKey: ' sk_a ' }), entry({ id: 'b', apiKey: '' }));
    s.activeModelId = 'a';
  });

  it('writes compact JSON without any key, keeps unknown members, and stores keys apart', async () => {
    useSecrets({ b: 'old-b', gone: 'old' });
    await saveSettings({ ...keyed, extra: { kept: true } } as AppSettings);
    await keysSettled();

    const text = localStorage.getItem(SETTINGS_KEY) ?? '';
    expect(text).toBe(written({ ...keyed, extra: { kept: true } }));
    expect(text).not.toMatch(/apiKey|sk_a|\s"/);
    expect(secrets.contents()).toEqual({ a: ' sk_a ' });
  });

  it('stores the record as it was when called, and saves land in call order', async () => {
    const slow = memorySecretStore();
    let release = () => {};
    const gate = new Promise<void>((resolve) => (release = resolve));
    resetProtectedKeys({
      ...slow.store,
      set: async (key, secret) => {
        if (secret === 'first') await gate;
        await slow.store.set(key, secret);
      },
    });
    const record = structuredClone(updateModelApiKey(keyed, 'a', 'first'));
    const first = saveSettings(record);
    record.transcription.language = 'mutated after the call';
    const second = saveSettings(removeModel(updateModelApiKey(keyed, 'b', 'second'), 'a'));
    const load = loadSettings();
    release();
    await Promise.all([first, second]);

    expect(slow.contents()).toEqual({ b: 'second' });
    const loaded = await load;
    expect(loaded.models).toEqual([entry({ id: 'b', apiKey: 'second' })]);
    expect(loaded.transcription.language).toBe('en');
  });

  it('holds exactly the keys of entries with a key after any sequence of changes', async () => {
    // A fixed pseudo-random walk over the record operations, checked after every save.
    let seed = 7;
    const random = (n: number) => {
      seed = (seed * 1103515245 + 12345) % 2147483648;
      return seed % n;
    };
    const keys = ['', ' ', 'sk_1', ' sk_2 ', 'sk_3'];
    let settings = defaultSettings();
    for (let step = 0; step < 150; step += 1) {
      const models = settings.models;
      const pick = () => models[random(models.length)].id;
      const op = models.length === 0 ? 0 : random(4);
      if (op === 0) {
        const fields = { name: 'M', providerType: 'openai', apiKey: keys[random(5)], endpoint: '' };
        settings = addModel(settings, fields);
      } else if (op === 1) settings = removeModel(settings, pick());
      else if (op === 2) settings = updateModelApiKey(settings, pick(), keys[random(5)]);
      else settings = { ...settings, activeModelId: pick() };
      await saveSettings(settings);

      const text = localStorage.getItem(SETTINGS_KEY) ?? '';
      expect(text).not.toContain('apiKey');
      const expected = Object.fromEntries(
        settings.models.filter((m) => m.apiKey !== '').map((m) => [m.id, m.apiKey]),
      );
      expect(secrets.contents()).toEqual(expected);
      expect(await loadSettings()).toEqual(settings);
    }
  });
});

describe('record operations', () => {
  const three = settingsWith((s) => {
    s.models.push(entry({ id: 'a' }), entry({ id: 'b' }), entry({ id: 'c' }));
    s.activeModelId = 'b';
  });

  it('addModel gives a new id and time, appends, and activates only when none is active', () => {
    const fields = { name: 'New', providerType: 'openai', apiKey: 'k', endpoint: 'e' };
    const withId = { ...fields, id: 'given', addedAt: 'given', stray: 1 };
    const first = addModel(defaultSettings(), withId);
    expect(first.models).toEqual([
      { id: id(1), name: 'New', providerType: 'openai', apiKey: 'k', endpoint: 'e', addedAt: NOW },
    ]);
    expect(first.activeModelId).toBe(id(1));
    expect(addModel({ ...defaultSettings(), activeModelId: '' }, fields).activeModelId).toBe(id(2));

    const added = addModel(three, fields);
    expect(added.models.map((m) => m.id)).toEqual(['a', 'b', 'c', id(3)]);
    expect(added.activeModelId).toBe('b');
    expect(three.models).toHaveLength(3);
  });

  it.each([
    { removed: 'b', active: 'b', left: ['a', 'c'], nowActive: 'a' },
    { removed: 'a', active: 'b', left: ['b', 'c'], nowActive: 'b' },
    { removed: 'x', active: 'b', left: ['a', 'b', 'c'], nowActive: 'b' },
  ])('removeModel $removed with $active active', ({ removed, active, left, nowActive }) => {
    const result = removeModel({ ...three, activeModelId: active }, removed);
    expect(result.models.map((m) => m.id)).toEqual(left);
    expect(result.activeModelId).toBe(nowActive);
  });

  it('removeModel of the only entry leaves none active', () => {
    const one = addModel(defaultSettings(), {
      name: 'n',
      providerType: 'x',
      apiKey: '',
      endpoint: '',
    });
    expect(removeModel(one, id(1))).toMatchObject({ models: [], activeModelId: null });
  });

  it('updateModelApiKey keeps the key exactly and touches no other entry', () => {
    const result = updateModelApiKey(three, 'c', '  spaced key  ');
    expect(result.models[2].apiKey).toBe('  spaced key  ');
    expect(result.models.slice(0, 2)).toEqual(three.models.slice(0, 2));
    expect(three.models[2].apiKey).toBe('');
  });
});

describe('active entry and speaker detection', () => {
  const active = (providerType: string, apiKey = 'k') =>
    settingsWith((s) => {
      s.models.push(
        entry({ id: 'x', providerType: 'deepgram' }),
        entry({ id: 'y', providerType, apiKey }),
      );
      s.activeModelId = 'y';
    });

  it.each([
    { name: 'no active entry', settings: defaultSettings(), supported: false, providerName: null },
    {
      name: 'elevenlabs',
      settings: active('elevenlabs'),
      supported: true,
      providerName: 'ElevenLabs',
    },
    { name: 'deepgram', settings: active('deepgram'), supported: true, providerName: 'Deepgram' },
    {
      name: 'assemblyai',
      settings: active('assemblyai'),
      supported: true,
      providerName: 'AssemblyAI',
    },
    { name: 'openai', settings: active('openai'), supported: false, providerName: 'OpenAI' },
    {
      name: 'custom',
      settings: active('custom'),
      supported: false,
      providerName: 'Custom / Self-Hosted',
    },
    {
      name: 'a type outside the catalogue',
      settings: active('whisperx'),
      supported: false,
      providerName: null,
    },
  ])('getDiarizationSupport: $name', ({ settings, supported, providerName }) => {
    expect(getDiarizationSupport(settings)).toEqual({ supported, providerName });
  });

  it.each([
    { name: 'null', activeModelId: null, model: undefined, key: '' },
    { name: 'empty', activeModelId: '', model: undefined, key: '' },
    { name: 'naming no entry', activeModelId: 'zz', model: undefined, key: '' },
    { name: 'naming the second entry', activeModelId: 'y', model: 'y', key: ' k ' },
  ])(
    'getActiveModel and getActiveApiKey with activeModelId $name',
    ({ activeModelId, model, key }) => {
      const settings = { ...active('openai', ' k '), activeModelId };
      expect(getActiveModel(settings)?.id).toBe(model);
      expect(getActiveApiKey(settings)).toBe(key);
    },
  );

  it('survive a stored record with odd members', () => {
    const odd = { version: 2, activeModelId: 'a' } as unknown as AppSettings;
    expect(getActiveModel(odd)).toBeUndefined();
    expect(getActiveApiKey(odd)).toBe('');
    expect(getDiarizationSupport(odd)).toEqual({ supported: false, providerName: null });
  });

  it.each([
    { name: 'missing', models: undefined, entries: [] },
    { name: 'a text', models: 'abc', entries: [] },
    { name: 'a record', models: { a: { id: 'a' } }, entries: [] },
    {
      name: 'holding items that are no entries',
      models: [null, 7, 'a', ['a'], { id: 3 }, { name: 'no id' }, { id: 'a', name: 'Kept' }],
      entries: [{ id: 'a', name: 'Kept' }],
    },
    {
      name: 'holding an entry whose members are no texts',
      models: [{ id: 'a', name: { x: 1 }, providerType: 4, apiKey: null, endpoint: [], extra: 1 }],
      entries: [{ id: 'a', name: '', providerType: '', apiKey: '', endpoint: '', extra: 1 }],
    },
  ])('modelEntries with models $name gives only entries with texts', ({ models, entries }) => {
    const settings = { version: 2, models, activeModelId: 'a' } as unknown as AppSettings;
    expect(modelEntries(settings)).toEqual(
      entries.map((fields) => ({
        providerType: '',
        apiKey: '',
        endpoint: '',
        addedAt: '',
        ...fields,
      })),
    );
    expect(getActiveModel(settings)).toEqual(modelEntries(settings)[0]);
    expect(getActiveApiKey(settings)).toBe('');
    expect(settings.models).toBe(models);
  });
});
