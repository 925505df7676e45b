import { describe, expect, it } from 'vitest';
import { badgeVariants } from './badge';
import { buttonVariants } from './button';
import { joinClassNames, type ClassPart } from './join-class-names';

const split = (classes: string) => classes.split(' ');

describe('joinClassNames', () => {
  it.each<[string, ClassPart[], string]>([
    // A later utility replaces an earlier one for the same property.
    ['padding', ['card p-6', 'p-4'], 'card p-4'],
    ['text size', ['text-lg font-semibold', 'text-base'], 'font-semibold text-base'],
    ['theme colour', ['bg-surface-secondary', 'bg-accent-muted'], 'bg-accent-muted'],
    ['theme radius', ['rounded-md', 'rounded-xl'], 'rounded-xl'],
    [
      'radius token against an arbitrary one',
      ['rounded-lg', 'rounded-[.25rem]'],
      'rounded-[.25rem]',
    ],
    ['theme shadow token', ['shadow-md', 'shadow-card'], 'shadow-card'],
    [
      'arbitrary shadow over a token',
      ['shadow-card', 'shadow-[0_1px_2px_#0000000a]'],
      'shadow-[0_1px_2px_#0000000a]',
    ],
    ['theme font', ['font-body', 'font-mono'], 'font-mono'],
    // Same prefix, different property: both stay.
    ['text colour beside text size', ['text-text-muted', 'text-sm'], 'text-text-muted text-sm'],
    ['font family beside weight', ['font-mono', 'font-medium'], 'font-mono font-medium'],
    ['shadow beside ring', ['shadow-card', 'ring-2'], 'shadow-card ring-2'],
    [
      'text colour token beside a palette one',
      ['text-red-700', 'text-emerald-700'],
      'text-emerald-700',
    ],
    ['white is a colour', ['text-text-inverse', 'text-white'], 'text-white'],
    // State prefixes: conflicts only under the same chain of states.
    ['hover', ['hover:bg-surface-hover', 'hover:bg-accent-muted'], 'hover:bg-accent-muted'],
    ['hover beside plain', ['bg-red-50', 'hover:bg-red-600'], 'bg-red-50 hover:bg-red-600'],
    ['keyboard focus', ['focus-visible:ring-2', 'focus-visible:ring-4'], 'focus-visible:ring-4'],
    ['disabled', ['disabled:opacity-50', 'disabled:opacity-100'], 'disabled:opacity-100'],
    [
      'placeholder',
      ['placeholder:text-text-muted', 'placeholder:text-text-secondary'],
      'placeholder:text-text-secondary',
    ],
    [
      'hovered group',
      ['group-hover:text-text-primary', 'group-hover:text-accent-primary'],
      'group-hover:text-accent-primary',
    ],
    ['breakpoint', ['md:p-4', 'p-2', 'md:p-6'], 'p-2 md:p-6'],
    [
      'different chains',
      ['hover:text-text-primary', 'focus-visible:text-text-muted'],
      'hover:text-text-primary focus-visible:text-text-muted',
    ],
    // A later shorthand drops an earlier side; a later side keeps the shorthand.
    ['padding shorthand after axis', ['px-6', 'p-0'], 'p-0'],
    ['axis after padding shorthand', ['p-4', 'px-2'], 'p-4 px-2'],
    ['margin shorthand after side', ['mt-2', 'ml-1', 'm-0'], 'm-0'],
    ['side after margin shorthand', ['m-0', 'mt-2'], 'm-0 mt-2'],
    ['size after width and height', ['h-10 w-10', 'size-16'], 'size-16'],
    // Names that are no utility stay, in order.
    [
      'component classes',
      ['sidebar-item active', 'recording-pulse', 'card waveform-bar'],
      'sidebar-item active recording-pulse card waveform-bar',
    ],
    [
      'unknown names',
      ['bg-gray-100 shadow-sm', 'bg-accent-muted'],
      'bg-gray-100 shadow-sm bg-accent-muted',
    ],
  ])('%s', (_name, parts, expected) => {
    expect(joinClassNames(...parts)).toBe(expected);
  });

  it('skips absent, empty and false parts and reads lists and maps', () => {
    expect(
      joinClassNames(
        'sidebar-item',
        { active: true, hidden: false },
        ['p-2', null, undefined, ['', false, 'p-3']],
        undefined,
        '',
        false,
        0,
      ),
    ).toBe('sidebar-item active p-3');
    expect(joinClassNames()).toBe('');
  });
});

describe("the kit's override examples", () => {
  it.each<[string, string, string[], string[]]>([
    [
      'a large button made a 4rem circle',
      joinClassNames(buttonVariants({ size: 'lg', className: 'rounded-full w-16 h-16 p-0' })),
      ['rounded-full', 'w-16', 'h-16', 'p-0'],
      ['rounded-md', 'h-12', 'px-6'],
    ],
    [
      'a ghost button with small accent text',
      joinClassNames(
        buttonVariants({ variant: 'ghost', className: 'text-xs text-accent-primary' }),
      ),
      ['text-xs', 'text-accent-primary', 'hover:text-text-primary', 'h-10', 'px-4'],
      ['text-sm', 'text-text-secondary'],
    ],
    [
      'a badge recoloured by the caller',
      joinClassNames(badgeVariants({ variant: 'success' }), 'bg-surface-hover'),
      ['bg-surface-hover', 'text-emerald-700', 'rounded-full'],
      ['bg-emerald-50'],
    ],
  ])('%s', (_name, classes, kept, dropped) => {
    expect(split(classes)).toEqual(expect.arrayContaining(kept));
    for (const name of dropped) expect(split(classes)).not.toContain(name);
  });

  it('puts the defaults first: a primary button of size md', () => {
    const classes = split(joinClassNames(buttonVariants({})));
    expect(classes).toEqual(
      expect.arrayContaining(['bg-accent-primary', 'text-text-inverse', 'h-10', 'px-4', 'text-sm']),
    );
    expect(split(badgeVariants({}))).toEqual(
      expect.arrayContaining(['bg-accent-muted', 'text-accent-primary']),
    );
  });
});
