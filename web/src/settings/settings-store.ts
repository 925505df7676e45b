import { ELEVENLABS_DEFAULT_ENDPOINT, getProvider } from './providers';
import {
  isCurrentProtectedKeys,
  onKeyStatusChange as onStatusChange,
  protectedKeys,
  type ProtectedKeys,
} from './secret-store';

/** One model entry. Its `apiKey` lives in memory and in protected storage, never in web storage. */
export interface ModelConfig {
  id: string;
  name: string;
  /** A catalogue id; an entry converted from the oldest record may carry a type the catalogue lacks. */
  providerType: string;
  apiKey: string;
  endpoint: string;
  /** ISO 8601 in UTC to the millisecond. */
  addedAt: string;
}

export interface TranscriptionSettings {
  language: string;
  speakerDetection: boolean;
}

export interface RecordingSettings {
  autoSave: boolean;
  outputDirectory: string;
}

export interface AppSettings {
  version: number;
  models: ModelConfig[];
  activeModelId: string | null;
  transcription: TranscriptionSettings;
  recording: RecordingSettings;
}

/** What the add dialog hands over; the store gives the entry its id and time of adding. */
export type NewModel = Pick<ModelConfig, 'name' | 'providerType' | 'apiKey' | 'endpoint'>;

export const SETTINGS_KEY = 'tolmi-settings';

/** The single values of the earliest stored form, in the order the conversion removes them. */
export const LEGACY_SETTINGS_KEYS = [
  'tolmi-api-key',
  'tolmi-language',
  'tolmi-model',
  'tolmi-speaker-detection',
  'tolmi-auto-save',
  'ostrel-api-key',
  'ostrel-language',
  'ostrel-speaker-detection',
  'ostrel-auto-save',
] as const;

export const SETTINGS_NOT_SAVED_MESSAGE = 'Failed to save settings:';

export function defaultSettings(): AppSettings {
  return {
    version: 2,
    models: [],
    activeModelId: null,
    transcription: { language: 'en', speakerDetection: true },
    recording: { autoSave: true, outputDirectory: '~/Desktop/tolmi-recordings' },
  };
}

// A stored record of the current format is used as it is, odd members included, so everything
// that reads it must survive members that are missing or of another type.

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function textOr(value: unknown, fallback = ''): string {
  return typeof value === 'string' ? value : fallback;
}

/** The stored list of entries, whatever it holds; the record operations keep it as it is. */
function entriesOf(settings: AppSettings): ModelConfig[] {
  return Array.isArray(settings.models) ? settings.models : [];
}

/**
 * The model entries as every reader sees them: only records with a text `id`, each member that is
 * not a text read as the empty text. The stored record itself stays as it is.
 */
export function modelEntries(settings: AppSettings): ModelConfig[] {
  const entries: ModelConfig[] = [];
  for (const entry of entriesOf(settings) as unknown[]) {
    if (!isRecord(entry) || typeof entry.id !== 'string') continue;
    entries.push({
      ...entry,
      id: entry.id,
      name: textOr(entry.name),
      providerType: textOr(entry.providerType),
      apiKey: textOr(entry.apiKey),
      endpoint: textOr(entry.endpoint),
      addedAt: textOr(entry.addedAt),
    });
  }
  return entries;
}

function hasStoredKey(entry: unknown): boolean {
  return isRecord(entry) && typeof entry.apiKey === 'string' && entry.apiKey !== '';
}

/** The keys the protected storage must hold for this record: one per entry with a key. */
function keysOf(settings: AppSettings): Map<string, string> {
  const keys = new Map<string, string>();
  for (const entry of modelEntries(settings)) {
    if (entry.apiKey !== '') keys.set(entry.id, entry.apiKey);
  }
  return keys;
}

/**
 * The record as web storage holds it: no entry carries its key, except one whose key is in
 * `clearCopies` (a key an earlier form kept in clear text, which protected storage has not taken
 * yet: it stays in clear text where it was rather than being lost).
 */
function storedForm(settings: AppSettings, clearCopies: ReadonlyMap<string, string>): unknown {
  if (!Array.isArray(settings.models)) return settings;
  return {
    ...settings,
    models: settings.models.map((entry: unknown) => {
      if (!isRecord(entry)) return entry;
      const clear = typeof entry.id === 'string' ? clearCopies.get(entry.id) : undefined;
      if (clear !== undefined && clear === entry.apiKey) return entry;
      const { apiKey: _apiKey, ...rest } = entry;
      return rest;
    }),
  };
}

/** A private copy of a record, so that later changes of the caller's object do not reach it. */
function copyOf(settings: AppSettings): AppSettings {
  return JSON.parse(JSON.stringify(settings)) as AppSettings;
}

