import { ChevronDown } from 'lucide-react';
import type { AppSettings } from '../../settings';
import { getActiveModel, modelEntries } from '../../settings';

export const NO_MODEL_TEXT = 'No model configured — add one in Settings';

export interface ModelPickerProps {
  settings: AppSettings;
  disabled: boolean;
  onChoose: (id: string) => void;
}

/** A drop-down from two entries on; with one or none, the active entry's name as plain text. */
export function ModelPicker({ settings, disabled, onChoose }: ModelPickerProps) {
  const models = modelEntries(settings);
  const active = getActiveModel(settings);
  if (models.length > 1) {
    return (
      <div className="relative">
        <select
          aria-label="Model"
          value={active?.id ?? ''}
          disabled={disabled}
          onChange={(event) => onChoose(event.target.value)}
          className="h-9 cursor-pointer appearance-none rounded-md border border-border-default bg-surface-secondary pr-8 pl-3 text-sm text-text-primary transition-colors outline-none focus:border-accent-primary disabled:opacity-50"
        >
          {/* Nothing is chosen while no entry is active; the empty option is not offered. */}
          {!active && <option value="" disabled hidden />}
          {models.map((model) => (
            <option key={model.id} value={model.id}>
              {model.name}
            </option>
          ))}
        </select>
        <ChevronDown
          aria-hidden="true"
          className="pointer-events-none absolute top-1/2 right-2 size-4 -translate-y-1/2 text-text-muted"
        />
      </div>
    );
  }
  return <span className="text-sm text-text-secondary">{active?.name ?? NO_MODEL_TEXT}</span>;
}
