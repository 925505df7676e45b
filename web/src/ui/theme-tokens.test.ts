// @vitest-environment node
import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import {
  PALETTE_COLORS,
  THEME_COLORS,
  THEME_FONTS,
  THEME_RADII,
  THEME_SHADOWS,
} from './theme-tokens';

// The class joiner knows the theme's values only through these lists; a token that theme.css
// gains or loses without them would silently stop conflicting with its group's other utilities.
const sheet = readFileSync(new URL('./theme.css', import.meta.url), 'utf8');
const themeBlock = /@theme\b[^{]*\{([\s\S]*?)\n\}/.exec(sheet)?.[1] ?? '';

function declared(namespace: string): string[] {
  const names = [...themeBlock.matchAll(new RegExp(`^\\s*--${namespace}-([a-z0-9-]+):`, 'gm'))];
  return names.map((match) => match[1]).sort();
}

describe('the token lists of the class joiner', () => {
  it('found the theme block of the sheet', () => {
    expect(themeBlock).toContain('--color-surface-primary');
  });

  it.each<[string, readonly string[]]>([
    ['color', [...THEME_COLORS, ...PALETTE_COLORS]],
    ['font', THEME_FONTS],
    ['radius', THEME_RADII],
    ['shadow', THEME_SHADOWS],
  ])('name every --%s-* value of theme.css, and no other', (namespace, listed) => {
    expect([...listed].sort()).toEqual(declared(namespace));
  });
});
