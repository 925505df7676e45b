import type { Page } from '@playwright/test';
import { readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import ts from 'typescript';
import { Badge } from '../../src/ui/badge';
import { Button } from '../../src/ui/button';
import { Card, CardContent, CardHeader, CardTitle } from '../../src/ui/card';
import { expect, test } from './fixtures';
import { mountMarkup } from './mount-markup';

// The kit's components rendered to markup and placed into the built page, so each class string
// meets the real generated style sheet in a real browser. The sheet holds only classes that the
// front end's sources use, so callers' classes below are ones the shell itself uses.

type Styles = Record<string, string>;
async function styles(
  page: Page,
  selector: string,
  names: string[],
  pseudoElement?: string,
): Promise<Styles> {
  return page
    .locator(selector)
    .evaluate(
      (el, [props, pseudo]) =>
        Object.fromEntries(props.map((p) => [p, getComputedStyle(el, pseudo).getPropertyValue(p)])),
      [names, pseudoElement ?? null] as const,
    );
}

const SMALL_SHADOW = 'rgba(0, 0, 0, 0.04) 0px 1px 2px 0px';

/** A computed box-shadow without the empty layers the utilities compose it from. */
const shadowOf = async (page: Page, selector: string) =>
  (await styles(page, selector, ['box-shadow']))['box-shadow']
    .split(/,(?![^(]*\))/)
    .map((layer) => layer.trim())
    .filter((layer) => !layer.startsWith('rgba(0, 0, 0, 0) 0px 0px 0px 0px'))
    .join(', ');
const ACCENT = 'rgb(124, 58, 237)';

const SOURCES = new URL('../../src/', import.meta.url).pathname;

/**
 * The front end's sources as the generator scans them (test files are excluded there too), with
 * every comment taken out: a script is printed again without its comments, a sheet loses its
 * comment blocks.
 */
function sourcesWithoutComments(): string {
  const printer = ts.createPrinter({ removeComments: true });
  const files = readdirSync(SOURCES, { recursive: true, encoding: 'utf8' }).filter(
    (file) => /\.(tsx?|css)$/.test(file) && !/\.test\.tsx?$/.test(file),
  );
  return files
    .map((file) => {
      const text = readFileSync(join(SOURCES, file), 'utf8');
      if (file.endsWith('.css')) return text.replace(/\/\*[\s\S]*?\*\//g, '');
      const kind = file.endsWith('.tsx') ? ts.ScriptKind.TSX : ts.ScriptKind.TS;
      const source = ts.createSourceFile(file, text, ts.ScriptTarget.Latest, false, kind);
      return printer.printFile(source);
    })
    .join('\n');
}

/** A class name as a selector escapes it (hover\:bg-x, \[mm\:ss\]), read back. */
const unescapeClass = (name: string) =>
  name
    .replace(/\\([0-9a-fA-F]{1,6}) ?/g, (_, hex: string) => String.fromCodePoint(parseInt(hex, 16)))
    .replace(/\\(.)/g, '$1');

test.describe('the theme', () => {
  test('holds no rule for a class that only a comment names', async ({ page }) => {
    await page.goto('/');
    const selectors = await page.evaluate(() => {
      const found: string[] = [];
      const walk = (rules: CSSRuleList) => {
        for (const rule of rules) {
          if (rule instanceof CSSStyleRule) found.push(rule.selectorText);
          if ('cssRules' in rule) walk(rule.cssRules as CSSRuleList);
        }
      };
      for (const sheet of document.styleSheets) walk(sheet.cssRules);
      return found;
    });
    const classes = new Set(
      selectors.flatMap((selector) =>
        [...selector.matchAll(/\.((?:\\[0-9a-fA-F]{1,6} ?|\\.|[\w-])+)/g)].map((m) =>
          unescapeClass(m[1]),
        ),
      ),
    );
    expect(classes.size).toBeGreaterThan(100);
    const code = sourcesWithoutComments();
    expect([...classes].filter((name) => !code.includes(name))).toEqual([]);
  });

  test('sets the 29 tokens on the root', async ({ page }) => {
    await page.goto('/');
    const tokens: Record<string, string> = {
      '--color-surface-primary': '#fff',
      '--color-surface-secondary': '#f8f7fc',
      '--color-surface-elevated': '#fff',
      '--color-surface-sidebar': '#faf9fe',
      '--color-surface-hover': '#f3f0fa',
      '--color-text-primary': '#1a1625',
      '--color-text-secondary': '#6b6584',
      '--color-text-muted': '#9d97b5',
      '--color-text-inverse': '#fff',
      '--color-accent-primary': '#7c3aed',
      '--color-accent-hover': '#6d28d9',
      '--color-accent-muted': '#ede9fe',
      '--color-accent-subtle': '#f5f3ff',
      '--color-border-default': '#e8e5f0',
      '--color-border-strong': '#d4d0e0',
      '--color-status-warning': '#f59e0b',
      '--color-status-error': '#ef4444',
      '--color-recording-active': '#ef4444',
      '--color-recording-pulse': '#ef44444d',
      '--font-body': '"Inter", system-ui, -apple-system, sans-serif',
      '--font-mono': '"JetBrains Mono", "Fira Code", ui-monospace, monospace',
      '--shadow-card': '0 1px 3px #0000000a, 0 1px 2px #0000000f',
      '--shadow-md': '0 4px 12px #0000000f',
      '--shadow-lg': '0 8px 24px #00000014',
      '--radius-md': '.5rem',
      '--radius-lg': '.75rem',
      '--radius-xl': '1rem',
      '--radius-full': '9999px',
      '--sidebar-width': '260px',
    };
    const actual = await page.evaluate(
      (names) =>
        Object.fromEntries(
          names.map((n) => [n, getComputedStyle(document.documentElement).getPropertyValue(n)]),
        ),
      Object.keys(tokens),
    );
    expect(actual).toEqual(tokens);
  });

  test('orders its layers theme, base, components, utilities and has the animations', async ({
    page,
  }) => {
    await page.goto('/');
    const sheet = await page.evaluate(() => {
      const layers: string[] = [];
      const keyframes: string[] = [];
      const walk = (rules: CSSRuleList) => {
        for (const rule of rules) {
          if (rule instanceof CSSLayerStatementRule) layers.push(...rule.nameList);
          if (rule instanceof CSSLayerBlockRule) layers.push(rule.name);
          if (rule instanceof CSSKeyframesRule) keyframes.push(rule.name);
          if (rule instanceof CSSGroupingRule) walk(rule.cssRules);
        }
      };
      for (const s of document.styleSheets) walk(s.cssRules);
      return {
        layers: [...new Set(layers)],
        keyframes: keyframes.sort(),
        sheets: document.styleSheets.length,
      };
    });
    expect(sheet.sheets).toBe(1);
    expect(sheet.layers.filter((l) => l !== 'properties')).toEqual([
      'theme',
      'base',
      'components',
      'utilities',
    ]);
    expect(sheet.keyframes).toEqual(['pulse-ring', 'spin', 'waveform']);
  });

  test('moves the five level bars out of step and pulses the record button', async ({ page }) => {
    await mountMarkup(
      page,
      <>
        <div id="bars">
          {[1, 2, 3, 4, 5].map((n) => (
            <span key={n} className="waveform-bar" />
          ))}
        </div>
        <Button variant="recording" id="record">
          Record
        </Button>
      </>,
    );
    const bars = await page.locator('#bars .waveform-bar').evaluateAll((els) =>
      els.map((el) => {
        const s = getComputedStyle(el);
        return `${s.animationName} ${s.animationDuration} ${s.animationDelay} ${s.animationIterationCount}`;
      }),
    );
    expect(bars).toEqual([
      'waveform 1.2s 0s infinite',
      'waveform 1.2s -1s infinite',
      'waveform 1.2s -0.8s infinite',
      'waveform 1.2s -0.6s infinite',
      'waveform 1.2s -0.4s infinite',
    ]);
    expect(await styles(page, '#record', ['background-color', 'color', 'position'])).toEqual({
      'background-color': 'rgb(239, 68, 68)',
      color: 'rgb(255, 255, 255)',
      position: 'relative',
    });
    // The ring is a disc in the pulse colour behind the button, the size of the button.
    expect(
      await styles(
        page,
        '#record',
        [
          'animation-name',
          'animation-duration',
          'animation-timing-function',
          'animation-iteration-count',
          'background-color',
          'z-index',
          'inset',
        ],
        '::before',
      ),
    ).toEqual({
      'animation-name': 'pulse-ring',
      'animation-duration': '1.5s',
      'animation-timing-function': 'ease-in-out',
      'animation-iteration-count': 'infinite',
      'background-color': 'rgba(239, 68, 68, 0.3)',
      'z-index': '-1',
      inset: '0px',
    });
  });

  test('lets a utility beat a component class whatever its specificity', async ({ page }) => {
    await mountMarkup(
      page,
      <a className="sidebar-item active bg-surface-hover" id="entry">
        Entry
      </a>,
    );
    // `.sidebar-item.active` outweighs `.bg-surface-hover`; the later layer still wins.
    expect((await styles(page, '#entry', ['background-color']))['background-color']).toBe(
      'rgb(243, 240, 250)',
    );
  });
});

test.describe('the kit', () => {
  test('draws buttons by variant and size, the caller’s classes last', async ({ page }) => {
    await mountMarkup(
      page,
      <>
        <Button id="default">Default</Button>
        <Button id="secondary" variant="secondary" size="sm">
          Secondary
        </Button>
        <Button id="circle" size="lg" className="rounded-full size-9 px-3">
          Stop
        </Button>
        <Button id="ghost" variant="ghost" className="text-xs text-accent-primary">
          Ghost
        </Button>
        <Button id="icon" variant="danger" size="icon">
          X
        </Button>
      </>,
    );
    const props = [
      'height',
      'width',
      'padding-left',
      'padding-right',
      'border-radius',
      'background-color',
      'color',
      'font-size',
      'font-weight',
      'box-shadow',
    ];
    const defaults = await styles(page, '#default', props);
    expect(defaults).toMatchObject({
      height: '40px',
      'padding-left': '16px',
      'border-radius': '8px',
      'background-color': ACCENT,
      color: 'rgb(255, 255, 255)',
      'font-size': '14px',
      'font-weight': '500',
    });
    expect(await shadowOf(page, '#default')).toBe(SMALL_SHADOW);
    expect(await styles(page, '#secondary', [...props, 'border-top'])).toMatchObject({
      height: '32px',
      'padding-left': '12px',
      'background-color': 'rgb(255, 255, 255)',
      color: 'rgb(26, 22, 37)',
      'border-top': '1px solid rgb(232, 229, 240)',
    });
    expect(await styles(page, '#circle', props)).toMatchObject({
      height: '36px',
      width: '36px',
      'padding-left': '12px',
      'padding-right': '12px',
      'border-radius': '9999px',
      'font-size': '16px',
    });
    expect(await styles(page, '#ghost', props)).toMatchObject({
      'background-color': 'rgba(0, 0, 0, 0)',
      color: ACCENT,
      'font-size': '12px',
      height: '40px',
    });
    expect(await styles(page, '#icon', props)).toMatchObject({
      height: '40px',
      width: '40px',
      'padding-left': '0px',
      'background-color': 'rgb(239, 68, 68)',
    });

    await page.locator('#default').hover();
    await expect(page.locator('#default')).toHaveCSS('background-color', 'rgb(109, 40, 217)');
  });

  test('shows a disabled button at half opacity, without hover look or clicks', async ({
    page,
  }) => {
    await mountMarkup(
      page,
      <Button id="off" disabled>
        Off
      </Button>,
    );
    await page.evaluate(() =>
      document.querySelector('#off')?.addEventListener('click', () => {
        document.body.dataset.clicked = 'yes';
      }),
    );
    const off = page.locator('#off');
    await expect(off).toHaveCSS('opacity', '0.5');
    await expect(off).toHaveCSS('pointer-events', 'none');
    await page.mouse.move(0, 0);
    const box = await off.boundingBox();
    if (!box) throw new Error('the button has no box');
    await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
    await expect(off).toHaveCSS('background-color', ACCENT);
    expect(await page.evaluate(() => document.body.dataset.clicked)).toBeUndefined();
  });

  test('rings a button under keyboard focus only', async ({ page }) => {
    await mountMarkup(
      page,
      <>
        <Button id="first">First</Button>
        <Button id="second">Second</Button>
      </>,
    );
    await page.locator('#first').click();
    await expect(page.locator('#first')).toBeFocused();
    expect(await shadowOf(page, '#first')).toBe(SMALL_SHADOW);

    await page.keyboard.press('Tab');
    await expect(page.locator('#second')).toBeFocused();
    expect((await styles(page, '#second', ['outline-style']))['outline-style']).toBe('none');
    // White 2px offset, then the 2px accent ring around it (4px out), then the button's shadow;
    // polled, since the ring fades in with the button's transition.
    await expect
      .poll(() => shadowOf(page, '#second'))
      .toBe(`rgb(255, 255, 255) 0px 0px 0px 2px, ${ACCENT} 0px 0px 0px 4px, ${SMALL_SHADOW}`);
  });

  test('draws cards and badges', async ({ page }) => {
    await mountMarkup(
      page,
      <>
        <Card id="card">
          <CardHeader id="header">
            <CardTitle id="title">Title</CardTitle>
            <p>Line</p>
          </CardHeader>
          <CardContent>Body</CardContent>
        </Card>
        <Card id="roomy" className="p-4">
          <CardTitle id="small-title" className="text-base">
            Small
          </CardTitle>
        </Card>
        <Badge id="badge">Active</Badge>
        <Badge id="error" variant="error">
          Error
        </Badge>
      </>,
    );
    expect(
      await styles(page, '#card', [
        'padding',
        'border-radius',
        'border-top',
        'box-shadow',
        'background-color',
      ]),
    ).toEqual({
      padding: '24px',
      'border-radius': '16px',
      'border-top': '1px solid rgb(232, 229, 240)',
      'box-shadow': 'rgba(0, 0, 0, 0.04) 0px 1px 3px 0px, rgba(0, 0, 0, 0.06) 0px 1px 2px 0px',
      'background-color': 'rgb(255, 255, 255)',
    });
    expect(await styles(page, '#header', ['row-gap', 'padding-bottom', 'flex-direction'])).toEqual({
      'row-gap': '6px',
      'padding-bottom': '16px',
      'flex-direction': 'column',
    });
    expect(await styles(page, '#title', ['font-size', 'line-height', 'font-weight'])).toEqual({
      'font-size': '18px',
      'line-height': '28px',
      'font-weight': '600',
    });
    expect((await styles(page, '#roomy', ['padding'])).padding).toBe('16px');
    expect((await styles(page, '#small-title', ['font-size']))['font-size']).toBe('16px');
    expect(
      await styles(page, '#badge', [
        'background-color',
        'color',
        'border-radius',
        'font-size',
        'padding',
      ]),
    ).toEqual({
      'background-color': 'rgb(237, 233, 254)',
      color: ACCENT,
      'border-radius': '9999px',
      'font-size': '12px',
      padding: '2px 10px',
    });
    expect(await styles(page, '#error', ['background-color', 'color'])).toEqual({
      'background-color': 'oklch(0.971 0.013 17.38)',
      color: 'oklch(0.505 0.213 27.518)',
    });
  });
});
