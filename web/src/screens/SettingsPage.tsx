import { AudioLines, FolderOpen, Heart, Layers, Plus, Save } from 'lucide-react';
import { useEffect, useId, useRef, useState, type Ref } from 'react';
import { AddModelDialog } from '../settings/AddModelDialog';
import { ModelCard } from '../settings/ModelCard';
import { SettingsTabs, type SettingsTabId } from '../settings/SettingsTabs';
import { LANGUAGES } from '../settings/languages';
import {
  addModel,
  getActiveModel,
  getDiarizationSupport,
  modelEntries,
  removeModel,
  updateModelApiKey,
  type AppSettings,
  type KeyStatus,
} from '../settings/settings-store';
import { useSettings, type SettingsChange } from '../settings/use-settings';
import { Button } from '../ui/button';
import { Card, CardContent, CardHeader, CardTitle } from '../ui/card';
import { joinClassNames } from '../ui/join-class-names';
import { Switch } from '../ui/switch';

/** How long "Saved!" stays after a press of "Save Settings". */
export const SAVED_NOTICE_MS = 2000;

/** Shown while protected storage still holds a key that the user removed or cleared. */
export const KEY_NOT_REMOVED_TEXT =
  "A removed API key could not be deleted from the system's key store; it is tried again at the next save.";

interface PanelProps {
  settings: AppSettings;
  updateSettings: (change: SettingsChange) => void;
  keys: KeyStatus;
}

function ProvidersPanel({
  settings,
  updateSettings,
  keys,
  onAdd,
  addButtonRef,
}: PanelProps & { onAdd: () => void; addButtonRef: Ref<HTMLButtonElement> }) {
  const active = getActiveModel(settings);
  const models = modelEntries(settings);
  return (
    <div className="flex flex-col gap-4">
      <div className="flex items-center justify-between gap-4">
        {active ? (
          <div className="flex min-w-0 items-center gap-3">
            <div className="flex h-8 w-8 shrink-0 items-center justify-center rounded-md bg-accent-muted">
              <AudioLines className="h-4 w-4 text-accent-primary" aria-hidden="true" />
            </div>
            <div className="min-w-0">
              <div className="text-[10px] font-medium tracking-wider text-text-muted uppercase">
                Active Model
              </div>
              <div className="truncate text-sm font-semibold text-text-primary">{active.name}</div>
            </div>
          </div>
        ) : (
          <p className="text-sm text-text-muted">
            No models configured yet. Add one to get started.
          </p>
        )}
        <Button ref={addButtonRef} variant="primary" size="sm" onClick={onAdd}>
          <Plus className="h-4 w-4" aria-hidden="true" />
          Add Model
        </Button>
      </div>

      {models.length > 0 ? (
        <div className="flex flex-col gap-3">
          {models.map((model) => (
            <ModelCard
              key={model.id}
              model={model}
              isActive={model.id === settings.activeModelId}
              onSetActive={() => updateSettings((s) => ({ ...s, activeModelId: model.id }))}
              onRemove={() => updateSettings((s) => removeModel(s, model.id))}
              onApiKeyChange={(apiKey) =>
                updateSettings((s) => updateModelApiKey(s, model.id, apiKey))
              }
              keyNotKept={keys.notKept.has(model.id)}
              keyNotRead={keys.notRead.has(model.id)}
            />
          ))}
        </div>
      ) : (
        <Card className="flex flex-col items-center p-12 text-center">
          <div className="mb-3 flex h-12 w-12 items-center justify-center rounded-xl bg-accent-muted">
            <Layers className="h-6 w-6 text-accent-primary" aria-hidden="true" />
          </div>
          <p className="text-sm font-medium text-text-primary">No models added yet</p>
          <p className="mt-1 mb-4 text-xs text-text-muted">
            Add a transcription model to start recording and transcribing audio.
          </p>
          <Button variant="primary" size="sm" onClick={onAdd}>
            <Plus className="h-4 w-4" aria-hidden="true" />
            Add Your First Model
          </Button>
        </Card>
      )}
    </div>
  );
}

