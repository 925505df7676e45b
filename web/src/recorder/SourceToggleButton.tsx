import type { ComponentType } from 'react';
import { SMALL_SHADOW } from '../ui/theme-tokens';

export interface SourceToggleButtonProps {
  active: boolean;
  onClick: () => void;
  icon: ComponentType<{ className?: string }>;
  label: string;
  disabled: boolean;
}

/** One button of the source choice; an equal share of the toggle's width. */
export function SourceToggleButton({
  active,
  onClick,
  icon: Icon,
  label,
  disabled,
}: SourceToggleButtonProps) {
  const look = active
    ? `bg-surface-elevated text-accent-primary ${SMALL_SHADOW}`
    : 'text-text-secondary hover:bg-surface-hover hover:text-text-primary';
  return (
    <button
      type="button"
      aria-pressed={active}
      disabled={disabled}
      onClick={onClick}
      className={`flex flex-1 items-center justify-center gap-1.5 rounded-md px-3 py-1.5 text-xs font-medium transition-all duration-150 disabled:cursor-not-allowed disabled:opacity-50 ${look}`}
    >
      <Icon className="size-3.5" />
      {label}
    </button>
  );
}
