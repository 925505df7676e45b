// Stored records of odd shape in a plain Chromium: none of them may blank the window, and a screen
// that still fails to render shows a short message while the sidebar keeps working.
import type { Page } from '@playwright/test';
import { expect, test } from './fixtures';

const SCREEN_FAILED = 'Something went wrong on this screen.';

/** Puts `stored` into web storage, then opens `path` on a fresh page load; collects page errors. */
async function openWith(page: Page, path: string, stored: Record<string, string>) {
  const errors: string[] = [];
  page.on('pageerror', (error) => errors.push(error.message));
  await page.goto('/nowhere');
  await page.evaluate((entries) => {
    for (const [key, value] of Object.entries(entries)) localStorage.setItem(key, value);
  }, stored);
  await page.goto(path);
  return errors;
}

const settings = (record: Record<string, unknown>) => ({
  'tolmi-settings': JSON.stringify({ version: 2, ...record }),
});
const mirror = (list: unknown) => ({ 'tolmi-recordings-cache': JSON.stringify(list) });

interface OddCase {
  name: string;
  stored: Record<string, string>;
  path: string;
  /** A text the screen shows once it has rendered with the odd record. */
  shows: string;
  /** The model the picker shows as chosen, where there is a picker. */
  chosen?: string;
}

const ODD: OddCase[] = [
  {
    name: 'a settings record without models, on Home',
    stored: settings({ activeModelId: null }),
    path: '/',
    shows: 'No model configured — add one in Settings',
  },
  {
    name: 'models holding null beside two entries, on Home',
    stored: settings({
      models: [null, { id: 'a', name: 'First' }, { id: 'b', name: 'Second' }],
      activeModelId: 'b',
    }),
    path: '/',
    shows: 'Welcome back',
    chosen: 'b',
  },
  {
    name: 'models as a text, on Home',
    stored: settings({ models: 'abc', activeModelId: 'a' }),
    path: '/',
    shows: 'No model configured — add one in Settings',
  },
  {
    name: 'an active entry whose name is no text, on Home',
    stored: settings({ models: [{ id: 'a', name: { first: 'x' } }], activeModelId: 'a' }),
    path: '/',
    shows: 'Record, transcribe, and manage your audio with AI-powered speech-to-text.',
  },
  {
    name: 'models holding null and a number, on Settings',
    stored: settings({ models: [null, 7, { id: 'a', name: 'Kept', providerType: 'openai' }] }),
    path: '/settings',
    shows: 'Kept',
  },
  {
    name: 'mirror entries without a name or a date, on Recordings',
    stored: mirror([{ id: 'x' }, { id: 'y', name: 'Recording 1' }]),
    path: '/recordings',
    shows: 'Recording 1',
  },
  {
    name: 'a mirror entry without a name or a date, shown with placeholders, on Recordings',
    stored: mirror([{ id: 'x' }]),
    path: '/recordings',
    shows: 'Untitled recording',
  },
  {
    name: 'a mirror entry without a date, shown with a placeholder, on History',
    stored: mirror([{ id: 'x', name: 'Recording 4' }]),
    path: '/history',
    shows: 'No date',
  },
  {
    name: 'mirror entries with a number for a name and an object for a date, on History',
    stored: mirror([
      { id: 'x', name: 42, date: { at: 1 } },
      { id: 'y', name: 'Recording 2' },
    ]),
    path: '/history',
    shows: '2 recordings total',
  },
  {
    name: 'mirror entries without a name, on Home',
    stored: mirror([{ id: 'x' }, { id: 'y', name: 'Recording 3', status: 'completed' }]),
    path: '/',
    shows: 'Recording 3',
  },
];

test.describe('odd stored records', () => {
  for (const row of ODD) {
    test(`${row.name} renders the screen`, async ({ page }) => {
      const errors = await openWith(page, row.path, row.stored);
      await expect(page.getByText(row.shows, { exact: true }).first()).toBeVisible();
      if (row.chosen !== undefined) {
        await expect(page.getByRole('combobox', { name: 'Model' })).toHaveValue(row.chosen);
      }
      await expect(page.getByText(SCREEN_FAILED)).toHaveCount(0);
      expect(errors).toEqual([]);
    });
  }

  test('a search over mirror entries without a name finds the named one', async ({ page }) => {
    await openWith(page, '/recordings', mirror([{ id: 'x' }, { id: 'y', name: 'Recording 1' }]));
    await page.getByPlaceholder('Search recordings...').fill('REC');
    const names = page.getByRole('main').getByRole('heading', { level: 3 });
    await expect(names).toHaveText(['Recording 1']);
    await expect(page.getByText('2 recordings · 0 transcribed')).toBeVisible();
  });
});

test.describe('a screen that fails to render', () => {
  test('shows the message in the main area, logs the error, and the sidebar still works', async ({
    page,
  }) => {
    // A platform that fails while a card formats its date: the Recordings screen throws while
    // rendering, whatever the record holds.
    await page.addInitScript(() => {
      const Real = Intl.DateTimeFormat;
      Intl.DateTimeFormat = function (...args: ConstructorParameters<typeof Real>) {
        if (location.pathname === '/recordings') throw new RangeError('date formats are broken');
        return new Real(...args);
      } as unknown as typeof Intl.DateTimeFormat;
    });
    const logged: string[] = [];
    page.on('console', (message) => {
      if (message.type() === 'error') logged.push(message.text());
    });
    await openWith(
      page,
      '/recordings',
      mirror([{ id: 'x', name: 'Old one', date: '2020-01-02T03:04:05.000Z', duration: 3 }]),
    );

    const main = page.getByRole('main');
    await expect(main).toHaveText(SCREEN_FAILED);
    expect(logged.some((text) => text.includes('date formats are broken'))).toBe(true);
    await expect(page.getByRole('complementary').getByText('Tolmi', { exact: true })).toBeVisible();

    await page.getByRole('link', { name: 'Settings' }).click();
    await expect(page.getByRole('heading', { name: 'Settings', level: 1 })).toBeVisible();
    await expect(page.getByText(SCREEN_FAILED)).toHaveCount(0);
    await expect(page.getByRole('link', { name: 'Settings' })).toHaveClass(/active/);

    // Back on the failing screen the message shows again; Home then renders normally.
    await page.getByRole('link', { name: 'Recordings' }).click();
    await expect(main).toHaveText(SCREEN_FAILED);
    await page.getByRole('link', { name: 'Home' }).click();
    await expect(page.getByRole('heading', { name: 'Welcome back' })).toBeVisible();
  });
});
