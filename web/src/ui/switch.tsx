import { joinClassNames } from './join-class-names';
import { SMALL_SHADOW } from './theme-tokens';

export interface SwitchProps {
  checked: boolean;
  onToggle: () => void;
  disabled?: boolean;
  /** The id of the visible text that names the switch. */
  labelledBy: string;
}

/** An on/off switch; while disabled a press changes nothing. */
export function Switch({ checked, onToggle, disabled = false, labelledBy }: SwitchProps) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={checked}
      aria-labelledby={labelledBy}
      disabled={disabled}
      onClick={onToggle}
      className={joinClassNames(
        'relative h-6 w-11 shrink-0 rounded-full transition-colors',
        checked ? 'bg-accent-primary' : 'bg-border-strong',
        disabled ? 'cursor-not-allowed' : 'cursor-pointer',
      )}
    >
      <span
        aria-hidden="true"
        className={joinClassNames(
          'absolute top-0.5 left-0.5 h-5 w-5 rounded-full bg-white transition-transform',
          SMALL_SHADOW,
          checked && 'translate-x-5',
        )}
      />
    </button>
  );
}
