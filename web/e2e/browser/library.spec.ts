import type { Page } from '@playwright/test';
import { openLibraryHarness, watchHostOnlyRequests } from '../../test/library-harness/load';
import type { LibraryHarness } from '../../test/library-harness/entry';
import type { Recording } from '../../src/library/types';
import type { Transcription } from '../../src/transcription/types';
import { expect, test } from './fixtures';

const CACHE_KEY = 'tolmi-recordings-cache';

const transcription: Transcription = {
  id: 't-1',
  text: 'Hello there.',
  language: 'en',
  duration: 72.54,
  createdAt: '2026-12-16T17:26:36.512Z',
  segments: [
    { id: 's0', speaker: 'Speaker 1', text: 'Hello there.', startTime: 0, endTime: 72.54 },
  ],
};

/** Mounts the provider, and the Recordings screen with `screen`, over the mirror as it stands. */
async function mountLibrary(page: Page, options: { screen?: boolean } = {}): Promise<void> {
  await openLibraryHarness(page);
  await page.evaluate(
    (given) =>
      (
        window as unknown as { TolmiLibraryHarness: LibraryHarness }
      ).TolmiLibraryHarness.mountLibrary(given),
    options,
  );
}

function listed(page: Page): Promise<Recording[]> {
  return page.evaluate(
    () =>
      (window as unknown as { TolmiLibraryHarness: LibraryHarness }).TolmiLibraryHarness.library()
        .recordings,
  );
}

function mirrored(page: Page): Promise<unknown> {
  return page.evaluate((key) => JSON.parse(localStorage.getItem(key) ?? 'null'), CACHE_KEY);
}

test.describe('the recordings library in a plain browser', () => {
  test('keeps finished recordings in the mirror, newest first, and gets them back after a reload without transcripts', async ({
    page,
  }) => {
    const hostRequests = watchHostOnlyRequests(page);
    await mountLibrary(page);
    expect(await listed(page)).toEqual([]);

    await page.evaluate(async (t) => {
      const { library } = (window as unknown as { TolmiLibraryHarness: LibraryHarness })
        .TolmiLibraryHarness;
      const audio = new Blob([new Uint8Array([0x1a, 0x45, 0xdf, 0xa3])], { type: 'audio/webm' });
      await library().completeRecording('r-1', audio, t, 3.99, 'microphone');
      await library().completeRecording('r-2', audio, t, t.duration, 'upload');
    }, transcription);
    await expect
      .poll(async () => (await listed(page)).map((r) => [r.id, r.duration, r.source]))
      .toEqual([
        ['r-2', 72, 'upload'],
        ['r-1', 3, 'microphone'],
      ]);
    expect((await listed(page))[0].transcription).toEqual(transcription);

    const mirror = (await mirrored(page)) as Recording[];
    expect(mirror.map((r) => Object.keys(r))).toEqual([
      ['id', 'name', 'date', 'duration', 'status', 'source', 'language'],
      ['id', 'name', 'date', 'duration', 'status', 'source', 'language'],
    ]);
    expect(mirror[0]).toMatchObject({ id: 'r-2', status: 'completed', language: 'en' });
    expect(mirror[0].name).toMatch(/^Recording \d{1,2}:\d\d:\d\d/);
    expect(mirror[0].date).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);

    await page.reload();
    await mountLibrary(page);
    expect(await listed(page)).toEqual(mirror);

    await page.evaluate(() =>
      (
        window as unknown as { TolmiLibraryHarness: LibraryHarness }
      ).TolmiLibraryHarness.library().removeRecording('r-1'),
    );
    await expect.poll(async () => (await listed(page)).map((r) => r.id)).toEqual(['r-2']);
    expect(await mirrored(page)).toEqual([mirror[0]]);

    // The app itself, on every screen, fetches none of the host-only modules.
    for (const path of ['/', '/recordings', '/transcriptions', '/history', '/settings']) {
      await page.goto(path);
      await page.waitForLoadState('networkidle');
    }
    expect(hostRequests).toEqual([]);
  });

  test('an unreadable mirror reads as an empty list and the next write replaces it', async ({
    page,
  }) => {
    await page.goto('/nowhere');
    await page.evaluate((key) => localStorage.setItem(key, '[{"id": "broken"'), CACHE_KEY);
    await mountLibrary(page);
    expect(await listed(page)).toEqual([]);
    await page.evaluate(async (t) => {
      const { library } = (window as unknown as { TolmiLibraryHarness: LibraryHarness })
        .TolmiLibraryHarness;
      await library().completeRecording('r-3', new Blob(['x']), t, 1, 'both');
    }, transcription);
    await expect
      .poll(async () => ((await mirrored(page)) as Recording[]).map((r) => r.id))
      .toEqual(['r-3']);
  });

  test('Recordings keeps the keyboard focus on its recording when a save puts a new one first', async ({
    page,
  }) => {
    await page.goto('/nowhere');
    const stored = Array.from({ length: 30 }, (_, index) => ({
      id: `rec-${30 - index}`,
      name: `Recording ${30 - index}`,
      date: new Date(Date.UTC(2026, 11, 16, 12, 30 - index)).toISOString(),
      duration: 60,
      status: 'completed',
      source: 'microphone',
      language: 'en',
    }));
    await page.evaluate(([key, value]) => localStorage.setItem(key, value), [
      CACHE_KEY,
      JSON.stringify(stored),
    ] as const);
    await mountLibrary(page, { screen: true });
    const cards = page.locator('[data-harness] a.card');
    await expect(cards.first()).toContainText('Recording 30');
    // Tab from the search field's row to the fourth card.
    await page.getByPlaceholder('Search recordings...').focus();
    await page.keyboard.press('Tab');
    for (let step = 0; step < 4; step++) await page.keyboard.press('Tab');
    const focused = page.locator('[data-harness] a.card:focus');
    await expect(focused).toContainText('Recording 27');

    await page.evaluate(async (t) => {
      const { library } = (window as unknown as { TolmiLibraryHarness: LibraryHarness })
        .TolmiLibraryHarness;
      await library().completeRecording('rec-new', new Blob(['x']), t, 5, 'microphone');
    }, transcription);
    await expect(cards.first()).toHaveAttribute('href', '/recordings/rec-new');
    await expect(focused).toHaveAttribute('href', '/recordings/rec-27');
    await expect(focused).toContainText('Recording 27');
    await expect(cards.nth(4)).toBeFocused();

    // Its recording gone, the focus goes to the list's first card, not to the one now in its row.
    await page.evaluate(() =>
      (
        window as unknown as { TolmiLibraryHarness: LibraryHarness }
      ).TolmiLibraryHarness.library().removeRecording('rec-27'),
    );
    await expect(cards.nth(4)).toContainText('Recording 26');
    await expect(focused).toHaveAttribute('href', '/recordings/rec-new');
  });
});