function TranscriptionPanel({ settings, updateSettings }: PanelProps) {
  const ids = useId();
  const { supported, providerName } = getDiarizationSupport(settings);
  const transcription = settings.transcription ?? {};
  // A code outside the list (from an older release, or a record edited by hand) shows as itself:
  // a select without a matching option would show the first language, which is not what is stored.
  const language = transcription.language;
  const unlisted =
    typeof language === 'string' && !LANGUAGES.some((option) => option.code === language);
  const warning = supported
    ? null
    : providerName !== null
      ? `Speaker detection is not supported by ${providerName}. Switch to a provider like ElevenLabs or Deepgram to enable this feature.`
      : 'Add a model first to configure speaker detection.';
  return (
    <Card>
      <CardHeader>
        <CardTitle>Language &amp; Detection</CardTitle>
      </CardHeader>
      <CardContent className="flex flex-col gap-5">
        <div className="flex flex-col gap-2">
          <label htmlFor={`${ids}-language`} className="text-sm font-medium text-text-primary">
            Default Language
          </label>
          <select
            id={`${ids}-language`}
            value={language}
            onChange={(event) => {
              const language = event.target.value;
              updateSettings((s) => ({ ...s, transcription: { ...s.transcription, language } }));
            }}
            className="h-10 w-full rounded-md border border-border-default bg-surface-secondary px-3 text-sm text-text-primary outline-none focus:border-accent-primary"
          >
            {LANGUAGES.map((option) => (
              <option key={option.code} value={option.code}>
                {option.name}
              </option>
            ))}
            {unlisted && <option value={language}>{language}</option>}
          </select>
        </div>
        <div
          className={joinClassNames(
            'flex items-center justify-between gap-4',
            !supported && 'opacity-50',
          )}
        >
          <div>
            <div id={`${ids}-speakers`} className="text-sm font-medium text-text-primary">
              Speaker Detection
            </div>
            <div className="mt-0.5 text-xs text-text-muted">
              Automatically identify different speakers in the recording
            </div>
            {warning && (
              <p className="mt-1.5 text-xs leading-relaxed text-status-warning">{warning}</p>
            )}
          </div>
          <Switch
            labelledBy={`${ids}-speakers`}
            checked={transcription.speakerDetection === true && supported}
            disabled={!supported}
            onToggle={() =>
              updateSettings((s) => ({
                ...s,
                transcription: {
                  ...s.transcription,
                  speakerDetection: !s.transcription?.speakerDetection,
                },
              }))
            }
          />
        </div>
      </CardContent>
    </Card>
  );
}

function RecordingPanel({ settings, updateSettings }: PanelProps) {
  const ids = useId();
  const recording = settings.recording ?? {};
  return (
    <Card>
      <CardHeader>
        <CardTitle>Recording Preferences</CardTitle>
      </CardHeader>
      <CardContent className="flex flex-col gap-5">
        <div className="flex items-center justify-between gap-4">
          <div>
            <div id={`${ids}-autosave`} className="text-sm font-medium text-text-primary">
              Auto-save Recordings
            </div>
            <div className="mt-0.5 text-xs text-text-muted">
              Automatically save recordings after stopping
            </div>
          </div>
          <Switch
            labelledBy={`${ids}-autosave`}
            checked={recording.autoSave === true}
            onToggle={() =>
              updateSettings((s) => ({
                ...s,
                recording: { ...s.recording, autoSave: !s.recording?.autoSave },
              }))
            }
          />
        </div>
        <div className="flex flex-col gap-2">
          <div className="text-sm font-medium text-text-primary">Output Directory</div>
          <div className="flex gap-2">
            <div className="flex h-10 min-w-0 flex-1 items-center gap-2 rounded-md border border-border-default bg-surface-secondary px-3 text-sm text-text-muted">
              <FolderOpen className="h-4 w-4 shrink-0" aria-hidden="true" />
              <span className="truncate">{recording.outputDirectory}</span>
            </div>
            <Button variant="secondary" size="sm" type="button">
              Browse
            </Button>
          </div>
        </div>
      </CardContent>
    </Card>
  );
}

