import { readFileSync } from 'node:fs';
import type { Page } from '@playwright/test';
import { openLibraryHarness, watchHostOnlyRequests } from '../../test/library-harness/load';
import type { LibraryHarness } from '../../test/library-harness/entry';
import type { Transcription } from '../../src/transcription/types';
import { expect, test } from './fixtures';


const transcription: Transcription = {
  id: '0b7e6c1e-2f5d-4a55-9d1e-5a3c2b1a0f00',
  text: 'Grüß Gott, Anna! — Hi. Bye.',
  language: 'de',
  duration: 72.54,
  createdAt: '2026-12-16T17:26:36.512Z',
  segments: [
    {
      id: 's0',
      speaker: 'Speaker 1',
      text: 'Grüß Gott, Anna! — “quoted”',
      startTime: 0.4,
      endTime: 2,
    },
    { id: 's1', speaker: 'Speaker 2', text: 'Hi.', startTime: 65.9, endTime: 66.5 },
    { id: 's2', speaker: 'Speaker 1', text: 'Bye.', startTime: 3725, endTime: 3726 },
  ],
};

const exported =
  '[00:00] Speaker 1: Grüß Gott, Anna! — “quoted”\n\n[01:05] Speaker 2: Hi.\n\n[62:05] Speaker 1: Bye.';

async function showTranscript(page: Page, shown: Transcription): Promise<void> {
  await openLibraryHarness(page);
  await page.evaluate((t) => {
    (
      window as unknown as { TolmiLibraryHarness: LibraryHarness }
    ).TolmiLibraryHarness.mountTranscript(t);
  }, shown);
  await expect(page.getByRole('heading', { name: 'Transcription' })).toBeVisible();
}

test.describe('the transcript view in a plain browser', () => {
  test.use({ permissions: ['clipboard-read', 'clipboard-write'] });

  test('Export downloads transcription-{id}.txt holding exactly the text; Copy puts the same text on the clipboard', async ({
    page,
  }) => {
    const hostRequests = watchHostOnlyRequests(page);
    await showTranscript(page, transcription);

    const [download] = await Promise.all([
      page.waitForEvent('download'),
      page.getByRole('button', { name: 'Export' }).click(),
    ]);
    expect(download.suggestedFilename()).toBe(`transcription-${transcription.id}.txt`);
    const bytes = readFileSync(await download.path());
    expect(bytes.subarray(0, 3).equals(Buffer.from([0xef, 0xbb, 0xbf]))).toBe(false);
    expect(bytes.equals(Buffer.from(exported, 'utf8'))).toBe(true);

    await page.getByRole('button', { name: 'Copy' }).click();
    await expect.poll(() => page.evaluate(() => navigator.clipboard.readText())).toBe(exported);
    expect(hostRequests).toEqual([]);
  });

  test('a transcript without segments exports an empty file and shows the no-speech block', async ({
    page,
  }) => {
    await showTranscript(page, { ...transcription, segments: [] });
    await expect(page.getByText('No speech was detected in this recording.')).toBeVisible();
    const [download] = await Promise.all([
      page.waitForEvent('download'),
      page.getByRole('button', { name: 'Export' }).click(),
    ]);
    expect(readFileSync(await download.path()).length).toBe(0);
  });

  test('seven speakers: the seventh wraps to violet, equal labels share a colour', async ({
    page,
  }) => {
    const labels = ['A', 'B', 'C', 'D', 'E', 'F', 'G', 'B'];
    await showTranscript(page, {
      ...transcription,
      segments: labels.map((speaker, index) => ({
        id: `s${index}`,
        speaker,
        text: `line ${index}`,
        startTime: index,
        endTime: index + 1,
      })),
    });
    const avatars = page.locator('[data-speaker-color]');
    await expect(avatars).toHaveCount(labels.length);
    const colours = await avatars.evaluateAll((nodes) =>
      nodes.map((node) => {
        const style = getComputedStyle(node);
        return [style.backgroundColor, style.color];
      }),
    );
    // The six pairs in order, then violet again for the seventh label, and B's blue once more.
    const pairs = [
      ['oklch(0.943 0.029 294.588)', 'oklch(0.491 0.27 292.581)'],
      ['oklch(0.932 0.032 255.585)', 'oklch(0.488 0.243 264.376)'],
      ['oklch(0.95 0.052 163.051)', 'oklch(0.508 0.118 165.612)'],
      ['oklch(0.962 0.059 95.617)', 'oklch(0.555 0.163 48.998)'],
      ['oklch(0.941 0.03 12.58)', 'oklch(0.514 0.222 16.935)'],
      ['oklch(0.956 0.045 203.388)', 'oklch(0.52 0.105 223.128)'],
    ];
    expect(colours).toEqual([...pairs, pairs[0], pairs[1]]);
  });
});
