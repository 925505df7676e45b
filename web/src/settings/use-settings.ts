import { useCallback, useEffect, useRef, useState } from 'react';
import { defaultSettings, loadSettings, saveSettings, type AppSettings } from './settings-store';

export type SettingsChange = (current: AppSettings) => AppSettings;

export interface SettingsState {
  settings: AppSettings;
  /** False until the stored record and its keys are in. */
  loaded: boolean;
  /** Makes the change's result current and stores it at once. */
  updateSettings: (change: SettingsChange) => void;
  /** Stores the current record again. */
  save: () => void;
}

/** This screen's own copy of the settings, loaded once per mount. */
export function useSettings(): SettingsState {
  const [settings, setSettings] = useState(defaultSettings);
  const [loaded, setLoaded] = useState(false);
  // The loaded record, null until the load is done.
  const current = useRef<AppSettings | null>(null);
  // Changes asked for before the load was done. Storing them on top of the defaults would replace
  // the user's entries and erase their keys, so they wait and are applied to the loaded record.
  const early = useRef<SettingsChange[]>([]);

  useEffect(() => {
    let mounted = true;
    void loadSettings().then((stored) => {
      if (!mounted) return;
      const changes = early.current;
      early.current = [];
      const next = changes.reduce((record, change) => change(record), stored);
      current.current = next;
      setSettings(next);
      setLoaded(true);
      if (changes.length > 0) void saveSettings(next);
    });
    return () => {
      mounted = false;
    };
  }, []);

  const updateSettings = useCallback((change: SettingsChange) => {
    if (current.current === null) {
      early.current.push(change);
      setSettings(change);
      return;
    }
    const next = change(current.current);
    current.current = next;
    setSettings(next);
    void saveSettings(next);
  }, []);

  const save = useCallback(() => {
    if (current.current === null) {
      early.current.push((record) => record);
      return;
    }
    void saveSettings(current.current);
  }, []);

  return { settings, loaded, updateSettings, save };
}
