import type { ComponentPropsWithoutRef } from 'react';
import { joinClassNames } from './join-class-names';

export function Card({ className, ...props }: ComponentPropsWithoutRef<'div'>) {
  return <div className={joinClassNames('card p-6', className)} {...props} />;
}

export function CardHeader({ className, ...props }: ComponentPropsWithoutRef<'div'>) {
  return <div className={joinClassNames('flex flex-col gap-1.5 pb-4', className)} {...props} />;
}

export function CardTitle({ className, ...props }: ComponentPropsWithoutRef<'h3'>) {
  return (
    <h3
      className={joinClassNames('text-lg font-semibold text-text-primary', className)}
      {...props}
    />
  );
}

export function CardContent({ className, ...props }: ComponentPropsWithoutRef<'div'>) {
  return <div className={joinClassNames(className) || undefined} {...props} />;
}
