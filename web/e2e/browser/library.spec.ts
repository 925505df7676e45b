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

async function mountLibrary(page: Page): Promise<void> {
  await openLibraryHarness(page);
  await page.evaluate(() =>
    (
      window as unknown as { TolmiLibraryHarness: LibraryHarness }
    ).TolmiLibraryHarness.mountLibrary(),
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
});