function readItem(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

function removeItem(key: string): void {
  try {
    localStorage.removeItem(key);
  } catch {
    // Storage switched off: there is nothing to remove.
  }
}

/** Writes the record in its stored form; false when web storage refused it. */
function writeRecord(settings: AppSettings, clearCopies: ReadonlyMap<string, string>): boolean {
  try {
    localStorage.setItem(SETTINGS_KEY, JSON.stringify(storedForm(settings, clearCopies)));
    return true;
  } catch (error) {
    console.error(SETTINGS_NOT_SAVED_MESSAGE, error);
    return false;
  }
}

// Loads land in the order in which they were asked for: each waits for the one before, so that
// two screens loading at once do not both convert an earlier stored form.
let loads: Promise<unknown> = Promise.resolve();

function inOrder<T>(job: () => Promise<T>): Promise<T> {
  const result = loads.then(job);
  loads = result.catch(() => undefined);
  return result;
}

/**
 * What web storage holds of the run's secret store: the keys it holds in clear text (written by an
 * earlier form, or kept there because protected storage refused them), by entry id, and the record
 * last written. Each write keeps such a key in the record until protected storage has taken it, so
 * that it is never lost and its entry keeps its id from run to run; a key the user typed is never
 * among them. They belong to the secret store of the run, and go with it.
 */
interface WrittenRecord {
  clearCopies: Map<string, string>;
  latest: AppSettings | null;
}

const writtenByStore = new WeakMap<ProtectedKeys, WrittenRecord>();

function writtenRecordOf(keys: ProtectedKeys): WrittenRecord {
  let written = writtenByStore.get(keys);
  if (!written) {
    written = { clearCopies: new Map(), latest: null };
    writtenByStore.set(keys, written);
  }
  return written;
}

function entryIds(settings: AppSettings): Set<string> {
  return new Set(modelEntries(settings).map((entry) => entry.id));
}

/**
 * Writes the record at once, then has protected storage take the keys, then writes the record once
 * more when that let clear copies go. So the change is in web storage whatever protected storage
 * does, and every key is always in one of the two: a clear copy leaves the record only once
 * protected storage holds that very key. With `legacy`, the single-value keys go once the record
 * holds all they held. Resolves once protected storage is done: true when the record was written
 * and every key of the record is safe there (taken, none left that should go, none unread).
 */
function storeRecord(settings: AppSettings, legacy: boolean): Promise<boolean> {
  const keys = protectedKeys();
  const wanted = keysOf(settings);
  const written = writtenRecordOf(keys);
  const copies = written.clearCopies;
  // A clear copy whose entry no longer holds that key has gone for good (replaced or removed).
  for (const [id, key] of [...copies]) {
    if (wanted.get(id) !== key || keys.holds(id, key)) copies.delete(id);
  }
  written.latest = settings;
  const recordWritten = writeRecord(settings, copies);
  if (recordWritten && legacy) {
    for (const key of LEGACY_SETTINGS_KEYS) removeItem(key);
  }
  return keys.hold(wanted, entryIds(settings)).then(({ notKept, notRemoved }) => {
    const before = copies.size;
    for (const [id, key] of [...copies]) {
      if (keys.holds(id, key)) copies.delete(id);
    }
    // A store that a new start has replaced no longer speaks for web storage.
    if (copies.size !== before && written.latest && isCurrentProtectedKeys(keys)) {
      writeRecord(written.latest, copies);
    }
    const notRead = keys.notRead();
    return (
      recordWritten &&
      notKept.size === 0 &&
      notRemoved.size === 0 &&
      ![...entryIds(settings)].some((id) => notRead.has(id))
    );
  });
}

/** Notes the keys of these entries as held in clear text by the form they were read from. */
function noteClearCopies(settings: AppSettings): void {
  const copies = writtenRecordOf(protectedKeys()).clearCopies;
  for (const entry of modelEntries(settings)) {
    if (entry.apiKey !== '') copies.set(entry.id, entry.apiKey);
  }
}

function newEntry(fields: NewModel): ModelConfig {
  return {
    id: crypto.randomUUID(),
    name: fields.name,
    providerType: fields.providerType,
    apiKey: fields.apiKey,
    endpoint: fields.endpoint,
    addedAt: new Date().toISOString(),
  };
}

async function migrateLegacyKeysNow(): Promise<AppSettings> {
  const firstPresent = (current: string, earlier: string) => readItem(current) ?? readItem(earlier);
  const apiKey = firstPresent('tolmi-api-key', 'ostrel-api-key') ?? '';
  const language = firstPresent('tolmi-language', 'ostrel-language') ?? 'en';
  const speakerDetection = firstPresent('tolmi-speaker-detection', 'ostrel-speaker-detection');
  const autoSave = firstPresent('tolmi-auto-save', 'ostrel-auto-save');

  const settings = defaultSettings();
  if (apiKey !== '') {
    const entry = newEntry({
      name: 'ElevenLabs Scribe',
      providerType: 'elevenlabs',
      apiKey,
      endpoint: ELEVENLABS_DEFAULT_ENDPOINT,
    });
    settings.models.push(entry);
    settings.activeModelId = entry.id;
  }
  settings.transcription.language = language;
  if (speakerDetection !== null)
    settings.transcription.speakerDetection = speakerDetection === 'true';
  if (autoSave !== null) settings.recording.autoSave = autoSave === 'true';

  noteClearCopies(settings);
  void storeRecord(copyOf(settings), true);
  return settings;
}

/** The format-2 record for a format-1 text, or null when the text is not a format-1 record. */
function convertV1(text: string): AppSettings | null {
  const parsed: unknown = JSON.parse(text);
  if (!isRecord(parsed) || parsed.version !== 1 || parsed.providers == null) return null;

  const settings = defaultSettings();
  if (parsed.transcription != null) {
    settings.transcription = parsed.transcription as TranscriptionSettings;
  }
  if (parsed.recording != null) settings.recording = parsed.recording as RecordingSettings;

  const activeProvider = isRecord(parsed.activeModel) ? parsed.activeModel.providerId : undefined;
  for (const [providerKey, value] of Object.entries(parsed.providers as object)) {
    if (value === null || value === undefined) {
      throw new TypeError(`provider ${providerKey} has no settings`);
    }
    const apiKey: unknown = (value as Record<string, unknown>).apiKey;
    if (typeof apiKey !== 'string' || apiKey === '') continue;
    const entry = newEntry({
      name: `${providerKey.charAt(0).toUpperCase()}${providerKey.slice(1)} (migrated)`,
      providerType: providerKey,
      apiKey,
      endpoint: providerKey === 'elevenlabs' ? ELEVENLABS_DEFAULT_ENDPOINT : '',
    });
    settings.models.push(entry);
    if (settings.activeModelId === null && activeProvider === providerKey) {
      settings.activeModelId = entry.id;
    }
  }
  if (settings.activeModelId === null && settings.models.length > 0) {
    settings.activeModelId = settings.models[0].id;
  }
  return settings;
}

async function migrateSettingsV1Now(text: string): Promise<AppSettings> {
  let settings: AppSettings | null;
  try {
    settings = convertV1(text);
  } catch {
    // The text stays as it is and the next load tries again.
    return defaultSettings();
  }
  if (settings === null) return defaultSettings();
  noteClearCopies(settings);
  void storeRecord(copyOf(settings), false);
  return settings;
}

/**
 * A stored format-2 record with every entry's key filled in; clear keys it carried move out. An
 * entry whose id is no text gets a new one (and stays active if it was), so that its key can be
 * kept under it rather than dropped by the next save.
 */
async function withStoredKeys(record: AppSettings, text: string): Promise<AppSettings> {
  if (!Array.isArray(record.models)) return record;
  let activeModelId: unknown = record.activeModelId;
  const models = record.models.map((entry: unknown) => {
    if (!isRecord(entry) || typeof entry.id === 'string') return entry;
    const id = crypto.randomUUID();
    if (entry.id != null && activeModelId === entry.id) activeModelId = id;
    return { ...entry, id };
  });
  const carriesClearKeys = models.some(hasStoredKey);
  const missing = models
    .filter((entry) => isRecord(entry) && !hasStoredKey(entry))
    .map((entry) => (entry as ModelConfig).id);
  const found = await protectedKeys().readAll(missing);
  const settings = {
    ...record,
    models: models.map((entry) => {
      if (!isRecord(entry) || hasStoredKey(entry)) return entry;
      return { ...entry, apiKey: found.get(entry.id as string) ?? '' };
    }),
    activeModelId,
  } as AppSettings;
  // A save made while the keys were read has written a newer record, which stays.
  if (carriesClearKeys && readItem(SETTINGS_KEY) === text) {
    noteClearCopies({ ...record, models: models.filter(hasStoredKey) } as AppSettings);
    void storeRecord(copyOf(settings), false);
  }
  return settings;
}

async function loadSettingsNow(): Promise<AppSettings> {
  const text = readItem(SETTINGS_KEY);
  if (text !== null && text !== '') {
    let parsed: unknown;
    try {
      parsed = JSON.parse(text);
    } catch {
      return defaultSettings();
    }
    if (parsed === null) return defaultSettings();
    const version = isRecord(parsed) ? parsed.version : undefined;
    if (version === 2) return withStoredKeys(parsed as unknown as AppSettings, text);
    if (version === 1) return migrateSettingsV1Now(text);
  }
  if (LEGACY_SETTINGS_KEYS.some((key) => readItem(key) !== null)) return migrateLegacyKeysNow();
  return defaultSettings();
}

/**
 * The record to use now, every entry with its key. Writes only when it converts an earlier form
 * or moves clear keys out of a stored record.
 */
export function loadSettings(): Promise<AppSettings> {
  return inOrder(loadSettingsNow);
}

/**
 * Writes the record under `tolmi-settings` without any key at once, whatever protected storage
 * does (only a key that web storage already held in clear text, and that protected storage has not
 * taken, stays in it), and has protected storage hold exactly the keys of entries that have one.
 * Resolves once protected storage is done: true when the record was written and every key is safe
 * there, false otherwise (`keyStatus` tells which keys are not). The record is taken as it is at
 * the moment of the call.
 */
export function saveSettings(settings: AppSettings): Promise<boolean> {
  let snapshot: AppSettings;
  try {
    snapshot = copyOf(settings);
  } catch (error) {
    console.error(SETTINGS_NOT_SAVED_MESSAGE, error);
    return Promise.resolve(false);
  }
  return storeRecord(snapshot, false);
}

/** The entries whose key is not safe in protected storage in this run. */
export interface KeyStatus {
  /** Its key could not be read: the entry shows no key, although one may be stored. */
  notRead: ReadonlySet<string>;
  /** Its key could not be stored: it is held for this run (or where an earlier form kept it). */
  notKept: ReadonlySet<string>;
  /** Its key was given up (entry removed, key cleared) but protected storage would not delete it. */
  notRemoved: ReadonlySet<string>;
}

export function keyStatus(): KeyStatus {
  const keys = protectedKeys();
  return { notRead: keys.notRead(), notKept: keys.notKept(), notRemoved: keys.notRemoved() };
}

/** Calls `listener` as soon as `keyStatus` changes, until the returned function is called. */
export function onKeyStatusChange(listener: () => void): () => void {
  return onStatusChange(listener);
}

/** Converts the earliest single-value keys; only `loadSettings` needs it. */
export function migrateLegacyKeys(): Promise<AppSettings> {
  return inOrder(migrateLegacyKeysNow);
}

/** Converts a format-1 text; only `loadSettings` needs it. */
export function migrateSettingsV1(text: string): Promise<AppSettings> {
  return inOrder(() => migrateSettingsV1Now(text));
}

export function getActiveModel(settings: AppSettings): ModelConfig | undefined {
  const id: unknown = settings.activeModelId;
  if (typeof id !== 'string' || id === '') return undefined;
  return modelEntries(settings).find((entry) => entry.id === id);
}

export function getActiveApiKey(settings: AppSettings): string {
  return getActiveModel(settings)?.apiKey ?? '';
}

/** Whether an entry has a key is decided on the trimmed text; the key itself stays untrimmed. */
export function hasApiKey(model: ModelConfig): boolean {
  return typeof model.apiKey === 'string' && model.apiKey.trim() !== '';
}

/** Whether an entry can be made active and used: it has a key, or its type needs none. */
export function canTranscribeWith(model: ModelConfig): boolean {
  return hasApiKey(model) || getProvider(model.providerType)?.apiKeyOptional === true;
}

export interface DiarizationSupport {
  supported: boolean;
  /** The catalogue name of the active entry's type; null without an active entry or catalogue type. */
  providerName: string | null;
}

export function getDiarizationSupport(settings: AppSettings): DiarizationSupport {
  const active = getActiveModel(settings);
  const provider = active ? getProvider(active.providerType) : undefined;
  if (!provider) return { supported: false, providerName: null };
  return { supported: provider.supportsDiarization, providerName: provider.name };
}

/** Appends a new entry; it becomes active when no entry is. */
export function addModel(settings: AppSettings, fields: NewModel): AppSettings {
  const entry = newEntry(fields);
  return {
    ...settings,
    models: [...entriesOf(settings), entry],
    activeModelId: settings.activeModelId ? settings.activeModelId : entry.id,
  };
}

/** Drops the entry; when it was active, the first remaining entry becomes active. */
export function removeModel(settings: AppSettings, id: string): AppSettings {
  const models = entriesOf(settings).filter((entry) => entry?.id !== id);
  const activeModelId =
    settings.activeModelId === id ? (models[0]?.id ?? null) : settings.activeModelId;
  return { ...settings, models, activeModelId };
}

/** Sets the entry's key exactly as given (untrimmed; the empty text clears it). */
export function updateModelApiKey(settings: AppSettings, id: string, apiKey: string): AppSettings {
  return {
    ...settings,
    models: entriesOf(settings).map((entry) => (entry?.id === id ? { ...entry, apiKey } : entry)),
  };
}
