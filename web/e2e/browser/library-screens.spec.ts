// The Recordings, Transcriptions and History screens in a plain Chromium, over a library mirrored in
// web storage: what they list, how they search, and what History deletes and reloads.
import type { Page } from '@playwright/test';
import { expect, test } from './fixtures';

const CACHE_KEY = 'tolmi-recordings-cache';

const recording = (index: number, fields: Record<string, unknown> = {}) => ({
  id: `0f4e2c1a-0000-4000-8000-00000000000${index}`,
  name: `Recording 10:0${index}:00 AM`,
  date: `2026-12-16T10:0${index}:00.000Z`,
  duration: 30 * index,
  status: 'completed',
  source: 'microphone',
  language: 'en',
  ...fields,
});

const LIBRARY = [
  recording(3, { name: 'Board meeting', status: 'recording' }),
  recording(2, { status: 'error', source: 'upload' }),
  recording(1),
];

/** Puts `list` into the mirror, then opens `path` on a fresh page load. */
async function openWith(page: Page, path: string, list: unknown[] = LIBRARY) {
  await page.goto('/nowhere');
  await page.evaluate(([key, value]) => localStorage.setItem(key, value), [
    CACHE_KEY,
    JSON.stringify(list),
  ] as const);
  await page.goto(path);
}

const cardNames = (page: Page) => page.getByRole('main').getByRole('heading', { level: 3 });

