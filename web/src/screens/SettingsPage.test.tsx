import { act, fireEvent, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { keysSettled, resetProtectedKeys } from '../settings/secret-store';
import {
  SETTINGS_KEY,
  addModel,
  defaultSettings,
  saveSettings,
  type AppSettings,
  type NewModel,
} from '../settings/settings-store';
import { memorySecretStore, refusingSecretStore } from '../settings/testing';
import { KEY_NOT_KEPT_TEXT, KEY_NOT_READ_TEXT } from '../settings/ModelCard';
import { KEY_NOT_REMOVED_TEXT, SettingsPage } from './SettingsPage';

let secrets: ReturnType<typeof memorySecretStore>;
beforeEach(() => {
  secrets = memorySecretStore();
  resetProtectedKeys(secrets.store);
});
afterEach(() => {
  vi.useRealTimers();
});

const model = (fields: Partial<NewModel> = {}): NewModel => ({
  name: 'Work',
  providerType: 'elevenlabs',
  apiKey: 'sk_work',
  endpoint: 'https://api.elevenlabs.io/v1/speech-to-text',
  ...fields,
});

async function showPage(...entries: NewModel[]) {
  let settings = defaultSettings();
  for (const entry of entries) settings = addModel(settings, entry);
  if (entries.length > 0) await saveSettings(settings);
  const user = userEvent.setup();
  render(<SettingsPage />);
  await screen.findByRole('heading', { name: 'Settings', level: 1 });
  return { user, settings };
}

/** The record in web storage and the keys in protected storage, once every pending save landed. */
async function stored(): Promise<{ record: AppSettings; keys: Record<string, string> }> {
  await keysSettled();
  const record = JSON.parse(localStorage.getItem(SETTINGS_KEY) ?? 'null') as AppSettings;
  return { record, keys: secrets.contents() };
}

const cards = () =>
  screen.queryAllByRole('heading', { level: 3 }).map((h) => h.closest('.card') as HTMLElement);

describe('SettingsPage', () => {
  it('shows "Loading settings..." until the settings are in', async () => {
    render(<SettingsPage />);
    expect(screen.getByText('Loading settings...')).toBeInTheDocument();
    expect(
      await screen.findByText('No models configured yet. Add one to get started.'),
    ).toBeInTheDocument();
    expect(screen.queryByText('Loading settings...')).not.toBeInTheDocument();
  });

  it('adds a model through the two steps, trimmed, and makes the first one active', async () => {
    const { user } = await showPage();
    await user.click(screen.getByRole('button', { name: 'Add Your First Model' }));
    const dialog = screen.getByRole('dialog', { name: 'Add Model' });
    expect(
      within(dialog).getByText('Choose a provider type for your model connection.'),
    ).toBeInTheDocument();
    await user.click(within(dialog).getByRole('button', { name: /Deepgram/ }));

    expect(screen.getByRole('dialog', { name: 'Configure Model' })).toBeInTheDocument();
    const name = screen.getByLabelText('Model Name');
    expect(name).toHaveFocus();
    expect(name).toHaveAttribute('placeholder', 'e.g. My Deepgram Model');
    expect(screen.getByLabelText('API Key')).toHaveAttribute(
      'placeholder',
      'your-deepgram-api-key',
    );
    expect(screen.getByLabelText('API Endpoint')).toHaveValue('https://api.deepgram.com/v1/listen');
    expect(
      screen.getByText(
        'Default endpoint for Deepgram. Change this for self-hosted or proxy setups.',
      ),
    ).toBeInTheDocument();

    const add = within(screen.getByRole('dialog')).getByRole('button', { name: 'Add Model' });
    await user.type(name, '   ');
    expect(add).toBeDisabled();
    await user.type(name, ' Team  ');
    await user.type(screen.getByLabelText('API Key'), '  dg_secret ');
    const endpoint = screen.getByLabelText('API Endpoint');
    await user.clear(endpoint);
    await user.type(endpoint, ' https://proxy.test/v1/listen ');
    await user.click(add);

    expect(screen.queryByRole('dialog')).not.toBeInTheDocument();
    const { record, keys } = await stored();
    expect(record.models).toEqual([
      expect.objectContaining({
        name: 'Team',
        providerType: 'deepgram',
        endpoint: 'https://proxy.test/v1/listen',
      }),
    ]);
    expect(record.activeModelId).toBe(record.models[0].id);
    expect(keys).toEqual({ [record.models[0].id]: 'dg_secret' });

    expect(screen.getByText('Active Model')).toBeInTheDocument();
    const [card] = cards();
    expect(card).toHaveClass('ring-2');
    expect(within(card).getByText('Active')).toBeInTheDocument();
    expect(within(card).getByText('Connected')).toBeInTheDocument();

    // After a successful add the dialog starts again at the provider list with empty fields.
    await user.click(screen.getByRole('button', { name: 'Add Model' }));
    await user.click(screen.getByRole('button', { name: /^OpenAI/ }));
    expect(screen.getByLabelText('Model Name')).toHaveValue('');
    expect(screen.getByLabelText('API Key')).toHaveValue('');
  });

  it('keeps the step and the typed texts when the dialog is closed, whichever way', async () => {
    const { user } = await showPage();
    const open = () => user.click(screen.getByRole('button', { name: 'Add Model' }));
    await open();
    await user.click(screen.getByRole('button', { name: /ElevenLabs/ }));
    await user.type(screen.getByLabelText('Model Name'), 'Draft');
    await user.type(screen.getByLabelText('API Key'), 'sk_draft');

    for (const close of [
      () => user.click(screen.getByRole('button', { name: 'Close' })),
      () => user.click(screen.getByRole('button', { name: 'Cancel' })),
      () => user.click(screen.getByRole('dialog').parentElement as HTMLElement),
    ]) {
      await close();
      expect(screen.queryByRole('dialog')).not.toBeInTheDocument();
      await open();
      expect(screen.getByRole('dialog', { name: 'Configure Model' })).toBeInTheDocument();
      expect(screen.getByLabelText('Model Name')).toHaveValue('Draft');
      expect(screen.getByLabelText('API Key')).toHaveValue('sk_draft');
    }
    // A press inside the panel does not close it.
    await user.click(screen.getByText('A friendly name to identify this model in the app.'));
    expect(screen.getByRole('dialog')).toBeInTheDocument();

    await user.click(screen.getByRole('button', { name: '← Back to provider selection' }));
    expect(screen.getByRole('dialog', { name: 'Add Model' })).toBeInTheDocument();
    await user.click(screen.getByRole('button', { name: /Custom \/ Self-Hosted/ }));
    expect(screen.getByLabelText('Model Name')).toHaveValue('');
    expect(screen.getByLabelText('API Key')).toHaveValue('');
    expect(screen.getByLabelText('API Endpoint')).toHaveValue(
      'http://localhost:8000/v1/audio/transcriptions',
    );
    expect((await stored()).record).toBeNull();
  });

  describe('the add dialog is modal', () => {
    const addButton = () => screen.getByRole('button', { name: 'Add Model' });
    const dialog = () => screen.getByRole('dialog');
    const layer = () => dialog().parentElement as HTMLElement;

    it('keeps Tab and Shift+Tab inside, closes on Escape and gives the focus back', async () => {
      const { user } = await showPage();
      await user.click(addButton());
      expect(dialog()).toContainElement(document.activeElement as HTMLElement);
      const close = screen.getByRole('button', { name: 'Close' });
      const custom = screen.getByRole('button', { name: /Custom \/ Self-Hosted/ });
      const stops: (Element | null)[] = [];
      for (let i = 0; i < 7; i += 1) {
        await user.tab();
        stops.push(document.activeElement);
      }
      // The close button and the five provider rows, then round again to the close button.
      expect(stops[0]).toBe(close);
      expect(stops[5]).toBe(custom);
      expect(stops[6]).toBe(close);
      await user.tab({ shift: true });
      expect(custom).toHaveFocus();

      await user.keyboard('{Escape}');
      expect(screen.queryByRole('dialog')).not.toBeInTheDocument();
      expect(addButton()).toHaveFocus();
    });

    it('brings the focus back into the panel when a step takes the focused control away', async () => {
      const { user } = await showPage();
      await user.click(addButton());
      await user.click(screen.getByRole('button', { name: /ElevenLabs/ }));
      expect(screen.getByLabelText('Model Name')).toHaveFocus();
      await user.click(screen.getByRole('button', { name: '← Back to provider selection' }));
      expect(dialog()).toContainElement(document.activeElement as HTMLElement);
      await user.tab();
      expect(screen.getByRole('button', { name: 'Close' })).toHaveFocus();
    });

    it('closes only for a press that starts and ends on the layer', async () => {
      const { user } = await showPage();
      await user.click(addButton());
      await user.click(screen.getByRole('button', { name: /ElevenLabs/ }));
      const name = screen.getByLabelText('Model Name');
      await user.type(name, 'Selected text');
      // A selection dragged from the field out over the layer.
      await user.pointer([
        { keys: '[MouseLeft>]', target: name, offset: 0 },
        { target: layer(), offset: 0 },
        { keys: '[/MouseLeft]', target: layer(), offset: 0 },
      ]);
      expect(dialog()).toBeInTheDocument();
      // A press on the layer released over the panel.
      await user.pointer([
        { keys: '[MouseLeft>]', target: layer(), offset: 0 },
        { target: name, offset: 0 },
        { keys: '[/MouseLeft]', target: name, offset: 0 },
      ]);
      expect(dialog()).toBeInTheDocument();
      await user.click(layer());
      expect(screen.queryByRole('dialog')).not.toBeInTheDocument();
      expect(addButton()).toHaveFocus();
    });

    it('gives the focus to "Add Model" after an add from the empty card', async () => {
      const { user } = await showPage();
      await user.click(screen.getByRole('button', { name: 'Add Your First Model' }));
      await user.click(screen.getByRole('button', { name: /ElevenLabs/ }));
      await user.type(screen.getByLabelText('Model Name'), 'Studio');
      await user.click(within(dialog()).getByRole('button', { name: 'Add Model' }));
      expect(screen.queryByRole('dialog')).not.toBeInTheDocument();
      expect(addButton()).toHaveFocus();
    });
  });

  it('edits a key on the card: empty field, untrimmed save, cancel, and the eye keeps its state', async () => {
    const { user, settings } = await showPage(model());
    const [card] = cards();
    const id = settings.models[0].id;
    expect(within(card).getByText('*'.repeat(24))).toBeInTheDocument();
    expect(card).not.toHaveTextContent('sk_work');

    await user.click(within(card).getByRole('button', { name: 'Edit' }));
    const field = within(card).getByLabelText('API key');
    expect(field).toHaveValue('');
    expect(field).toHaveFocus();
    expect(field).toHaveAttribute('type', 'password');
    expect(field).toHaveAttribute('placeholder', `sk_${'x'.repeat(32)}`);
    await user.click(within(card).getByRole('button', { name: 'Show API key' }));
    expect(field).toHaveAttribute('type', 'text');
    await user.type(field, '  sk_new  ');
    await user.click(within(card).getByRole('button', { name: 'Save' }));
    expect((await stored()).keys).toEqual({ [id]: '  sk_new  ' });

    await user.click(within(card).getByRole('button', { name: 'Edit' }));
    expect(within(card).getByLabelText('API key')).toHaveAttribute('type', 'text');
    await user.type(within(card).getByLabelText('API key'), 'discarded');
    await user.click(within(card).getByRole('button', { name: 'Cancel' }));
    expect((await stored()).keys).toEqual({ [id]: '  sk_new  ' });

    await user.click(within(card).getByRole('button', { name: 'Edit' }));
    await user.click(within(card).getByRole('button', { name: 'Save' }));
    expect((await stored()).keys).toEqual({});
    expect(within(card).getByText('No API Key')).toBeInTheDocument();
    expect(within(card).getByText('No API key set')).toBeInTheDocument();
  });

  it('offers "Set Active" only for an inactive entry with a key, and removes at once', async () => {
    const { user, settings } = await showPage(
      model({ name: 'first' }),
      model({ name: 'Blank', apiKey: '   ' }),
      model({ name: 'third', providerType: 'whisperx', endpoint: '' }),
    );
    const [first, blank, third] = cards();
    expect(within(first).queryByRole('button', { name: 'Set Active' })).not.toBeInTheDocument();
    expect(within(blank).queryByRole('button', { name: 'Set Active' })).not.toBeInTheDocument();
    expect(within(blank).getByText('No API Key')).toBeInTheDocument();
    expect(within(blank).queryByRole('alert')).not.toBeInTheDocument();
    expect(within(third).getByText('whisperx')).toBeInTheDocument();
    expect(within(third).getByText('T')).toBeInTheDocument();

    await user.click(within(third).getByRole('button', { name: 'Set Active' }));
    expect((await stored()).record.activeModelId).toBe(settings.models[2].id);
    await user.click(within(cards()[2]).getByRole('button', { name: 'Edit' }));
    expect(within(cards()[2]).getByLabelText('API key')).toHaveAttribute('placeholder', 'API key');

    await user.click(within(cards()[2]).getByRole('button', { name: 'Remove model' }));
    expect((await stored()).record.activeModelId).toBe(settings.models[0].id);
    for (const card of cards())
      await user.click(within(card).getByRole('button', { name: 'Remove model' }));
    expect(screen.getByText('No models added yet')).toBeInTheDocument();
    expect(await stored()).toEqual({
      record: expect.objectContaining({ models: [], activeModelId: null }),
      keys: {},
    });
  });

  it.each([
    { type: 'custom', offered: true },
    ...['elevenlabs', 'openai', 'deepgram', 'assemblyai'].map((type) => ({ type, offered: false })),
  ])(
    'an inactive $type entry without a key offers "Set Active": $offered',
    async ({ type, offered }) => {
      const { user, settings } = await showPage(
        model({ name: 'Keyed' }),
        model({ name: 'Keyless', providerType: type, apiKey: '' }),
      );
      const keyless = cards()[1];
      expect(within(keyless).getByText('No API Key')).toBeInTheDocument();
      const setActive = within(keyless).queryByRole('button', { name: 'Set Active' });
      expect(setActive !== null).toBe(offered);
      if (setActive === null) return;
      await user.click(setActive);
      expect((await stored()).record.activeModelId).toBe(settings.models[1].id);
      expect(within(cards()[1]).getByText('Active')).toBeInTheDocument();
    },
  );

  it.each([
    { name: 'no entry', entries: [], warning: 'Add a model first to configure speaker detection.' },
    {
      name: 'an active OpenAI entry',
      entries: [model({ providerType: 'openai' })],
      warning:
        'Speaker detection is not supported by OpenAI. Switch to a provider like ElevenLabs or Deepgram to enable this feature.',
    },
    {
      name: 'an active entry of a type outside the catalogue',
      entries: [model({ providerType: 'whisperx' })],
      warning: 'Add a model first to configure speaker detection.',
    },
  ])(
    'disables speaker detection with $name and never changes the stored value',
    async ({ entries, warning }) => {
      const { user } = await showPage(...entries);
      await user.click(screen.getByRole('tab', { name: 'Transcription' }));
      const toggle = screen.getByRole('switch', { name: 'Speaker Detection' });
      expect(screen.getByText(warning)).toBeInTheDocument();
      expect(toggle).toBeDisabled();
      expect(toggle).toHaveAttribute('aria-checked', 'false');
      await user.click(toggle);
      const { record } = await stored();
      expect(record?.transcription.speakerDetection ?? true).toBe(true);
    },
  );

  it('switches speaker detection and auto-save and stores the language at once', async () => {
    const { user } = await showPage(model());
    await user.click(screen.getByRole('tab', { name: 'Transcription' }));
    const toggle = screen.getByRole('switch', { name: 'Speaker Detection' });
    expect(toggle).toBeEnabled();
    expect(toggle).toHaveAttribute('aria-checked', 'true');
    expect(screen.queryByText(/Speaker detection is not supported/)).not.toBeInTheDocument();
    await user.click(toggle);
    await user.selectOptions(screen.getByLabelText('Default Language'), 'Hebrew');

    await user.click(screen.getByRole('tab', { name: 'Recording' }));
    await user.click(screen.getByRole('switch', { name: 'Auto-save Recordings' }));
    expect(screen.getByText('~/Desktop/tolmi-recordings')).toBeInTheDocument();
    await user.click(screen.getByRole('button', { name: 'Browse' }));

    const { record } = await stored();
    expect(record.transcription).toEqual({ language: 'he', speakerDetection: false });
    expect(record.recording).toEqual({
      autoSave: false,
      outputDirectory: '~/Desktop/tolmi-recordings',
    });
  });

  it('shows a stored language outside the list as its code, and drops it once another is chosen', async () => {
    await saveSettings({
      ...defaultSettings(),
      transcription: { language: 'nl', speakerDetection: true },
    });
    const user = userEvent.setup();
    render(<SettingsPage />);
    await user.click(await screen.findByRole('tab', { name: 'Transcription' }));
    const select = screen.getByLabelText<HTMLSelectElement>('Default Language');
    expect(select.value).toBe('nl');
    expect(select.selectedOptions[0].textContent).toBe('nl');

    await user.selectOptions(select, 'French');
    expect((await stored()).record.transcription.language).toBe('fr');
    expect([...select.options].map((option) => option.value)).not.toContain('nl');
  });

  it('reads "Saved!" from the first press until 2000 ms after it, whatever later presses do', async () => {
    await showPage();
    vi.useFakeTimers();
    const button = () => screen.getByRole('button', { name: /Save Settings|Saved!/ });
    fireEvent.click(button());
    // "Saved!" waits for the store to finish, which takes no time on the clock here.
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(button()).toHaveTextContent('Saved!');
    act(() => vi.advanceTimersByTime(1500));
    fireEvent.click(button());
    act(() => vi.advanceTimersByTime(499));
    expect(button()).toHaveTextContent('Saved!');
    act(() => vi.advanceTimersByTime(1));
    expect(button()).toHaveTextContent('Save Settings');
    act(() => vi.advanceTimersByTime(1500));
    expect(button()).toHaveTextContent('Save Settings');
    vi.useRealTimers();
    expect((await stored()).record).toEqual(defaultSettings());
  });

  describe('when protected storage refuses the keys', () => {
    function refusingSecrets() {
      const { store, state } = refusingSecretStore(secrets.store);
      resetProtectedKeys(store);
      return state;
    }

    beforeEach(() => {
      vi.spyOn(console, 'error').mockImplementation(() => undefined);
    });

    it('stores every other change, names the key on its card, and reads "Saved!" only once it is kept', async () => {
      const store = refusingSecrets();
      const { user } = await showPage();
      await user.click(screen.getByRole('button', { name: 'Add Your First Model' }));
      await user.click(screen.getByRole('button', { name: /^OpenAI/ }));
      await user.type(screen.getByLabelText('Model Name'), 'Work');
      await user.type(screen.getByLabelText('API Key'), 'sk-typed');
      await user.click(
        within(screen.getByRole('dialog')).getByRole('button', { name: 'Add Model' }),
      );

      const [card] = cards();
      expect(await within(card).findByRole('alert')).toHaveTextContent(KEY_NOT_KEPT_TEXT);
      expect(document.body).not.toHaveTextContent('sk-typed');
      await user.click(screen.getByRole('tab', { name: 'Transcription' }));
      await user.selectOptions(screen.getByLabelText('Default Language'), 'French');
      await user.click(screen.getByRole('button', { name: 'Save Settings' }));
      const { record } = await stored();
      expect(record.models.map((m) => m.name)).toEqual(['Work']);
      expect(record.transcription.language).toBe('fr');
      expect(screen.getByRole('button', { name: 'Save Settings' })).toBeInTheDocument();
      expect(screen.queryByText('Saved!')).not.toBeInTheDocument();

      store.refusing = false;
      await user.click(screen.getByRole('button', { name: 'Save Settings' }));
      expect(await screen.findByRole('button', { name: 'Saved!' })).toBeInTheDocument();
      expect((await stored()).keys).toEqual({ [record.models[0].id]: 'sk-typed' });
      await user.click(screen.getByRole('tab', { name: 'Providers' }));
      expect(within(cards()[0]).queryByRole('alert')).not.toBeInTheDocument();
    });
  });

  describe('a key store that holds a key it will not give back or delete', () => {
    beforeEach(() => {
      vi.spyOn(console, 'error').mockImplementation(() => undefined);
    });
    const locked = () => Promise.reject(new Error('keyring locked'));

    it('names an unreadable key on its card, and "Saved!" does not show', async () => {
      await saveSettings(addModel(defaultSettings(), model()));
      resetProtectedKeys({ ...secrets.store, get: locked });
      const { user } = await showPage();
      const [card] = cards();
      expect(within(card).getByRole('alert')).toHaveTextContent(KEY_NOT_READ_TEXT);
      await user.click(screen.getByRole('button', { name: 'Save Settings' }));
      await keysSettled();
      expect(screen.queryByRole('button', { name: 'Saved!' })).not.toBeInTheDocument();
      // The key is still where it was.
      expect(Object.values((await stored()).keys)).toEqual(['sk_work']);

      // A key typed anew replaces it, and all is said to be saved.
      await user.click(within(card).getByRole('button', { name: 'Edit' }));
      await user.type(within(card).getByLabelText('API key'), 'sk_again');
      await user.click(within(card).getByRole('button', { name: 'Save' }));
      expect(within(card).queryByRole('alert')).not.toBeInTheDocument();
      await user.click(screen.getByRole('button', { name: 'Save Settings' }));
      expect(await screen.findByRole('button', { name: 'Saved!' })).toBeInTheDocument();
    });

    it("says so while a removed entry's key stays in the store, until a save deletes it", async () => {
      const refusing = { remove: true };
      resetProtectedKeys({
        ...secrets.store,
        remove: (id) => (refusing.remove ? locked() : secrets.store.remove(id)),
      });
      const { user, settings } = await showPage(model({ name: 'Kept' }), model({ name: 'Gone' }));
      await user.click(within(cards()[1]).getByRole('button', { name: 'Remove model' }));
      expect(await screen.findByRole('alert')).toHaveTextContent(KEY_NOT_REMOVED_TEXT);
      await user.click(screen.getByRole('button', { name: 'Save Settings' }));
      await keysSettled();
      expect(screen.queryByRole('button', { name: 'Saved!' })).not.toBeInTheDocument();
      expect((await stored()).keys).toHaveProperty(settings.models[1].id);

      refusing.remove = false;
      await user.click(screen.getByRole('button', { name: 'Save Settings' }));
      expect(await screen.findByRole('button', { name: 'Saved!' })).toBeInTheDocument();
      expect(screen.queryByRole('alert')).not.toBeInTheDocument();
      expect((await stored()).keys).toEqual({ [settings.models[0].id]: 'sk_work' });
    });
  });

  it('shows the about texts', async () => {
    const { user } = await showPage();
    await user.click(screen.getByRole('tab', { name: 'About' }));
    for (const text of [
      'AI-Powered Recording & Transcription',
      'Version 1.0.0',
      'Tolmi is a local-first recording application that uses AI-powered speech-to-text to transcribe your meetings, interviews, and audio files.',
      'Your API keys and recordings are stored locally on your machine and are never sent to any server other than the transcription provider you choose.',
      'Built with',
      'for Windows Desktop',
    ]) {
      expect(screen.getByText(text)).toBeInTheDocument();
    }
    expect(screen.getByRole('heading', { name: 'Tolmi', level: 2 })).toBeInTheDocument();
  });
});
