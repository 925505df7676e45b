import { act, renderHook, waitFor } from '@testing-library/react';
import { beforeEach, describe, expect, it } from 'vitest';
import { resetProtectedKeys } from './secret-store';
import { SETTINGS_KEY, addModel, defaultSettings, saveSettings } from './settings-store';
import { memorySecretStore, webStorageContents } from './testing';
import { useSettings } from './use-settings';

let secrets: ReturnType<typeof memorySecretStore>;
beforeEach(() => {
  secrets = memorySecretStore();
  resetProtectedKeys(secrets.store);
});

/** Stores a record with one entry that has a key, as an earlier run would have. */
async function storeOneEntry() {
  const saved = addModel(defaultSettings(), {
    name: 'A',
    providerType: 'openai',
    apiKey: 'sk-a',
    endpoint: '',
  });
  await saveSettings(saved);
  return saved;
}

const stored = () => JSON.parse(localStorage.getItem(SETTINGS_KEY) ?? 'null') as unknown;

describe('useSettings', () => {
  it('shows the defaults until loaded, then the stored record with its keys', async () => {
    const saved = await storeOneEntry();

    const { result } = renderHook(() => useSettings());
    expect(result.current.loaded).toBe(false);
    expect(result.current.settings).toEqual(defaultSettings());

    await waitFor(() => expect(result.current.loaded).toBe(true));
    expect(result.current.settings).toEqual(saved);
  });

  it('writes nothing for a first load with nothing stored, and stores each change at once', async () => {
    const { result } = renderHook(() => useSettings());
    await waitFor(() => expect(result.current.loaded).toBe(true));
    expect(webStorageContents()).toEqual({});

    act(() =>
      result.current.updateSettings((s) =>
        addModel(s, { name: 'A', providerType: 'x', apiKey: 'k', endpoint: '' }),
      ),
    );
    act(() =>
      result.current.updateSettings((s) => ({
        ...s,
        transcription: { ...s.transcription, language: 'ja' },
      })),
    );
    const id = result.current.settings.models[0].id;
    await waitFor(() =>
      expect(stored()).toMatchObject({ activeModelId: id, transcription: { language: 'ja' } }),
    );
    expect(secrets.contents()).toEqual({ [id]: 'k' });
  });

  it('applies a change made before the load to the loaded record instead of the defaults', async () => {
    const saved = await storeOneEntry();

    const { result } = renderHook(() => useSettings());
    act(() =>
      result.current.updateSettings((s) => ({
        ...s,
        recording: { ...s.recording, autoSave: false },
      })),
    );
    await waitFor(() => expect(result.current.loaded).toBe(true));

    const expected = { ...saved, recording: { ...saved.recording, autoSave: false } };
    expect(result.current.settings).toEqual(expected);
    await waitFor(() =>
      expect(stored()).toMatchObject({
        models: [{ id: saved.models[0].id }],
        recording: { autoSave: false },
      }),
    );
    expect(secrets.contents()).toEqual({ [saved.models[0].id]: 'sk-a' });
  });

  it('save stores the current record again, also with nothing stored yet', async () => {
    const { result } = renderHook(() => useSettings());
    await waitFor(() => expect(result.current.loaded).toBe(true));
    let saved: boolean | undefined;
    await act(async () => {
      saved = await result.current.save();
    });
    expect(saved).toBe(true);
    expect(stored()).toEqual(defaultSettings());
  });
});
