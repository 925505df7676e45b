import { cva, type VariantProps } from 'class-variance-authority';
import type { ComponentPropsWithRef } from 'react';
import { joinClassNames } from './join-class-names';
import { SMALL_SHADOW } from './theme-tokens';

export const buttonVariants = cva(
  [
    'inline-flex items-center justify-center gap-2 rounded-md font-medium transition-all cursor-pointer',
    // The ring shows for keyboard focus only, never after a pointer click.
    'focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-accent-primary',
    'focus-visible:ring-offset-2 focus-visible:ring-offset-white',
    'disabled:opacity-50 disabled:pointer-events-none',
  ],
  {
    variants: {
      variant: {
        primary: `bg-accent-primary text-text-inverse hover:bg-accent-hover ${SMALL_SHADOW}`,
        secondary:
          'bg-surface-elevated text-text-primary hover:bg-surface-hover border border-border-default',
        ghost: 'text-text-secondary hover:bg-surface-hover hover:text-text-primary',
        danger: 'bg-status-error text-white hover:bg-red-600',
        recording: 'bg-recording-active text-white hover:bg-red-600 recording-pulse',
      },
      size: {
        sm: 'h-8 px-3 text-sm',
        md: 'h-10 px-4 text-sm',
        lg: 'h-12 px-6 text-base',
        icon: 'h-10 w-10',
      },
    },
    defaultVariants: { variant: 'primary', size: 'md' },
  },
);

export type ButtonProps = ComponentPropsWithRef<'button'> & VariantProps<typeof buttonVariants>;

export function Button({ variant, size, className, ...props }: ButtonProps) {
  return (
    <button className={joinClassNames(buttonVariants({ variant, size, className }))} {...props} />
  );
}
Button.displayName = 'Button';
