import type { LucideIcon } from 'lucide-react';
import { joinClassNames } from './join-class-names';

export interface IconButtonProps {
  /** Names the button for assistive technology; the icon alone shows no text. */
  label: string;
  icon: LucideIcon;
  iconClassName: string;
  className?: string;
  onClick: () => void;
}

/** A plain button that shows one icon. */
export function IconButton({
  label,
  icon: Icon,
  iconClassName,
  className,
  onClick,
}: IconButtonProps) {
  return (
    <button
      type="button"
      aria-label={label}
      onClick={onClick}
      className={joinClassNames('cursor-pointer text-text-muted', className)}
    >
      <Icon className={iconClassName} aria-hidden="true" />
    </button>
  );
}
