import { clsx, type ClassValue } from 'clsx';
import { createTailwindMerge, validators } from 'tailwind-merge';
import {
  PALETTE_COLORS,
  THEME_COLORS,
  THEME_FONTS,
  THEME_RADII,
  THEME_SHADOWS,
} from './theme-tokens';

const {
  isArbitraryFamilyName,
  isArbitraryLength,
  isArbitraryShadow,
  isArbitraryValue,
  isArbitraryVariable,
  isArbitraryVariableFamilyName,
  isArbitraryVariableLength,
  isArbitraryVariableShadow,
  isArbitraryVariableWeight,
  isArbitraryWeight,
  isFraction,
  isInteger,
  isNumber,
  isTshirtSize,
} = validators;

// The merger's stock configuration knows every utility of the framework and is most of the
// merger's weight in the main module. This one keeps only the groups the sources write, each
// defined as the stock one defines it (same values, same order among groups sharing a prefix,
// same conflicts), so for these utilities it merges exactly as the stock merger would; the
// class-group tests fail once the sources use a utility outside these groups.
//
// Naming the theme's own values makes each of them a member of its real group: the stock merger
// takes any unknown name for a colour, so `shadow-card` would never replace `shadow-md`. The
// keywords every colour utility accepts stay colours.
const color = [...THEME_COLORS, ...PALETTE_COLORS, 'inherit', 'current', 'transparent'];
const arbitrary = [isArbitraryVariable, isArbitraryValue];
const spacing = ['px', isNumber];
const unambiguousSpacing = [...arbitrary, ...spacing];
const inset = [isFraction, 'full', 'auto', ...unambiguousSpacing];
const sizing = [
  isFraction,
  'auto',
  'full',
  'dvw',
  'dvh',
  'lvw',
  'lvh',
  'svw',
  'svh',
  'min',
  'max',
  'fit',
  ...unambiguousSpacing,
];
const margin = ['auto', ...unambiguousSpacing];
const colors = [...color, ...arbitrary];
const lineWidth = ['', isNumber, isArbitraryVariableLength, isArbitraryLength];
const overflow = ['auto', 'hidden', 'clip', 'visible', 'scroll'];
const selfAlignment = [
  'start',
  'end',
  'center',
  'stretch',
  'center-safe',
  'end-safe',
  { baseline: ['', 'last'] },
];
const translate = [isFraction, 'full', ...unambiguousSpacing];

