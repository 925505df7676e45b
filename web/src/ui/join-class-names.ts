import { clsx, type ClassValue } from 'clsx';
import { extendTailwindMerge } from 'tailwind-merge';
import {
  PALETTE_COLORS,
  THEME_COLORS,
  THEME_FONTS,
  THEME_RADII,
  THEME_SHADOWS,
} from './theme-tokens';

// The stock merger guesses at names it does not know: `shadow-card` would pass for a shadow
// colour and never replace `shadow-md`. Naming the theme's own values makes each of them a
// member of its real group; the keywords every colour utility accepts stay colours.
const mergeClassNames = extendTailwindMerge({
  override: {
    theme: {
      color: [...THEME_COLORS, ...PALETTE_COLORS, 'inherit', 'current', 'transparent'],
      font: [...THEME_FONTS],
      radius: [...THEME_RADII],
      shadow: [...THEME_SHADOWS],
    },
  },
});

export type ClassPart = ClassValue;

/**
 * Joins class parts (texts, lists, maps of name to condition), skipping absent, empty and false
 * ones; of utilities that set the same property under the same states only the last stays.
 * Names that are no utility, such as the component classes, always stay, in order.
 */
export function joinClassNames(...parts: ClassPart[]): string {
  return mergeClassNames(clsx(parts));
}
