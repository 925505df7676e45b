/**
 * The names of the theme's own values, as the utilities spell them (`bg-<colour>`,
 * `rounded-<radius>`, `shadow-<shadow>`, `font-<font>`). theme.css holds the values; these lists
 * teach the class joiner which utilities conflict.
 */
export const THEME_COLORS = [
  'surface-primary',
  'surface-secondary',
  'surface-elevated',
  'surface-sidebar',
  'surface-hover',
  'text-primary',
  'text-secondary',
  'text-muted',
  'text-inverse',
  'accent-primary',
  'accent-hover',
  'accent-muted',
  'accent-subtle',
  'border-default',
  'border-strong',
  'status-warning',
  'status-error',
  'recording-active',
  'recording-pulse',
] as const;

export const PALETTE_COLORS = [
  'red-50',
  'red-200',
  'red-500',
  'red-600',
  'red-700',
  'amber-50',
  'amber-100',
  'amber-700',
  'emerald-50',
  'emerald-100',
  'emerald-600',
  'emerald-700',
  'cyan-100',
  'cyan-700',
  'blue-50',
  'blue-100',
  'blue-200',
  'blue-700',
  'violet-100',
  'violet-700',
  'rose-100',
  'rose-700',
  'black',
  'white',
] as const;

export const THEME_FONTS = ['body', 'mono'] as const;
export const THEME_RADII = ['md', 'lg', 'xl', 'full'] as const;
export const THEME_SHADOWS = ['card', 'md', 'lg'] as const;

/**
 * The small shadow (primary buttons, the selected source toggle and tab, switch knobs): the one
 * shadow of the theme without a custom property, so it is written here once as its utility.
 */
export const SMALL_SHADOW = 'shadow-[0_1px_2px_#0000000a]';
