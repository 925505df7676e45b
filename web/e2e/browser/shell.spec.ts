import type { Page, Request } from '@playwright/test';
import { expect, test } from './fixtures';

const ENTRIES = ['Home', 'Recordings', 'Transcriptions', 'History', 'Settings'] as const;

const sidebar = (page: Page) => page.getByRole('complementary');
const entry = (page: Page, label: string) => sidebar(page).getByRole('link', { name: label });
/** The block inside the main region that holds the current screen. */
const screenBlock = (page: Page) => page.locator('main > div');

async function activeEntries(page: Page): Promise<string[]> {
  return sidebar(page)
    .locator('a.sidebar-item.active')
    .evaluateAll((links) => links.map((link) => link.textContent ?? ''));
}

async function style(page: Page, selector: string, property: string): Promise<string> {
  return page
    .locator(selector)
    .first()
    .evaluate((el, name) => getComputedStyle(el).getPropertyValue(name), property);
}

/** Marks the loaded document, so a reload (a new document) can be told from a page navigation. */
async function markDocument(page: Page) {
  await page.evaluate(() => {
    (window as unknown as { tolmiMark: number }).tolmiMark = 1;
  });
}
const documentIsMarked = (page: Page) =>
  page.evaluate(() => (window as unknown as { tolmiMark?: number }).tolmiMark === 1);

test.describe('the shell', () => {
  test('opens on Home with its entry active, in the sidebar’s own look', async ({ page }) => {
    await page.goto('/');
    await expect(page).toHaveTitle('Tolmi');
    expect(await activeEntries(page)).toEqual(['Home']);
    await expect(sidebar(page).getByRole('heading', { level: 1 })).toHaveText('Tolmi');
    await expect(sidebar(page)).toContainText('AI Recorder');
    await expect(sidebar(page)).toContainText('Features');
    await expect(sidebar(page).getByRole('link')).toHaveText([...ENTRIES]);
    await expect(sidebar(page).getByText('Local Mode')).toBeVisible();
    await expect(sidebar(page).getByText('Windows Desktop')).toBeVisible();

    const aside = await sidebar(page).evaluate((el) => {
      const s = getComputedStyle(el);
      const box = el.getBoundingClientRect();
      return {
        position: s.position,
        width: box.width,
        top: box.top,
        height: box.height,
        zIndex: s.zIndex,
        background: s.backgroundColor,
        border: `${s.borderRightWidth} ${s.borderRightStyle} ${s.borderRightColor}`,
      };
    });
    expect(aside).toEqual({
      position: 'fixed',
      width: 260,
      top: 0,
      height: page.viewportSize()?.height,
      zIndex: '30',
      background: 'rgb(250, 249, 254)',
      border: '1px solid rgb(232, 229, 240)',
    });

    expect(await style(page, 'main', 'margin-left')).toBe('260px');
    expect(await style(page, 'main > div', 'padding')).toBe('32px');
    expect(await style(page, 'body', 'background-color')).toBe('rgb(248, 247, 252)');
    expect(await style(page, 'body', 'color')).toBe('rgb(26, 22, 37)');

    const active = entry(page, 'Home');
    const inactive = entry(page, 'Recordings');
    await expect(active).toHaveCSS('background-color', 'rgb(237, 233, 254)');
    await expect(active).toHaveCSS('color', 'rgb(124, 58, 237)');
    await expect(inactive).toHaveCSS('color', 'rgb(107, 101, 132)');
    await expect(inactive).toHaveCSS('background-color', 'rgba(0, 0, 0, 0)');
    await expect(inactive.locator('svg')).toHaveAttribute('aria-hidden', 'true');
    expect(await inactive.locator('svg').evaluate((svg) => svg.getBoundingClientRect().width)).toBe(
      18,
    );
  });

  test('keeps the active look under the pointer; other entries take the hover look', async ({
    page,
  }) => {
    await page.goto('/history');
    const active = entry(page, 'History');
    await active.hover();
    await expect(active).toHaveCSS('background-color', 'rgb(237, 233, 254)');
    await expect(active).toHaveCSS('color', 'rgb(124, 58, 237)');

    const other = entry(page, 'Settings');
    await other.hover();
    await expect(other).toHaveCSS('background-color', 'rgb(243, 240, 250)');
    await expect(other).toHaveCSS('color', 'rgb(26, 22, 37)');
  });

  test('moves between the five routes without reloading the page', async ({ page }) => {
    const documents: string[] = [];
    page.on('request', (request) => {
      if (request.resourceType() === 'document') documents.push(new URL(request.url()).pathname);
    });
    await page.goto('/');
    await markDocument(page);

    for (const [label, path] of [
      ['Recordings', '/recordings'],
      ['Transcriptions', '/transcriptions'],
      ['History', '/history'],
      ['Settings', '/settings'],
      ['Home', '/'],
    ] as const) {
      await entry(page, label).click();
      await expect(page).toHaveURL(path);
      expect(await activeEntries(page)).toEqual([label]);
    }
    expect(await documentIsMarked(page)).toBe(true);
    expect(documents).toEqual(['/']);
  });

  test('adds no history entry for a click on the current entry', async ({ page }) => {
    await page.goto('/');
    await entry(page, 'History').click();
    await expect(page).toHaveURL('/history');
    const length = await page.evaluate(() => history.length);

    await entry(page, 'History').click();
    await entry(page, 'History').click();
    await expect(page).toHaveURL('/history');
    expect(await page.evaluate(() => history.length)).toBe(length);

    // The entry before it is still Home, not a second History.
    await page.goBack();
    await expect(page).toHaveURL('/');
  });

  test('follows the browser’s back and forward steps', async ({ page }) => {
    await page.goto('/');
    await markDocument(page);
    await entry(page, 'Recordings').click();
    await entry(page, 'Settings').click();

    await page.goBack();
    await expect(page).toHaveURL('/recordings');
    expect(await activeEntries(page)).toEqual(['Recordings']);
    await page.goBack();
    await expect(page).toHaveURL('/');
    expect(await activeEntries(page)).toEqual(['Home']);
    await page.goForward();
    await page.goForward();
    await expect(page).toHaveURL('/settings');
    expect(await activeEntries(page)).toEqual(['Settings']);
    expect(await documentIsMarked(page)).toBe(true);
  });

  test("shows a recording's own page below Recordings, which stays marked", async ({ page }) => {
    await page.goto('/recordings/3f1c9a52-8d47-4b1e-9e0a-2c6b7d5e4f10');
    await expect(sidebar(page).getByRole('link')).toHaveCount(ENTRIES.length);
    await expect(screenBlock(page)).toContainText('This recording does not exist.');
    expect(await activeEntries(page)).toEqual(['Recordings']);
  });

  for (const path of ['/recordings/3f1c9a52/segments', '/nowhere', '/home']) {
    test(`shows the layout with an empty main area on ${path}`, async ({ page }) => {
      await page.goto(path);
      await expect(sidebar(page).getByRole('link')).toHaveCount(ENTRIES.length);
      await expect(page.getByRole('main')).toBeVisible();
      await expect(screenBlock(page)).toBeEmpty();
      expect(await activeEntries(page)).toEqual([]);
    });
  }

  for (const path of ['/RECORDINGS', '/recordings/']) {
    test(`marks no entry on ${path}, which still matches a route`, async ({ page }) => {
      await page.goto(path);
      await expect(sidebar(page).getByRole('link')).toHaveCount(ENTRIES.length);
      expect(await activeEntries(page)).toEqual([]);
    });
  }

  test('does nothing for the search look-alike, its key cap or the "/" key', async ({ page }) => {
    await page.goto('/settings');
    await markDocument(page);
    const length = await page.evaluate(() => history.length);
    const before = await page.locator('#root').innerHTML();

    const box = sidebar(page).getByText('Search', { exact: true });
    await box.click();
    await sidebar(page).locator('kbd', { hasText: '/' }).click();
    await page.keyboard.press('/');
    await page.keyboard.type('hello');

    await expect(page).toHaveURL('/settings');
    expect(await page.evaluate(() => history.length)).toBe(length);
    expect(await page.evaluate(() => document.activeElement === document.body)).toBe(true);
    expect(await page.locator('#root').innerHTML()).toBe(before);
    expect(await sidebar(page).locator('input, textarea, [contenteditable]').count()).toBe(0);
    expect(await documentIsMarked(page)).toBe(true);
  });
});

