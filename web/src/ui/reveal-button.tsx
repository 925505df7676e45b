import { Eye, EyeOff } from 'lucide-react';
import { IconButton } from './icon-button';

/** Shows or hides a key field's text; the icon tells which. */
export function RevealButton({
  revealed,
  onToggle,
  iconClassName,
}: {
  revealed: boolean;
  onToggle: () => void;
  iconClassName: string;
}) {
  return (
    <IconButton
      label={revealed ? 'Hide API key' : 'Show API key'}
      icon={revealed ? EyeOff : Eye}
      iconClassName={iconClassName}
      className="hover:text-text-primary"
      onClick={onToggle}
    />
  );
}