const mergeClassNames = createTailwindMerge(() => ({
  cacheSize: 500,
  theme: {},
  classGroups: {
    display: [
      'block',
      'inline-block',
      'inline',
      'flex',
      'inline-flex',
      'table',
      'inline-table',
      'table-caption',
      'table-cell',
      'table-column',
      'table-column-group',
      'table-footer-group',
      'table-header-group',
      'table-row-group',
      'table-row',
      'flow-root',
      'grid',
      'inline-grid',
      'contents',
      'list-item',
      'hidden',
    ],
    contain: [{ contain: ['none', 'content', 'strict', ...arbitrary] }],
    overflow: [{ overflow }],
    'overflow-y': [{ 'overflow-y': overflow }],
    position: ['static', 'fixed', 'absolute', 'relative', 'sticky'],
    inset: [{ inset }],
    'inset-y': [{ 'inset-y': inset }],
    top: [{ top: inset }],
    right: [{ right: inset }],
    left: [{ left: inset }],
    visibility: ['visible', 'invisible', 'collapse'],
    z: [{ z: [isInteger, 'auto', ...arbitrary] }],
    'flex-direction': [{ flex: ['row', 'row-reverse', 'col', 'col-reverse'] }],
    'flex-wrap': [{ flex: ['nowrap', 'wrap', 'wrap-reverse'] }],
    flex: [{ flex: [isNumber, isFraction, 'auto', 'initial', 'none', ...arbitrary] }],
    shrink: [{ shrink: ['', isNumber, ...arbitrary] }],
    'grid-cols': [{ 'grid-cols': [isInteger, 'none', 'subgrid', ...arbitrary] }],
    'col-start-end': [
      { col: ['auto', { span: ['full', isInteger, ...arbitrary] }, isInteger, ...arbitrary] },
    ],
    gap: [{ gap: unambiguousSpacing }],
    'gap-x': [{ 'gap-x': unambiguousSpacing }],
    'gap-y': [{ 'gap-y': unambiguousSpacing }],
    'justify-content': [
      {
        justify: [
          'start',
          'end',
          'center',
          'between',
          'around',
          'evenly',
          'stretch',
          'baseline',
          'center-safe',
          'end-safe',
          'normal',
        ],
      },
    ],
    'align-items': [{ items: selfAlignment }],
    'align-self': [{ self: ['auto', ...selfAlignment] }],
    p: [{ p: unambiguousSpacing }],
    px: [{ px: unambiguousSpacing }],
    py: [{ py: unambiguousSpacing }],
    pt: [{ pt: unambiguousSpacing }],
    pr: [{ pr: unambiguousSpacing }],
    pb: [{ pb: unambiguousSpacing }],
    pl: [{ pl: unambiguousSpacing }],
    m: [{ m: margin }],
    mx: [{ mx: margin }],
    mt: [{ mt: margin }],
    mb: [{ mb: margin }],
    ml: [{ ml: margin }],
    'space-y': [{ 'space-y': unambiguousSpacing }],
    size: [{ size: sizing }],
    w: [{ w: [isTshirtSize, 'screen', ...sizing] }],
    'min-w': [{ 'min-w': [isTshirtSize, 'screen', 'none', ...sizing] }],
    'max-w': [
      {
        'max-w': [isTshirtSize, 'screen', 'none', 'prose', { screen: [isTshirtSize] }, ...sizing],
      },
    ],
    h: [{ h: ['screen', 'lh', ...sizing] }],
    'min-h': [{ 'min-h': ['screen', 'lh', 'none', ...sizing] }],
    'font-size': [{ text: ['base', isTshirtSize, isArbitraryVariableLength, isArbitraryLength] }],
    'font-weight': [
      {
        font: [
          'thin',
          'extralight',
          'light',
          'normal',
          'medium',
          'semibold',
          'bold',
          'extrabold',
          'black',
          isArbitraryVariableWeight,
          isArbitraryWeight,
        ],
      },
    ],
    'font-family': [
      { font: [isArbitraryVariableFamilyName, isArbitraryFamilyName, ...THEME_FONTS] },
    ],
    'fvn-spacing': ['proportional-nums', 'tabular-nums'],
    tracking: [
      { tracking: ['tighter', 'tight', 'normal', 'wide', 'wider', 'widest', ...arbitrary] },
    ],
    leading: [
      {
        leading: ['none', 'tight', 'snug', 'normal', 'relaxed', 'loose', ...unambiguousSpacing],
      },
    ],
    'text-alignment': [{ text: ['left', 'center', 'right', 'justify', 'start', 'end'] }],
    'placeholder-color': [{ placeholder: colors }],
    'text-color': [{ text: colors }],
    'text-decoration': ['underline', 'overline', 'line-through', 'no-underline'],
    'text-transform': ['uppercase', 'lowercase', 'capitalize', 'normal-case'],
    truncate: ['truncate'],
    whitespace: [
      { whitespace: ['normal', 'nowrap', 'pre', 'pre-line', 'pre-wrap', 'break-spaces'] },
    ],
    wrap: [{ wrap: ['break-word', 'anywhere', 'normal'] }],
    'bg-color': [{ bg: colors }],
    rounded: [{ rounded: ['', 'none', ...THEME_RADII, ...arbitrary] }],
    'border-w': [{ border: lineWidth }],
    'border-w-t': [{ 'border-t': lineWidth }],
    'border-w-r': [{ 'border-r': lineWidth }],
    'border-w-b': [{ 'border-b': lineWidth }],
    'border-color': [{ border: colors }],
    'border-color-t': [{ 'border-t': colors }],
    'outline-style': [{ outline: ['solid', 'dashed', 'dotted', 'double', 'none', 'hidden'] }],
    shadow: [
      {
        shadow: [
          '',
          'inner',
          'none',
          ...THEME_SHADOWS,
          isArbitraryVariableShadow,
          isArbitraryShadow,
        ],
      },
    ],
    'ring-w': [{ ring: lineWidth }],
    'ring-color': [{ ring: colors }],
    'ring-offset-w': [{ 'ring-offset': [isNumber, isArbitraryLength] }],
    'ring-offset-color': [{ 'ring-offset': colors }],
    opacity: [{ opacity: [isNumber, ...arbitrary] }],
    transition: [
      {
        transition: ['', 'all', 'colors', 'opacity', 'shadow', 'transform', 'none', ...arbitrary],
      },
    ],
    duration: [{ duration: [isNumber, 'initial', ...arbitrary] }],
    animate: [{ animate: ['none', 'spin', 'ping', 'pulse', 'bounce', ...arbitrary] }],
    'translate-x': [{ 'translate-x': translate }],
    'translate-y': [{ 'translate-y': translate }],
    appearance: [{ appearance: ['none', 'auto'] }],
    cursor: [
      {
        cursor: [
          'auto',
          'default',
          'pointer',
          'wait',
          'text',
          'move',
          'help',
          'not-allowed',
          'none',
          'context-menu',
          'progress',
          'cell',
          'crosshair',
          'vertical-text',
          'alias',
          'copy',
          'no-drop',
          'grab',
          'grabbing',
          'all-scroll',
          'col-resize',
          'row-resize',
          'n-resize',
          'e-resize',
          's-resize',
          'w-resize',
          'ne-resize',
          'nw-resize',
          'se-resize',
          'sw-resize',
          'ew-resize',
          'ns-resize',
          'nesw-resize',
          'nwse-resize',
          'zoom-in',
          'zoom-out',
          ...arbitrary,
        ],
      },
    ],
    'pointer-events': [{ 'pointer-events': ['auto', 'none'] }],
    'will-change': [{ 'will-change': ['auto', 'scroll', 'contents', 'transform', ...arbitrary] }],
  },
  conflictingClassGroups: {
    overflow: ['overflow-y'],
    inset: ['inset-y', 'top', 'right', 'left'],
    'inset-y': ['top'],
    flex: ['shrink'],
    truncate: ['overflow', 'overflow-y', 'whitespace'],
    gap: ['gap-x', 'gap-y'],
    p: ['px', 'py', 'pt', 'pr', 'pb', 'pl'],
    px: ['pr', 'pl'],
    py: ['pt', 'pb'],
    m: ['mx', 'mt', 'mb', 'ml'],
    mx: ['ml'],
    size: ['w', 'h'],
    'font-size': ['leading'],
    'border-w': ['border-w-t', 'border-w-r', 'border-w-b'],
    'border-color': ['border-color-t'],
  },
  conflictingClassGroupModifiers: { 'font-size': ['leading'] },
  orderSensitiveModifiers: [
    '*',
    '**',
    'after',
    'backdrop',
    'before',
    'details-content',
    'file',
    'first-letter',
    'first-line',
    'marker',
    'placeholder',
    'selection',
  ],
}));

export type ClassPart = ClassValue;

/**
 * Joins class parts (texts, lists, maps of name to condition), skipping absent, empty and false
 * ones; of utilities that set the same property under the same states only the last stays.
 * Names that are no utility, such as the component classes, always stay, in order.
 */
export function joinClassNames(...parts: ClassPart[]): string {
  return mergeClassNames(clsx(parts));
}