test.describe('library screens in the browser', () => {
  test('Recordings lists the mirror and searches names ignoring case', async ({ page }) => {
    await openWith(page, '/recordings');
    await expect(page.getByText('3 recordings · 1 transcribed')).toBeVisible();
    await expect(cardNames(page)).toHaveText([
      'Board meeting',
      'Recording 10:02:00 AM',
      'Recording 10:01:00 AM',
    ]);
    const search = page.getByPlaceholder('Search recordings...');
    await search.fill('REC');
    await expect(cardNames(page)).toHaveText(['Recording 10:02:00 AM', 'Recording 10:01:00 AM']);
    await search.fill('completed');
    await expect(page.getByText('No recordings match your search.')).toBeVisible();
    await expect(page.getByText('3 recordings · 1 transcribed')).toBeVisible();
  });

  test('Transcriptions stays empty without asking for the database', async ({ page }) => {
    const fetched: string[] = [];
    page.on('request', (request) => fetched.push(new URL(request.url()).pathname));
    await openWith(page, '/transcriptions');
    await expect(
      page.getByText('Your transcriptions will appear here after recording and processing audio.'),
    ).toBeVisible();
    await expect(page.getByPlaceholder('Search transcriptions...')).toHaveCount(0);
    expect(fetched.filter((path) => /\/assets\/(database|sql|core)-/.test(path))).toEqual([]);
  });

  test('History badges every state, deletes at once and reloads on each visit', async ({
    page,
  }) => {
    const boxes: string[] = [];
    page.on('dialog', (dialog) => {
      boxes.push(dialog.message());
      void dialog.accept();
    });
    await openWith(page, '/history');
    await expect(page.getByText('3 recordings total')).toBeVisible();
    const row = (name: string) =>
      page.locator('.card', { has: page.getByRole('heading', { name, exact: true }) });
    await expect(row('Board meeting').locator('.rounded-full')).toHaveText('Recording');
    await expect(row('Recording 10:02:00 AM').locator('.rounded-full')).toHaveText('Error');
    await expect(row('Recording 10:01:00 AM').locator('.rounded-full')).toHaveText('Transcribed');

    // A click on the row itself leads nowhere.
    await row('Board meeting').click();
    await expect(page).toHaveURL(/\/history$/);

    const bin = row('Recording 10:02:00 AM').getByRole('button', { name: 'Delete recording' });
    await expect(bin).toHaveCSS('opacity', '0');
    await row('Recording 10:02:00 AM').hover();
    await expect(bin).toHaveCSS('opacity', '1');
    await bin.click();
    await expect(page.getByText('2 recordings total')).toBeVisible();
    const kept = await page.evaluate(
      (key) => (JSON.parse(localStorage.getItem(key) ?? '[]') as { id: string }[]).map((r) => r.id),
      CACHE_KEY,
    );
    expect(kept).toEqual([LIBRARY[0].id, LIBRARY[2].id]);

    // Another visit reads the mirror again.
    await page.getByRole('link', { name: 'Home' }).click();
    await page.evaluate(([key, value]) => localStorage.setItem(key, value), [
      CACHE_KEY,
      JSON.stringify([LIBRARY[2]]),
    ] as const);
    await page.getByRole('link', { name: 'History' }).click();
    await expect(page.getByText('1 recording total')).toBeVisible();
    expect(boxes).toEqual([]);
  });

  test('a double click on a delete button deletes one recording', async ({ page }) => {
    await openWith(page, '/history');
    await expect(page.getByText('3 recordings total')).toBeVisible();
    const bins = page.getByRole('button', { name: 'Delete recording' });
    await bins.first().hover();
    // A double click as the browser reports it: the second click counts two. The first takes its
    // row away, and the second lands on the next row's button, moved up under the pointer.
    await page.mouse.down({ clickCount: 1 });
    await page.mouse.up({ clickCount: 1 });
    await expect(page.getByText('2 recordings total')).toBeVisible();
    await expect(bins.first()).toHaveCSS('opacity', '1');
    await page.mouse.down({ clickCount: 2 });
    await page.mouse.up({ clickCount: 2 });
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(resolve)));
    await expect(page.getByText('2 recordings total')).toBeVisible();
    const kept = () =>
      page.evaluate(
        (key) =>
          (JSON.parse(localStorage.getItem(key) ?? '[]') as { id: string }[]).map((r) => r.id),
        CACHE_KEY,
      );
    expect(await kept()).toEqual([LIBRARY[1].id, LIBRARY[2].id]);

    // A key press is one activation, and deletes one.
    await bins.first().focus();
    await page.keyboard.press('Enter');
    await expect(page.getByText('1 recording total')).toBeVisible();
    expect(await kept()).toEqual([LIBRARY[2].id]);
  });

  test('the controls that show under the pointer also show under keyboard focus', async ({
    page,
  }) => {
    /** Presses Tab until `target` has the focus, as a keyboard user gets there. */
    const tabTo = async (target: ReturnType<Page['locator']>) => {
      for (let i = 0; i < 30; i += 1) {
        await page.keyboard.press('Tab');
        if (await target.evaluate((el) => el === document.activeElement)) return;
      }
      throw new Error('Tab never reached the control');
    };

    await openWith(page, '/recordings');
    const cards = page.locator('a.card');
    const menu = (index: number) => cards.nth(index).getByRole('button', { name: 'More options' });
    await expect(menu(0)).toHaveCSS('opacity', '0');
    await tabTo(cards.nth(0));
    await expect(menu(0)).toHaveCSS('opacity', '1');
    await expect(menu(1)).toHaveCSS('opacity', '0');
    // A press with the pointer elsewhere moves the focus without showing it; the look goes.
    await page.getByRole('heading', { name: 'Recordings', level: 1 }).click();
    await expect(menu(0)).toHaveCSS('opacity', '0');

    await openWith(page, '/history');
    const bins = page.getByRole('button', { name: 'Delete recording' });
    await expect(bins).toHaveCount(3);
    await tabTo(bins.nth(1));
    await expect(bins.nth(1)).toHaveCSS('opacity', '1');
    await expect(bins.nth(0)).toHaveCSS('opacity', '0');
    await page.keyboard.press('Enter');
    await expect(page.getByText('2 recordings total')).toBeVisible();
  });

  test('an empty History leads Home without loading the page again', async ({ page }) => {
    await openWith(page, '/history', []);
    await expect(
      page.getByText('No recordings yet. Start a recording from the home page.'),
    ).toBeVisible();
    await page.evaluate(() => Object.assign(window, { sameLoad: true }));
    await page.getByRole('button', { name: 'Go to Home' }).click();
    await expect(page).toHaveURL(/:\d+\/$/);
    await expect(page.getByRole('heading', { name: 'Welcome back' })).toBeVisible();
    expect(await page.evaluate(() => 'sameLoad' in window)).toBe(true);
  });
});

// A library far longer than the window: only rows near the window are in the page, and the
// rest must still be reachable by scrolling, the keyboard and the search.
const LONG = 5000;
const FAR = 4321;
const longLibrary = () =>
  Array.from({ length: LONG }, (_, index) => ({
    id: `rec-${index}`,
    name: index === FAR ? 'Budget review' : `Recording ${index}`,
    date: new Date(Date.UTC(2026, 11, 16, 12, 0, -index)).toISOString(),
    duration: index % 3600,
    status: index === FAR ? 'error' : 'completed',
    source: index % 2 === 0 ? 'upload' : 'microphone',
    language: 'en',
  }));