test.describe('under a dark system colour scheme', () => {
  test.use({ colorScheme: 'dark' });

  test('the page stays light', async ({ page }) => {
    await page.goto('/');
    expect(await page.evaluate(() => matchMedia('(prefers-color-scheme: dark)').matches)).toBe(
      true,
    );
    expect(await style(page, 'body', 'background-color')).toBe('rgb(248, 247, 252)');
    expect(await style(page, 'body', 'color')).toBe('rgb(26, 22, 37)');
    expect(await style(page, 'aside', 'background-color')).toBe('rgb(250, 249, 254)');
    expect(await style(page, 'html', 'color-scheme')).toBe('normal');
  });
});

test.describe('in a plain browser', () => {
  test('requests only the page, its style sheet and its main module', async ({ page }) => {
    const requests: Request[] = [];
    page.on('request', (request) => requests.push(request));
    await page.goto('/');
    const loaded = await page.evaluate(() => ({
      script: document.querySelector<HTMLScriptElement>('script[type="module"]')?.src,
      sheet: document.querySelector<HTMLLinkElement>('link[rel="stylesheet"]')?.href,
    }));

    for (const label of [...ENTRIES.slice(1), 'Home']) {
      await entry(page, label).click();
      await expect(page).toHaveURL(label === 'Home' ? '/' : `/${label.toLowerCase()}`);
    }
    await page.goto('/history');
    await page.reload();
    await page.waitForLoadState('networkidle');

    const fetched = requests
      .filter((r) => r.resourceType() !== 'document')
      .map((r) => r.url())
      .sort();
    expect(new Set(fetched)).toEqual(new Set([loaded.script, loaded.sheet]));
    expect(await page.evaluate(() => '__TOLMI_HOST__' in window)).toBe(false);
  });
});
