import { useCallback, useEffect, useState } from 'react';
import type { AudioDevice } from './types';

/** The web-storage keys of the device choice; nothing else of the recorder outlives the page. */
export const SELECTED_MIC_KEY = 'tolmi-selected-mic';
export const SELECTED_SPEAKER_KEY = 'tolmi-selected-speaker';

export interface UseAudioDevices {
  microphones: AudioDevice[];
  speakers: AudioDevice[];
  selectedMic: string | null;
  selectedSpeaker: string | null;
  setSelectedMic: (deviceId: string) => void;
  setSelectedSpeaker: (deviceId: string) => void;
  refresh: () => Promise<void>;
  permissionGranted: boolean;
  loading: boolean;
}

function readChoice(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

function storeChoice(key: string, deviceId: string): void {
  try {
    localStorage.setItem(key, deviceId);
  } catch {
    // Storage refused (private mode, quota): the choice still holds for this visit.
  }
}

/** Entries of one kind that carry an id; a missing label becomes "{fallback} {n}", n counted from 1. */
function devicesOfKind(
  entries: MediaDeviceInfo[],
  kind: AudioDevice['kind'],
  fallback: string,
): AudioDevice[] {
  return entries
    .filter((entry) => entry.kind === kind && entry.deviceId !== '')
    .map((entry, index) => ({
      deviceId: entry.deviceId,
      label: entry.label || `${fallback} ${index + 1}`,
      kind,
      groupId: entry.groupId,
    }));
}

/**
 * The stored choice when it is listed; else the current one while it is listed; else the first
 * entry. A choice whose device has gone is not kept: the select could not show it, and a
 * recording would open a device that is not there. With nothing listed the choice stays.
 */
function restoreChoice(stored: string | null, devices: AudioDevice[], current: string | null) {
  const listed = (id: string | null) => devices.some((device) => device.deviceId === id);
  if (listed(stored)) return stored;
  if (listed(current) || devices.length === 0) return current;
  return devices[0].deviceId;
}

/** Lists the audio inputs and outputs, and restores and stores the user's choice of each. */
export function useAudioDevices(): UseAudioDevices {
  const [microphones, setMicrophones] = useState<AudioDevice[]>([]);
  const [speakers, setSpeakers] = useState<AudioDevice[]>([]);
  const [selectedMic, setMic] = useState<string | null>(null);
  const [selectedSpeaker, setSpeaker] = useState<string | null>(null);
  const [permissionGranted, setPermissionGranted] = useState(false);
  const [loading, setLoading] = useState(true);

  // Depends on the two choices on purpose: every change of a choice renews the subscription and
  // runs the refresh once more, so a first visit refreshes again after the restore rule has chosen.
  const refresh = useCallback(async () => {
    try {
      const probe = await navigator.mediaDevices.getUserMedia({ audio: true });
      for (const track of probe.getTracks()) track.stop();
      const entries = await navigator.mediaDevices.enumerateDevices();
      const inputs = devicesOfKind(entries, 'audioinput', 'Microphone');
      const outputs = devicesOfKind(entries, 'audiooutput', 'Speaker');
      setPermissionGranted(true);
      setMicrophones(inputs);
      setSpeakers(outputs);
      setMic(restoreChoice(readChoice(SELECTED_MIC_KEY), inputs, selectedMic));
      setSpeaker(restoreChoice(readChoice(SELECTED_SPEAKER_KEY), outputs, selectedSpeaker));
    } catch {
      setPermissionGranted(false);
    } finally {
      setLoading(false);
    }
  }, [selectedMic, selectedSpeaker]);

  useEffect(() => {
    const mediaDevices = navigator.mediaDevices;
    const onChange = () => void refresh();
    mediaDevices?.addEventListener('devicechange', onChange);
    onChange();
    return () => mediaDevices?.removeEventListener('devicechange', onChange);
  }, [refresh]);

  const setSelectedMic = useCallback((deviceId: string) => {
    setMic(deviceId);
    storeChoice(SELECTED_MIC_KEY, deviceId);
  }, []);

  const setSelectedSpeaker = useCallback((deviceId: string) => {
    setSpeaker(deviceId);
    storeChoice(SELECTED_SPEAKER_KEY, deviceId);
  }, []);

  return {
    microphones,
    speakers,
    selectedMic,
    selectedSpeaker,
    setSelectedMic,
    setSelectedSpeaker,
    refresh,
    permissionGranted,
    loading,
  };
}