function AboutPanel() {
  return (
    <Card>
      <CardContent>
        <div className="mb-6 flex items-center gap-4">
          <div className="flex h-14 w-14 shrink-0 items-center justify-center rounded-xl bg-accent-primary">
            <AudioLines className="h-7 w-7 text-white" aria-hidden="true" />
          </div>
          <div>
            <h2 className="text-xl font-bold text-text-primary">Tolmi</h2>
            <p className="text-sm text-text-secondary">AI-Powered Recording &amp; Transcription</p>
            <p className="mt-0.5 text-xs text-text-muted">Version 1.0.0</p>
          </div>
        </div>
        <div className="flex flex-col gap-3 text-sm text-text-secondary">
          <p>
            Tolmi is a local-first recording application that uses AI-powered speech-to-text to
            transcribe your meetings, interviews, and audio files.
          </p>
          <p>
            Your API keys and recordings are stored locally on your machine and are never sent to
            any server other than the transcription provider you choose.
          </p>
        </div>
        <div className="mt-6 flex items-center gap-1 border-t border-border-default pt-4 text-xs text-text-muted">
          <span>Built with</span>
          <Heart className="h-3 w-3 text-status-error" aria-hidden="true" />
          <span>for Windows Desktop</span>
        </div>
      </CardContent>
    </Card>
  );
}

export function SettingsPage() {
  const { settings, loaded, keys, updateSettings, save } = useSettings();
  const [activeTab, setActiveTab] = useState<SettingsTabId>('providers');
  const [savedNotice, setSavedNotice] = useState(false);
  const [dialogOpen, setDialogOpen] = useState(false);
  const timers = useRef(new Set<ReturnType<typeof setTimeout>>());
  const addButton = useRef<HTMLButtonElement>(null);
  const dialogWasOpen = useRef(false);

  // The dialog is modal: when it closes, the keyboard goes on from "Add Model" (also after an add
  // from the empty card, whose button is gone by then).
  useEffect(() => {
    if (dialogWasOpen.current && !dialogOpen) addButton.current?.focus();
    dialogWasOpen.current = dialogOpen;
  }, [dialogOpen]);

  useEffect(() => {
    const pending = timers.current;
    return () => {
      for (const timer of pending) clearTimeout(timer);
      pending.clear();
    };
  }, []);

  if (!loaded) {
    return (
      <div className="mx-auto max-w-3xl py-12 text-center text-sm text-text-muted">
        Loading settings...
      </div>
    );
  }

  const onSave = () => {
    // Each press has its own timer from the press on; a later press does not put off the end of
    // an earlier one. "Saved!" shows only once the record and every key are safe; a key that
    // protected storage refused or could not read is named on its card, and one it would not
    // delete above the tabs.
    let over = false;
    const timer = setTimeout(() => {
      over = true;
      timers.current.delete(timer);
      setSavedNotice(false);
    }, SAVED_NOTICE_MS);
    timers.current.add(timer);
    void save().then((saved) => {
      if (saved && !over) setSavedNotice(true);
    });
  };

  const panel = { settings, updateSettings, keys };
  return (
    <div className="mx-auto flex max-w-3xl flex-col gap-6">
      <div className="flex items-center justify-between gap-4">
        <div>
          <h1 className="text-2xl font-bold text-text-primary">Settings</h1>
          <p className="mt-1 text-sm text-text-secondary">
            Manage models, connections, and recording preferences.
          </p>
        </div>
        <Button variant="primary" size="md" onClick={onSave}>
          <Save className="h-4 w-4" aria-hidden="true" />
          {savedNotice ? 'Saved!' : 'Save Settings'}
        </Button>
      </div>

      {keys.notRemoved.size > 0 && (
        <p role="alert" className="text-sm text-status-error">
          {KEY_NOT_REMOVED_TEXT}
        </p>
      )}

      <SettingsTabs activeTab={activeTab} onTabChange={setActiveTab} />

      <div role="tabpanel">
        {activeTab === 'providers' && (
          <ProvidersPanel {...panel} onAdd={() => setDialogOpen(true)} addButtonRef={addButton} />
        )}
        {activeTab === 'transcription' && <TranscriptionPanel {...panel} />}
        {activeTab === 'recording' && <RecordingPanel {...panel} />}
        {activeTab === 'about' && <AboutPanel />}
      </div>

      <AddModelDialog
        open={dialogOpen}
        onClose={() => setDialogOpen(false)}
        onAdd={(entry) => updateSettings((s) => addModel(s, entry))}
      />
    </div>
  );
}
