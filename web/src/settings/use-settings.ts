import { useCallback, useEffect, useRef, useState } from 'react';
import {
  defaultSettings,
  keyStatus,
  loadSettings,
  onKeyStatusChange,
  saveSettings,
  type AppSettings,
  type KeyStatus,
} from './settings-store';

export type SettingsChange = (current: AppSettings) => AppSettings;

export interface SettingsState {
  settings: AppSettings;
  /** False until the stored record and its keys are in. */
  loaded: boolean;
  /** Which entries' keys protected storage could not read, take or delete, as soon as it is known. */
  keys: KeyStatus;
  /** Makes the change's result current and stores it at once. */
  updateSettings: (change: SettingsChange) => void;
  /** Stores the current record again; true once the record and every key are stored. */
  save: () => Promise<boolean>;
  /** The loaded record, at once when it is in, else as soon as it is. */
  whenLoaded: () => Promise<AppSettings>;
}

const NO_KEY_TROUBLE: KeyStatus = { notRead: new Set(), notKept: new Set(), notRemoved: new Set() };

/** This screen's own copy of the settings, loaded once per mount. */
export function useSettings(): SettingsState {
  const [settings, setSettings] = useState(defaultSettings);
  const [loaded, setLoaded] = useState(false);
  const [keys, setKeys] = useState<KeyStatus>(NO_KEY_TROUBLE);
  // The loaded record, null until the load is done.
  const current = useRef<AppSettings | null>(null);
  // Changes asked for before the load was done. Storing them on top of the defaults would replace
  // the user's entries and erase their keys, so they wait and are applied to the loaded record.
  const early = useRef<SettingsChange[]>([]);
  const mounted = useRef(false);
  const [load] = useState(() => {
    let resolve: (settings: AppSettings) => void = () => undefined;
    const promise = new Promise<AppSettings>((settle) => (resolve = settle));
    return { promise, resolve };
  });

  const store = useCallback(async (record: AppSettings) => {
    const saved = await saveSettings(record);
    if (mounted.current) setKeys(keyStatus());
    return saved;
  }, []);

  useEffect(() => onKeyStatusChange(() => setKeys(keyStatus())), []);

  useEffect(() => {
    let active = true;
    mounted.current = true;
    void loadSettings().then((stored) => {
      // A road that waits for the record goes on even when the screen is gone meanwhile.
      if (!active) {
        load.resolve(stored);
        return;
      }
      const changes = early.current;
      early.current = [];
      const next = changes.reduce((record, change) => change(record), stored);
      current.current = next;
      setSettings(next);
      setKeys(keyStatus());
      setLoaded(true);
      load.resolve(next);
      if (changes.length > 0) void store(next);
    });
    return () => {
      active = false;
      mounted.current = false;
    };
  }, [load, store]);

  const updateSettings = useCallback(
    (change: SettingsChange) => {
      if (current.current === null) {
        early.current.push(change);
        setSettings(change);
        return;
      }
      const next = change(current.current);
      current.current = next;
      setSettings(next);
      void store(next);
    },
    [store],
  );

  const save = useCallback(() => {
    // Before the load is done, the loaded record is stored once it is in.
    if (current.current === null) {
      return load.promise.then((record) => store(current.current ?? record));
    }
    return store(current.current);
  }, [load, store]);

  const whenLoaded = useCallback(() => load.promise, [load]);

  return { settings, loaded, keys, updateSettings, save, whenLoaded };
}
