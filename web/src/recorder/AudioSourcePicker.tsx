import { ChevronDown, CircleAlert, Mic, Monitor, RefreshCw, Volume2 } from 'lucide-react';
import { useId, type ReactNode } from 'react';
import { SourceToggleButton } from './SourceToggleButton';
import type { AudioDevice, RecordingSource } from './types';

export interface AudioSourcePickerProps {
  microphones: AudioDevice[];
  speakers: AudioDevice[];
  selectedMic: string | null;
  selectedSpeaker: string | null;
  recordingSource: RecordingSource;
  onMicChange: (deviceId: string) => void;
  onSpeakerChange: (deviceId: string) => void;
  onSourceChange: (source: RecordingSource) => void;
  onRefresh: () => void;
  permissionGranted: boolean;
  loading: boolean;
  disabled: boolean;
}

export const SOURCE_CHOICES = [
  { source: 'microphone', label: 'Mic Only', icon: Mic },
  { source: 'system-audio', label: 'System Audio', icon: Monitor },
  { source: 'both', label: 'Mic + System', icon: Volume2 },
] as const;

export const SYSTEM_AUDIO_NOTE =
  'System audio capture will prompt you to select a screen or window. Check "Share system audio" to capture the audio output. To capture a specific speaker, route it through a virtual audio device (e.g. VB-Cable, VoiceMeeter).';

interface DeviceBlockProps {
  label: string;
  icon: typeof Mic;
  devices: AudioDevice[];
  selected: string | null;
  onChange: (deviceId: string) => void;
  disabled: boolean;
  action?: ReactNode;
}

function DeviceBlock({
  label,
  icon: Icon,
  devices,
  selected,
  onChange,
  disabled,
  action,
}: DeviceBlockProps) {
  const id = useId();
  return (
    <div>
      <div className="flex items-center justify-between">
        <label
          htmlFor={id}
          className="flex items-center gap-1 text-[10px] font-medium tracking-wider text-text-muted uppercase"
        >
          <Icon className="size-3" />
          {label}
        </label>
        {action}
      </div>
      <div className="relative mt-1.5">
        <select
          id={id}
          value={selected ?? ''}
          disabled={disabled}
          onChange={(event) => onChange(event.target.value)}
          className="h-9 w-full appearance-none rounded-md border border-border-default bg-surface-elevated pr-8 pl-3 text-xs text-text-primary focus:border-accent-primary disabled:opacity-50"
        >
          {devices.map((device) => (
            <option key={device.deviceId} value={device.deviceId}>
              {device.label}
            </option>
          ))}
        </select>
        <ChevronDown className="pointer-events-none absolute top-1/2 right-2 size-3.5 -translate-y-1/2 text-text-muted" />
      </div>
    </div>
  );
}

/** The choice of what to record: the source, the input and the output device. Keeps no state. */
export function AudioSourcePicker({
  microphones,
  speakers,
  selectedMic,
  selectedSpeaker,
  recordingSource,
  onMicChange,
  onSpeakerChange,
  onSourceChange,
  onRefresh,
  permissionGranted,
  loading,
  disabled,
}: AudioSourcePickerProps) {
  if (loading) {
    return <p className="py-2 text-sm text-text-muted">Detecting audio devices...</p>;
  }
  if (!permissionGranted) {
    return (
      <div className="flex items-center gap-2 py-2 text-sm text-status-warning">
        <CircleAlert className="size-4 shrink-0" />
        <span>Microphone permission required. Click record to grant access.</span>
      </div>
    );
  }
  const usesMicrophone = recordingSource === 'microphone' || recordingSource === 'both';
  const usesSystemAudio = recordingSource === 'system-audio' || recordingSource === 'both';
  return (
    <div className="flex flex-col gap-4">
      <div className="flex gap-1 rounded-lg border border-border-default bg-surface-secondary p-1">
        {SOURCE_CHOICES.map(({ source, label, icon }) => (
          <SourceToggleButton
            key={source}
            active={recordingSource === source}
            onClick={() => onSourceChange(source)}
            icon={icon}
            label={label}
            disabled={disabled}
          />
        ))}
      </div>
      <div className="grid grid-cols-1 gap-3 sm:grid-cols-2">
        {usesMicrophone && (
          <DeviceBlock
            label="Input Device"
            icon={Mic}
            devices={microphones}
            selected={selectedMic}
            onChange={onMicChange}
            disabled={disabled}
            action={
              <button
                type="button"
                title="Refresh devices"
                onClick={onRefresh}
                className="text-text-muted transition-colors hover:text-text-primary"
              >
                <RefreshCw className="size-3" />
              </button>
            }
          />
        )}
        <DeviceBlock
          label="Output Device"
          icon={Volume2}
          devices={speakers}
          selected={selectedSpeaker}
          onChange={onSpeakerChange}
          disabled={disabled}
        />
      </div>
      {usesSystemAudio && (
        <p className="text-[10px] leading-relaxed text-text-muted">{SYSTEM_AUDIO_NOTE}</p>
      )}
    </div>
  );
}
