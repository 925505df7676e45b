import { expect, test } from './fixtures';

// Other suites launch Chromium with flags of their own through this fixture (fake microphone,
// display capture); these check that the flags and the context options really reach it.

test.describe('a browser launched with flags', () => {
  test.use({ flags: ['--user-agent=TolmiFixtureProbe'], colorScheme: 'dark' });

  test('gets the flags and keeps the context options', async ({ page, browser }) => {
    await page.goto('/');
    await expect(page).toHaveTitle('Tolmi');
    expect(await page.evaluate(() => navigator.userAgent)).toBe('TolmiFixtureProbe');
    expect(await page.evaluate(() => matchMedia('(prefers-color-scheme: dark)').matches)).toBe(
      true,
    );
    // The page's browser is not the worker's shared one.
    expect(page.context().browser()).not.toBe(browser);
  });
});

test('without flags the worker’s shared browser serves', async ({ page, browser }) => {
  await page.goto('/');
  expect(page.context().browser()).toBe(browser);
  expect(await page.evaluate(() => navigator.userAgent)).not.toBe('TolmiFixtureProbe');
});
