import type { ReactNode } from 'react';
import { joinClassNames } from '../../ui/join-class-names';

/** The column, header and state box the three library screens share. */
export function ScreenFrame({ children }: { children: ReactNode }) {
  return <div className="mx-auto flex max-w-4xl flex-col gap-6">{children}</div>;
}

export function ScreenHeader({
  title,
  line,
  action,
}: {
  title: string;
  line: string;
  action?: ReactNode;
}) {
  return (
    <div className="flex items-center justify-between">
      <div>
        <h1 className="text-2xl font-bold text-text-primary">{title}</h1>
        <p className="mt-1 text-sm text-text-secondary">{line}</p>
      </div>
      {action}
    </div>
  );
}

/** A loading or empty state: a card with its message centred. */
export function StateCard({ children, className }: { children: ReactNode; className?: string }) {
  return (
    <div className={joinClassNames('card p-12 text-center text-sm text-text-muted', className)}>
      {children}
    </div>
  );
}

/** The 3rem tile with an icon that heads an empty state. */
export function EmptyTile({ children, className }: { children: ReactNode; className: string }) {
  return (
    <div
      className={joinClassNames(
        'mx-auto flex size-12 items-center justify-center rounded-xl',
        className,
      )}
    >
      {children}
    </div>
  );
}
