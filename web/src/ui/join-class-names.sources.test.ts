// @vitest-environment node
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { __unstable__loadDesignSystem, compile } from '@tailwindcss/node';
import { Scanner } from '@tailwindcss/oxide';
import { extendTailwindMerge } from 'tailwind-merge';
import { beforeAll, describe, expect, it } from 'vitest';
import { joinClassNames } from './join-class-names';
import {
  PALETTE_COLORS,
  THEME_COLORS,
  THEME_FONTS,
  THEME_RADII,
  THEME_SHADOWS,
} from './theme-tokens';

// The class joiner configures only the groups the sources write. These checks take the
// utilities the style sheet is built from, found the way the build finds them (the sheet's own
// source rules, the framework's scanner and design system), so a utility that enters the
// sources outside those groups fails here instead of silently no longer replacing its rivals.

const base = fileURLToPath(new URL('.', import.meta.url));
const sheet = readFileSync(new URL('./theme.css', import.meta.url), 'utf8');

async function sourceUtilities(): Promise<string[]> {
  const compiler = await compile(sheet, { base, onDependency: () => {} });
  const root = compiler.root;
  if (root === null || root === 'none') throw new Error('theme.css names no source root');
  const scanner = new Scanner({ sources: [{ ...root, negated: false }, ...compiler.sources] });
  const design = await __unstable__loadDesignSystem(sheet, { base });
  const candidates = scanner.scan();
  const rules = design.candidatesToCss(candidates);
  return candidates.filter((_, index) => rules[index] !== null).sort();
}

/** The utility without its states (`md:hover:p-4` gives `p-4`); brackets may hold colons. */
function withoutStates(className: string): string {
  let depth = 0;
  let start = 0;
  for (let index = 0; index < className.length; index++) {
    const char = className[index];
    if (char === '[' || char === '(') depth++;
    else if (char === ']' || char === ')') depth--;
    else if (char === ':' && depth === 0) start = index + 1;
  }
  return className.slice(start);
}

// The stock configuration with the theme's names, as the joiner was before it was cut down.
const stockMerge = extendTailwindMerge({
  override: {
    theme: {
      color: [...THEME_COLORS, ...PALETTE_COLORS, 'inherit', 'current', 'transparent'],
      font: [...THEME_FONTS],
      radius: [...THEME_RADII],
      shadow: [...THEME_SHADOWS],
    },
  },
});

let utilities: string[] = [];
beforeAll(async () => {
  utilities = await sourceUtilities();
});

describe('the class groups of joinClassNames against the sources', () => {
  it('sees the utilities of the sources and not those of the tests', () => {
    expect(utilities).toEqual(
      expect.arrayContaining([
        'bg-accent-primary',
        'hover:bg-surface-hover',
        'rounded-[.25rem]',
        'shadow-[0_1px_2px_#0000000a]',
        'ml-(--sidebar-width)',
        '-translate-y-1/2',
        'bg-black/40',
      ]),
    );
    // Written only in the joiner's own tests.
    expect(utilities).not.toContain('md:p-4');
  });

  it('knows the group of every utility the sources write', () => {
    // A utility of a known group replaces an earlier copy of itself; an unknown one stays twice.
    const unknown = utilities.filter((name) => joinClassNames(name, name) !== name);
    expect(unknown).toEqual([]);
  });

  it('merges every pair of those utilities as the stock configuration does', () => {
    const names = [...new Set([...utilities, ...utilities.map(withoutStates)])];
    const differing: string[] = [];
    for (const first of names) {
      for (const second of names) {
        if (first === second) continue;
        const joined = joinClassNames(first, second);
        const stock = stockMerge(`${first} ${second}`);
        if (joined !== stock) differing.push(`${first} + ${second}: ${joined} (stock: ${stock})`);
      }
    }
    expect(differing).toEqual([]);
  });
});