test.describe('library screens over a long library', () => {
  test('History reaches its last row by scrolling and deletes a row far down', async ({ page }) => {
    await openWith(page, '/history', longLibrary());
    await expect(page.getByText(`${LONG} recordings total`)).toBeVisible();
    const rows = page.getByRole('main').locator('.card');
    await expect(rows.first()).toContainText('Recording 0');
    expect(await rows.count()).toBeLessThan(100);

    // The page is as tall as the whole list: End scrolls to the last row.
    await page.keyboard.press('End');
    const last = page.getByRole('heading', { name: `Recording ${LONG - 1}`, exact: true });
    await expect(last).toBeInViewport();

    // A row far down, found by scrolling to it, keeps its badge and its delete button.
    await page.evaluate(() => window.scrollTo(0, 0));
    await expect(page.getByRole('heading', { name: 'Recording 0', exact: true })).toBeInViewport();
    const far = page.locator('.card', {
      has: page.getByRole('heading', { name: 'Budget review' }),
    });
    await expect(far).toHaveCount(0);
    // Near its place by the scroll bar, then on with the wheel until it is drawn.
    await page.evaluate(
      (share) => window.scrollTo(0, document.documentElement.scrollHeight * share),
      (FAR - 20) / LONG,
    );
    while ((await far.count()) === 0) await page.mouse.wheel(0, 400);
    await far.scrollIntoViewIfNeeded();
    await expect(far.locator('.rounded-full')).toHaveText('Error');
    await far.hover();
    await far.getByRole('button', { name: 'Delete recording' }).click();
    await expect(page.getByText(`${LONG - 1} recordings total`)).toBeVisible();
    await expect(far).toHaveCount(0);
    const kept = await page.evaluate(
      (key) => (JSON.parse(localStorage.getItem(key) ?? '[]') as { id: string }[]).map((r) => r.id),
      CACHE_KEY,
    );
    expect(kept).toHaveLength(LONG - 1);
    expect(kept).not.toContain(`rec-${FAR}`);
    // The rows around the gap close up in order.
    await expect(
      page.getByRole('heading', { name: `Recording ${FAR + 1}`, exact: true }),
    ).toBeInViewport();
  });

  test('Tab walks the delete buttons past the window, scrolling the rows along', async ({
    page,
  }) => {
    await openWith(page, '/history', longLibrary());
    const bin = (index: number) =>
      page
        .locator('.card', {
          has: page.getByRole('heading', { name: `Recording ${index}`, exact: true }),
        })
        .getByRole('button', { name: 'Delete recording' });
    await bin(0).focus();
    for (let step = 0; step < 40; step++) await page.keyboard.press('Tab');
    await expect(bin(40)).toBeFocused();
    await expect(bin(40)).toBeInViewport();
    await page.keyboard.press('Shift+Tab');
    await expect(bin(39)).toBeFocused();
    // Enter on the focused button deletes its row.
    await page.keyboard.press('Enter');
    await expect(page.getByText(`${LONG - 1} recordings total`)).toBeVisible();
    await expect(page.getByRole('heading', { name: 'Recording 39', exact: true })).toHaveCount(0);
  });

  // Wheel-scrolled far enough that the focused row would leave the drawn rows, the page moves only
  // as the wheel moves it and the focus stays where the user put it.
  const AWAY_FROM_FOCUS = [
    {
      screen: '/recordings',
      wheel: -40,
      control: (page: Page, index: number) =>
        page.getByRole('main').locator(`a.card[href="/recordings/rec-${index}"]`),
    },
    {
      screen: '/history',
      wheel: 40,
      control: (page: Page, index: number) =>
        page
          .locator('.card', {
            has: page.getByRole('heading', { name: `Recording ${index}`, exact: true }),
          })
          .getByRole('button', { name: 'Delete recording' }),
    },
  ];
  for (const { screen, wheel, control } of AWAY_FROM_FOCUS) {
    test(`${screen}: wheel-scrolling away from the focused row moves neither the page nor the focus`, async ({
      page,
    }) => {
      await openWith(page, screen, longLibrary());
      await control(page, 0).focus();
      for (let step = 0; step < 20; step++) await page.keyboard.press('Tab');
      await expect(control(page, 20)).toBeFocused();
      await page.mouse.move(640, 360);
      let at = await page.evaluate(() => Math.round(scrollY));
      // Up to the top, or down 2,400px: either way far past the rows drawn beyond the window.
      for (let step = 0; step < 60 && (wheel > 0 || at > 0); step++) {
        await page.mouse.wheel(0, wheel);
        at = Math.max(at + wheel, 0);
        await page.waitForFunction((y) => Math.round(scrollY) === y, at);
        await expect(control(page, 20)).toBeFocused();
      }
      await expect(control(page, 20)).not.toBeInViewport();
      expect(await page.evaluate(() => Math.round(scrollY))).toBe(at);
      if (screen === '/recordings') {
        await page.keyboard.press('Enter');
        await expect(page).toHaveURL(/\/recordings\/rec-20$/);
      } else {
        // Tab goes on from the focused row.
        await page.keyboard.press('Tab');
        await expect(control(page, 21)).toBeFocused();
      }
    });
  }

  test('Recordings keeps its rows in their places when a search changes what they show', async ({
    page,
  }) => {
    // Narrow enough that the badge takes a line of its own: every card is taller than a row's
    // estimate, so a row whose new item went unmeasured would shift the rows after it.
    await page.setViewportSize({ width: 600, height: 800 });
    await openWith(page, '/recordings', longLibrary());
    await expect(cardNames(page).first()).toHaveText('Recording 0');
    const matches = longLibrary()
      .map((recording) => recording.name)
      .filter((name) => name.includes('Recording 2'));
    // The drawn cards by name, with their tops and heights in the document.
    const drawn = () =>
      page
        .getByRole('main')
        .locator('.card')
        .evaluateAll((cards) =>
          cards.map((card) => {
            const box = card.getBoundingClientRect();
            return {
              name: card.querySelector('h3')?.textContent ?? '',
              top: box.top + scrollY,
              height: box.height,
            };
          }),
        );
    await page.getByPlaceholder('Search recordings...').fill('Recording 2');
    await expect(cardNames(page).first()).toHaveText(matches[0]);
    const [first] = await drawn();
    expect(first.height).toBeGreaterThan(80);
    // On down the list with the wheel, past the rows that the search rewrote: each card stays
    // where the whole column would put it, one card and gap after another.
    for (let step = 0; step < 12; step++) {
      await page.mouse.wheel(0, 300);
      await page.waitForFunction((y) => scrollY >= y, 300 * (step + 1));
    }
    const cards = await drawn();
    expect(cards.length).toBeGreaterThan(0);
    expect(cards[0].name).not.toBe(matches[0]);
    for (const card of cards) {
      const place = matches.indexOf(card.name);
      expect(card.height).toBe(first.height);
      expect(card.top - first.top, card.name).toBe(place * (first.height + 8));
    }
  });

  test('a screen opens at its top, and back and forward bring back where each was', async ({
    page,
  }) => {
    await openWith(page, '/history', longLibrary());
    await expect(page.getByText(`${LONG} recordings total`)).toBeVisible();
    const at = () => page.evaluate(() => Math.round(scrollY));
    const scrolledTo = async (y: number) => {
      await page.evaluate((top) => window.scrollTo(0, top), y);
      await page.waitForFunction((top) => Math.abs(scrollY - top) < 1, y);
    };
    const backAt = (y: number) => page.waitForFunction((top) => Math.abs(scrollY - top) < 1, y);
    const header = (title: string) => page.getByRole('heading', { name: title, level: 1 });
    const open = (label: string) =>
      page.getByRole('complementary').getByRole('link', { name: label }).click();

    await scrolledTo(40_000);
    await open('Recordings');
    await expect(header('Recordings')).toBeInViewport();
    await expect(page.getByPlaceholder('Search recordings...')).toBeInViewport();
    await expect(cardNames(page).first()).toHaveText('Recording 0');
    expect(await at()).toBe(0);

    await page.evaluate(() => window.scrollTo(0, document.documentElement.scrollHeight));
    await page.waitForFunction(() => scrollY > 100_000);
    const recordingsEnd = await at();
    await open('History');
    await expect(header('History')).toBeInViewport();
    expect(await at()).toBe(0);
    // Left for a screen far shorter than the position: back, the position comes back all the same.
    await scrolledTo(30_000);
    await open('Settings');
    await expect(header('Settings')).toBeInViewport();
    expect(await at()).toBe(0);

    await page.goBack();
    await backAt(30_000);
    await expect(header('History')).toHaveCount(1);
    await page.goBack();
    await backAt(recordingsEnd);
    await expect(
      page.getByRole('heading', { name: `Recording ${LONG - 1}`, exact: true }),
    ).toBeInViewport();
    await page.goBack();
    await backAt(40_000);
    await expect(header('History')).toHaveCount(1);
    await page.goForward();
    await backAt(recordingsEnd);
    await expect(header('Recordings')).toHaveCount(1);
  });

  test('Recordings finds a row far down by its name and lists all again when cleared', async ({
    page,
  }) => {
    await openWith(page, '/recordings', longLibrary());
    await expect(page.getByText(`${LONG} recordings · ${LONG - 1} transcribed`)).toBeVisible();
    await expect(cardNames(page).first()).toHaveText('Recording 0');
    const search = page.getByPlaceholder('Search recordings...');
    await search.fill('budget');
    await expect(cardNames(page)).toHaveText(['Budget review']);
    await page.getByRole('link', { name: /Budget review/ }).click();
    await expect(page).toHaveURL(new RegExp(`/recordings/rec-${FAR}$`));
    await page.goBack();
    await page.getByPlaceholder('Search recordings...').fill('recording 4999');
    await expect(cardNames(page)).toHaveText([`Recording ${LONG - 1}`]);
    await page.getByPlaceholder('Search recordings...').fill('');
    await expect(cardNames(page).first()).toHaveText('Recording 0');
    await page.getByPlaceholder('Search recordings...').blur();
    await page.keyboard.press('End');
    await expect(
      page.getByRole('heading', { name: `Recording ${LONG - 1}`, exact: true }),
    ).toBeInViewport();
  });
});
