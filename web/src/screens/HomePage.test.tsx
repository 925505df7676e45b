import { act, cleanup, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { MemoryRouter } from 'react-router';
import { afterEach, beforeEach, describe, expect, it, vi, type Mock } from 'vitest';
import { FakeMediaDevices, FakeMediaRecorder, installFakeMedia } from '../../test/fake-media';
import { RecordingsContext, type RecordingsContextValue } from '../library/RecordingsProvider';
import type { Recording } from '../library/types';
import { resetProtectedKeys } from '../settings/secret-store';
import {
  addModel,
  defaultSettings,
  loadSettings,
  saveSettings,
  type AppSettings,
  type NewModel,
} from '../settings/settings-store';
import type { SecretStore } from '../settings';
import { memorySecretStore } from '../settings/testing';
import type { Transcription } from '../transcription/types';
import { HomePage } from './HomePage';

vi.mock('../transcription', async (original) => ({
  ...(await original<typeof import('../transcription')>()),
  transcribeWithModel: vi.fn(),
}));
const { transcribeWithModel } = await import('../transcription');
const transcribe = transcribeWithModel as Mock<typeof transcribeWithModel>;

const T0 = new Date('2026-12-16T10:00:00Z').getTime();
const NO_KEY = 'Please add a model with an API key in Settings first.';
const NO_MODEL = 'No model configured — add one in Settings';
const NOT_READ = "The API key could not be read from the system's key store.";
const LOADING = 'Loading settings...';

const studio: NewModel = {
  name: 'Studio',
  providerType: 'elevenlabs',
  apiKey: 'sk_studio',
  endpoint: 'https://api.elevenlabs.io/v1/speech-to-text',
};
const keyless: NewModel = { ...studio, name: 'Keyless', apiKey: '' };

function transcription(text: string, duration = 72.5): Transcription {
  return {
    id: `t-${text}`,
    text,
    language: 'en',
    duration,
    createdAt: '2026-12-16T10:00:05.000Z',
    segments: [{ id: `s-${text}`, speaker: 'Speaker 1', text, startTime: 0, endTime: duration }],
  };
}

function recording(index: number, status: Recording['status'] = 'completed'): Recording {
  return {
    id: `rec-${index}`,
    name: `Recording ${index}`,
    date: new Date(T0 - index * 60_000).toISOString(),
    duration: 60,
    status,
    source: 'microphone',
    language: 'en',
  };
}

let devices: FakeMediaDevices;
let uninstallMedia: () => void;
let alertBox: Mock<(message?: unknown) => void>;

beforeEach(() => {
  vi.useFakeTimers({ now: T0, toFake: ['Date'] });
  resetProtectedKeys(memorySecretStore().store);
  ({ devices, uninstall: uninstallMedia } = installFakeMedia());
  alertBox = vi.fn();
  vi.stubGlobal('alert', alertBox);
  transcribe.mockReset();
});
afterEach(() => {
  uninstallMedia();
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

/** Stores the entries (the first active unless told otherwise) and shows Home on a library fake. */
async function showHome({
  entries = [studio],
  recordings = [],
  change = (settings) => settings,
  keyStore,
}: {
  entries?: NewModel[];
  recordings?: Recording[];
  change?: (settings: AppSettings) => AppSettings;
  /** The protected storage as Home then meets it; Home is not waited for to load. */
  keyStore?: SecretStore;
} = {}) {
  let settings = defaultSettings();
  for (const entry of entries) settings = addModel(settings, entry);
  settings = change(settings);
  await saveSettings(settings);
  if (keyStore) resetProtectedKeys(keyStore);
  const library: RecordingsContextValue = {
    recordings,
    loading: false,
    completeRecording: vi.fn(async () => {}),
    keepFailedRecording: vi.fn(async () => {}),
    removeRecording: vi.fn(async () => {}),
    refresh: vi.fn(async () => {}),
  };
  const user = userEvent.setup();
  render(
    <MemoryRouter>
      <RecordingsContext.Provider value={library}>
        <HomePage />
      </RecordingsContext.Provider>
    </MemoryRouter>,
  );
  // The settings copy has loaded once the model line no longer says it is loading.
  if (!keyStore) {
    await waitFor(() => expect(screen.queryByText(LOADING)).not.toBeInTheDocument());
  }
  return { user, library, settings };
}

/**
 * The recording was kept as failed, with the recorder's seconds and the reason the message box
 * showed, after it showed.
 */
function expectKeptAfterBox(
  library: RecordingsContextValue,
  audio: unknown,
  seconds: number,
  source: string,
  reason: string,
) {
  const keep = library.keepFailedRecording as Mock;
  const [id, kept, duration, keptSource, keptReason] = keep.mock.calls[0];
  expect(id).toMatch(/^[0-9a-f-]{36}$/);
  expect(kept).toBeInstanceOf(Blob);
  expect((kept as Blob).type).toBe('audio/webm;codecs=opus');
  if (audio !== undefined) expect(kept).toBe(audio);
  expect([duration, keptSource, keptReason]).toEqual([seconds, source, reason]);
  expect(alertBox.mock.invocationCallOrder.at(-1)).toBeLessThan(keep.mock.invocationCallOrder[0]);
}

const recorderIsIdle = () => expect(screen.getByText('Ready to record')).toBeInTheDocument();
const errorBox = () => screen.queryByRole('alert');
const fileInput = () => screen.getByTestId('audio-file-input') as HTMLInputElement;

/** Records `seconds` of wall-clock time from the chosen source and stops with Home's own stop. */
async function record(user: ReturnType<typeof userEvent.setup>, seconds: number) {
  await user.click(screen.getByRole('button', { name: 'Start recording' }));
  await screen.findByRole('button', { name: 'Stop recording' });
  act(() => vi.setSystemTime(Date.now() + seconds * 1000 + 200));
  await screen.findByText(`00:0${seconds}`);
  await user.click(screen.getByRole('button', { name: 'Stop recording' }));
}

describe('the model picker', () => {
  it.each([
    { case: 'no entry', entries: [], active: true, line: NO_MODEL },
    { case: 'one active entry', entries: [studio], active: true, line: 'Studio' },
    { case: 'one entry that is not active', entries: [studio], active: false, line: NO_MODEL },
  ])('shows a plain line with $case', async ({ entries, active, line }) => {
    const { user } = await showHome({
      entries,
      change: (s) => (active ? s : { ...s, activeModelId: null }),
    });
    await screen.findByText(line);
    expect(screen.queryByRole('combobox', { name: 'Model' })).not.toBeInTheDocument();

    // Without an active key an upload only shows the message box.
    transcribe.mockResolvedValueOnce(transcription('with a key'));
    await user.upload(fileInput(), new File(['x'], 'a.wav', { type: 'audio/wav' }));
    if (line === NO_MODEL) {
      expect(alertBox).toHaveBeenCalledWith(NO_KEY);
      expect(transcribe).not.toHaveBeenCalled();
    }
  });

  it('offers a drop-down from two entries on and stores the choice at once', async () => {
    const { user, settings } = await showHome({ entries: [studio, { ...studio, name: 'Field' }] });
    const picker = screen.getByRole('combobox', { name: 'Model' });
    expect(
      within(picker)
        .getAllByRole('option')
        .map((option) => option.textContent),
    ).toEqual(['Studio', 'Field']);
    expect(picker).toHaveValue(settings.models[0].id);

    await user.selectOptions(picker, 'Field');
    expect(picker).toHaveValue(settings.models[1].id);
    expect((await loadSettings()).activeModelId).toBe(settings.models[1].id);

    // The next transcription goes out with the entry just chosen.
    transcribe.mockResolvedValueOnce(transcription('hello'));
    await user.upload(fileInput(), new File(['x'], 'a.wav', { type: 'audio/wav' }));
    await waitFor(() => expect(transcribe).toHaveBeenCalledOnce());
    expect(transcribe.mock.calls[0][3]).toMatchObject({ name: 'Field' });
  });
});

describe('the record road', () => {
  it('transcribes the blob, shows it, stores it with the whole seconds and the source, and resets', async () => {
    const { user, library, settings } = await showHome();
    transcribe.mockResolvedValueOnce(transcription('from both'));
    await user.click(screen.getByRole('button', { name: 'Mic + System' }));
    await record(user, 3);

    expect(await screen.findByText('from both', { selector: 'p' })).toBeInTheDocument();
    const [audio, key, diarize, entry] = transcribe.mock.calls[0];
    expect(audio).toBeInstanceOf(Blob);
    expect((audio as Blob).type).toBe('audio/webm;codecs=opus');
    expect([key, diarize, entry]).toEqual(['sk_studio', true, settings.models[0]]);
    await waitFor(() => expect(library.completeRecording).toHaveBeenCalledOnce());
    const [id, stored, given, duration, source] = (library.completeRecording as Mock).mock.calls[0];
    expect(id).toMatch(/^[0-9a-f-]{36}$/);
    expect(id).not.toBe(given.id);
    expect([stored, given.text, duration, source]).toEqual([audio, 'from both', 3, 'both']);
    recorderIsIdle();
  });

  it('asks without speaker detection when the user switched it off', async () => {
    const { user } = await showHome({
      change: (s) => ({ ...s, transcription: { ...s.transcription, speakerDetection: false } }),
    });
    transcribe.mockResolvedValueOnce(transcription('solo'));
    await record(user, 1);
    await waitFor(() => expect(transcribe).toHaveBeenCalledOnce());
    expect(transcribe.mock.calls[0][2]).toBe(false);
  });

  it.each([
    {
      case: 'its message',
      failure: new Error('Transcription failed: 401 - denied'),
      text: 'Transcription failed: 401 - denied',
    },
    { case: 'no message', failure: new Error(''), text: 'Transcription failed' },
    { case: 'no error object', failure: 'boom', text: 'Transcription failed' },
  ])(
    'on a failure with $case shows the text in the box and the message box, keeps the audio as failed and resets',
    async ({ failure, text }) => {
      const { user, library } = await showHome();
      transcribe.mockResolvedValueOnce(transcription('first take'));
      await record(user, 1);
      await screen.findByText('first take', { selector: 'p' });

      transcribe.mockRejectedValueOnce(failure);
      await user.click(screen.getByRole('button', { name: 'Mic + System' }));
      await record(user, 2);
      await waitFor(() => expect(errorBox()).toHaveTextContent(text));
      expect(errorBox()?.textContent).toBe(text);
      expect(alertBox).toHaveBeenLastCalledWith(text);
      // The earlier transcript stays on show; the failed recording is kept, after the message box.
      expect(screen.getByText('first take', { selector: 'p' })).toBeInTheDocument();
      expect(library.completeRecording).toHaveBeenCalledOnce();
      await waitFor(() => expect(library.keepFailedRecording).toHaveBeenCalledOnce());
      expectKeptAfterBox(library, transcribe.mock.calls[1][0], 2, 'both', text);
      recorderIsIdle();
    },
  );

  it('logs a failed keep of a failed recording and shows nothing more', async () => {
    const { user, library } = await showHome();
    const failure = new Error('disk full');
    (library.keepFailedRecording as Mock).mockRejectedValueOnce(failure);
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    transcribe.mockRejectedValueOnce(new Error('Transcription failed: 503 - busy'));
    await record(user, 1);
    await waitFor(() => expect(log).toHaveBeenCalledWith('Failed to save recording:', failure));
    expect(errorBox()).toHaveTextContent('Transcription failed: 503 - busy');
    expect(alertBox.mock.calls).toEqual([['Transcription failed: 503 - busy']]);
    recorderIsIdle();
  });

  it('transcribes the audio of a recording that ended by itself and returns to idle', async () => {
    const { user, library } = await showHome();
    transcribe.mockResolvedValueOnce(transcription('cut short'));
    await user.click(screen.getByRole('button', { name: 'Start recording' }));
    await screen.findByRole('button', { name: 'Stop recording' });
    // The microphone goes away: the recorder stops itself.
    act(() => {
      const recorder = FakeMediaRecorder.instances[0];
      recorder.stream.tracks[0].end();
    });
    expect(await screen.findByText('cut short', { selector: 'p' })).toBeInTheDocument();
    await waitFor(() => expect(library.completeRecording).toHaveBeenCalledOnce());
    recorderIsIdle();
  });
});

describe('the two roads with a missing key', () => {
  async function homeWithOldError() {
    const shown = await showHome({ entries: [studio, keyless] });
    transcribe.mockRejectedValueOnce(new Error('Transcription failed: 500 - oops'));
    await shown.user.upload(fileInput(), new File(['x'], 'a.wav', { type: 'audio/wav' }));
    await waitFor(() => expect(errorBox()).toHaveTextContent('Transcription failed: 500 - oops'));
    await shown.user.selectOptions(screen.getByRole('combobox', { name: 'Model' }), 'Keyless');
    alertBox.mockClear();
    return shown;
  }

  it('upload: the message box, and the old error text stays', async () => {
    const { user, library } = await homeWithOldError();
    await user.upload(fileInput(), new File(['y'], 'b.wav', { type: 'audio/wav' }));
    expect(alertBox).toHaveBeenCalledWith(NO_KEY);
    expect(errorBox()).toHaveTextContent('Transcription failed: 500 - oops');
    expect(transcribe).toHaveBeenCalledOnce();
    expect(library.completeRecording).not.toHaveBeenCalled();
  });

  it('upload: a failed transcription keeps nothing, as the file is still on disk', async () => {
    const { user, library } = await showHome();
    transcribe.mockRejectedValueOnce(new Error('Transcription failed: 500 - oops'));
    await user.upload(fileInput(), new File(['y'], 'b.wav', { type: 'audio/wav' }));
    await waitFor(() => expect(errorBox()).toHaveTextContent('Transcription failed: 500 - oops'));
    expect(library.completeRecording).not.toHaveBeenCalled();
    expect(library.keepFailedRecording).not.toHaveBeenCalled();
  });

  it('record: the error text is cleared first, the audio kept as failed and the recorder idle', async () => {
    const { user, library } = await homeWithOldError();
    await record(user, 1);
    await waitFor(() => expect(alertBox).toHaveBeenCalledWith(NO_KEY));
    expect(errorBox()).not.toBeInTheDocument();
    expect(transcribe).toHaveBeenCalledOnce();
    expect(library.completeRecording).not.toHaveBeenCalled();
    await waitFor(() => expect(library.keepFailedRecording).toHaveBeenCalledOnce());
    const [, audio] = (library.keepFailedRecording as Mock).mock.calls[0];
    expectKeptAfterBox(library, audio, 1, 'microphone', NO_KEY);
    recorderIsIdle();
  });
});

describe('an active key that protected storage cannot read', () => {
  it('waits for the settings, then says the key could not be read instead of asking for one', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const backing = memorySecretStore();
    resetProtectedKeys(backing.store);
    let refuse: (error: Error) => void = () => undefined;
    const { user, library } = await showHome({
      keyStore: {
        ...backing.store,
        get: () => new Promise((_, reject) => (refuse = reject)),
      },
    });

    // While the store keeps Home waiting, nothing claims that there is no model or no key.
    expect(screen.getByText(LOADING)).toBeInTheDocument();
    expect(screen.queryByText(NO_MODEL)).not.toBeInTheDocument();
    await user.upload(fileInput(), new File(['x'], 'a.wav', { type: 'audio/wav' }));
    expect(alertBox).not.toHaveBeenCalled();

    act(() => refuse(new Error('keyring locked')));
    await waitFor(() => expect(alertBox).toHaveBeenCalledWith(NOT_READ));
    expect(screen.getByText('Studio')).toBeInTheDocument();

    await record(user, 1);
    await waitFor(() => expect(library.keepFailedRecording).toHaveBeenCalledOnce());
    expect(alertBox.mock.calls).toEqual([[NOT_READ], [NOT_READ]]);
    expect(transcribe).not.toHaveBeenCalled();
  });
});

describe('an entry without a key', () => {
  const local: NewModel = {
    name: 'Local',
    providerType: 'custom',
    apiKey: '',
    endpoint: 'http://localhost:8000/v1/audio/transcriptions',
  };
  const unreadable: SecretStore = {
    ...memorySecretStore().store,
    get: () => Promise.reject(new Error('keyring locked')),
  };

  it.each([
    { name: 'a custom one goes without a key', entry: local, sent: '' },
    {
      name: 'a custom one with a blank key goes without one',
      entry: { ...local, apiKey: '  ' },
      sent: '',
    },
    {
      name: 'a custom one with its key sends it',
      entry: { ...local, apiKey: 'sk-local' },
      sent: 'sk-local',
    },
    { name: 'an OpenAI one is not sent', entry: { ...local, providerType: 'openai' }, box: NO_KEY },
    {
      name: 'a custom one whose stored key could not be read is not sent without it',
      entry: { ...local, apiKey: 'sk-local' },
      keyStore: unreadable,
      box: NOT_READ,
    },
  ])('$name', async ({ entry, sent, box, keyStore }) => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const { user, settings, library } = await showHome({ entries: [entry], keyStore });
    transcribe.mockResolvedValue(transcription('Local servers speak too.'));
    await user.upload(fileInput(), new File(['x'], 'a.wav', { type: 'audio/wav' }));
    if (box !== undefined) {
      await waitFor(() => expect(alertBox).toHaveBeenCalledWith(box));
      expect(transcribe).not.toHaveBeenCalled();
      return;
    }
    await waitFor(() => expect(library.completeRecording).toHaveBeenCalledOnce());
    expect(transcribe).toHaveBeenCalledWith(
      expect.any(File),
      sent,
      false,
      expect.objectContaining({ id: settings.models[0].id }),
    );
    expect(alertBox).not.toHaveBeenCalled();
  });
});

describe('the upload road', () => {
  it("hands over the file with the transcript's duration as an upload and leaves the recorder as it was", async () => {
    const { user, library } = await showHome();
    devices.getUserMedia.mockRejectedValueOnce(
      new DOMException('Permission denied', 'NotAllowedError'),
    );
    await user.click(screen.getByRole('button', { name: 'Start recording' }));
    await screen.findByText('Permission denied');

    const file = new File(['RIFF'], 'talk.wav', { type: 'audio/wav' });
    transcribe.mockResolvedValueOnce(transcription('uploaded talk', 72.5));
    await user.upload(fileInput(), file);
    expect(await screen.findByText('uploaded talk', { selector: 'p' })).toBeInTheDocument();
    expect(transcribe.mock.calls[0][0]).toBe(file);
    await waitFor(() => expect(library.completeRecording).toHaveBeenCalledOnce());
    const [, audio, , duration, source] = (library.completeRecording as Mock).mock.calls[0];
    expect([audio, duration, source]).toEqual([file, 72.5, 'upload']);
    // The recorder's error is untouched and shows again once the road is over.
    expect(await screen.findByText('Permission denied')).toBeInTheDocument();
  });

  it('uploads the same file again when it is chosen a second time', async () => {
    const { user, library } = await showHome();
    const file = new File(['RIFF'], 'talk.wav', { type: 'audio/wav' });
    transcribe.mockResolvedValue(transcription('again'));
    await user.upload(fileInput(), file);
    await waitFor(() => expect(library.completeRecording).toHaveBeenCalledTimes(1));
    await user.upload(fileInput(), file);
    await waitFor(() => expect(library.completeRecording).toHaveBeenCalledTimes(2));
  });

  it('shows the busy state at once while the settings load, and a second pick sends nothing', async () => {
    let release: () => void = () => undefined;
    const { user, library } = await showHome({
      keyStore: {
        ...memorySecretStore().store,
        get: () => new Promise((resolve) => (release = () => resolve(studio.apiKey))),
      },
    });
    expect(screen.getByText(LOADING)).toBeInTheDocument();
    transcribe.mockResolvedValue(transcription('once'));
    const file = new File(['RIFF'], 'talk.wav', { type: 'audio/wav' });
    await user.upload(fileInput(), file);
    expect(screen.getByText('Transcribing audio...')).toBeInTheDocument();
    for (const name of ['Upload Audio', 'Upload File']) {
      expect(screen.getByRole('button', { name })).toBeDisabled();
    }
    await user.upload(fileInput(), new File(['RIFF'], 'again.wav', { type: 'audio/wav' }));

    act(() => release());
    await waitFor(() => expect(library.completeRecording).toHaveBeenCalledOnce());
    expect(transcribe).toHaveBeenCalledOnce();
    expect(transcribe.mock.calls[0][0]).toBe(file);
    await waitFor(() =>
      expect(screen.getAllByRole('button', { name: 'Upload Audio' })[0]).toBeEnabled(),
    );
  });

  it('still stores the recording when Home is left while the transcription runs', async () => {
    const { user, library } = await showHome();
    let finish: (value: Transcription) => void = () => {};
    transcribe.mockReturnValueOnce(new Promise((resolve) => (finish = resolve)));
    await user.upload(fileInput(), new File(['x'], 'a.wav', { type: 'audio/wav' }));
    await screen.findByText('Transcribing audio...');
    cleanup();
    finish(transcription('after leaving'));
    await waitFor(() => expect(library.completeRecording).toHaveBeenCalledOnce());
  });

  it('logs a failed store and keeps the transcript on show', async () => {
    const { user, library } = await showHome();
    const failure = new Error('disk full');
    (library.completeRecording as Mock).mockRejectedValueOnce(failure);
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    transcribe.mockResolvedValueOnce(transcription('kept'));
    await user.upload(fileInput(), new File(['x'], 'a.wav', { type: 'audio/wav' }));
    await waitFor(() => expect(log).toHaveBeenCalledWith('Failed to save recording:', failure));
    expect(screen.getByText('kept', { selector: 'p' })).toBeInTheDocument();
    expect(errorBox()).not.toBeInTheDocument();
    expect(alertBox).not.toHaveBeenCalled();
  });
});

describe('the side column', () => {
  it('counts every recording and the transcribed ones, and lists the first five', async () => {
    const recordings = [
      recording(1),
      recording(2, 'processing'),
      recording(3),
      recording(4, 'error'),
      recording(5),
      recording(6),
    ];
    await showHome({ recordings });
    const counter = (label: string) =>
      screen.getByText(label, { selector: 'p' }).previousElementSibling?.textContent;
    expect([counter('Recordings'), counter('Transcribed')]).toEqual(['6', '4']);
    expect(screen.getAllByRole('heading', { level: 3 }).map((h) => h.textContent)).toEqual([
      'New Recording',
      'Recent Recordings',
      'Recording 1',
      'Recording 2',
      'Recording 3',
      'Recording 4',
      'Recording 5',
    ]);
    // A plain page link, so History starts on a fresh load.
    expect(screen.getByRole('link', { name: 'View All' })).toHaveAttribute('href', '/history');
  });

  it('shows the empty text without recordings', async () => {
    await showHome();
    expect(
      screen.getByText('No recordings yet. Start recording to see them here.'),
    ).toBeInTheDocument();
  });
});
