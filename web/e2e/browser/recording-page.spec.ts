// A recording's own page in a plain browser: reached from a card, with the transcript made in this
// page load (Copy, Export), and the plain lines where there is none; and an ElevenLabs entry
// whose endpoint was edited, which sends there without any routing of the service's host.
import type { Page } from '@playwright/test';
import { readFileSync } from 'node:fs';
import { startProviderStandIn, type ProviderStandIn } from '../../test/provider-stand-in';
import { sendProvidersToStandIn } from '../../test/provider-stand-in/playwright';
import { makeSpeechWav } from '../../test/speech';
import { expect, test } from './fixtures';

const KEY = 'sk_recording_page_e2e_4c2a9f';
const SPEECH = makeSpeechWav('Hello there. Hi Anna.', { rate: 160 });
const CACHE_KEY = 'tolmi-recordings-cache';
const EXPORTED = /^\[00:00\] Speaker 1: Hello there\.\n\n\[\d\d:\d\d\] Speaker 2: Hi Anna\.$/;

let standIn: ProviderStandIn;

test.beforeEach(async () => {
  standIn = await startProviderStandIn({ apiKey: KEY });
});
test.afterEach(async () => {
  await standIn?.stop();
});

/** Adds an ElevenLabs entry, its endpoint edited when `endpoint` is given, and goes Home. */
async function addElevenLabs(page: Page, endpoint?: string) {
  await page.goto('/settings');
  await page.getByRole('button', { name: 'Add Your First Model' }).click();
  await page.getByRole('button', { name: /^ElevenLabs/ }).click();
  await page.getByLabel('Model Name').fill('Studio');
  await page.getByLabel('API Key', { exact: true }).fill(KEY);
  if (endpoint !== undefined) await page.getByLabel('API Endpoint').fill(endpoint);
  await page.getByRole('dialog').getByRole('button', { name: 'Add Model' }).click();
  await expect(page.getByText('Connected')).toBeVisible();
  await page.getByRole('link', { name: 'Home' }).click();
}

async function uploadSpeech(page: Page) {
  await page.getByTestId('audio-file-input').setInputFiles(SPEECH);
  await expect(page.getByRole('heading', { name: 'Transcription' })).toBeVisible({
    timeout: 20_000,
  });
}

const activeEntries = (page: Page) => page.locator('aside a.sidebar-item.active').allTextContents();
const backToRecordings = (page: Page) => page.getByRole('link', { name: 'Back to Recordings' });

test.describe('a recording card in a plain browser', () => {
  test.use({ permissions: ['clipboard-read', 'clipboard-write'] });

  test('opens the recording with its transcript, whose Copy and Export give the same text; after a reload the plain line leads back', async ({
    page,
  }) => {
    await sendProvidersToStandIn(page, standIn);
    await addElevenLabs(page);
    await uploadSpeech(page);
    const [{ id, name }] = await page.evaluate(
      (key) => JSON.parse(localStorage.getItem(key) ?? '[]') as { id: string; name: string }[],
      CACHE_KEY,
    );

    const recent = page.locator('.card', { has: page.getByText('Recent Recordings') });
    await recent.getByRole('link', { name: new RegExp(name) }).click();
    await expect(page).toHaveURL(new RegExp(`/recordings/${id}$`));
    expect(await activeEntries(page)).toEqual(['Recordings']);
    await expect(page.getByRole('heading', { name, level: 1 })).toBeVisible();
    await expect(page.getByText('Transcribed', { exact: true })).toBeVisible();
    await expect(page.getByText('Hi Anna.', { exact: true })).toBeVisible();

    await page.getByRole('button', { name: 'Copy' }).click();
    await expect.poll(() => page.evaluate(() => navigator.clipboard.readText())).toMatch(EXPORTED);
    const copied = await page.evaluate(() => navigator.clipboard.readText());
    const [download] = await Promise.all([
      page.waitForEvent('download'),
      page.getByRole('button', { name: 'Export' }).click(),
    ]);
    expect(download.suggestedFilename()).toMatch(/^transcription-[0-9a-f-]{36}\.txt$/);
    expect(readFileSync(await download.path()).toString('utf8')).toBe(copied);

    // The mirror keeps no transcript: after a reload the page says so and leads back.
    await page.reload();
    await expect(page.getByRole('heading', { name, level: 1 })).toBeVisible();
    await expect(page.getByText(/Transcripts are kept only in the desktop app/)).toBeVisible();
    await expect(page.getByRole('button', { name: 'Copy' })).toHaveCount(0);
    await backToRecordings(page).click();
    await expect(page).toHaveURL(/\/recordings$/);
    await expect(page.getByText('1 recordings · 1 transcribed')).toBeVisible();
  });

  test('an "Error" recording shows why its transcription failed; an unknown id leads back', async ({
    page,
  }) => {
    const reason = 'Please add a model with an API key in Settings first.';
    await page.addInitScript(
      ({ key, reason }) => {
        if (localStorage.getItem(key) !== null) return;
        const failed = {
          id: 'b2f0c7e4-0d5e-4f51-9a43-6c1d2e3f4a5b',
          name: 'Recording 9:41:00 AM',
          date: new Date().toISOString(),
          duration: 4,
          status: 'error',
          source: 'microphone',
          language: '',
          errorMessage: reason,
        };
        localStorage.setItem(key, JSON.stringify([failed]));
      },
      { key: CACHE_KEY, reason },
    );
    await page.goto('/recordings');
    await page.getByRole('link', { name: /Recording 9:41:00 AM/ }).click();
    await expect(page.getByText(reason, { exact: true })).toBeVisible();
    await expect(page.getByText('Error', { exact: true })).toBeVisible();
    expect(await activeEntries(page)).toEqual(['Recordings']);

    await page.goto('/recordings/no-such-recording');
    await expect(page.getByText('This recording does not exist.')).toBeVisible();
    await backToRecordings(page).click();
    await expect(page.getByText('1 recordings · 0 transcribed')).toBeVisible();
  });
});

test.describe('odd rows on the recording page', () => {
  const LONG = `Transcription failed: 400 - see https://example.com/${'a'.repeat(2000)}`;
  const now = new Date().toISOString();
  const STORED = [
    { id: 'rec%2F1', name: 'Percent' },
    { id: 'rec/1', name: 'Slash' },
    { id: '..', name: 'Two dots' },
    { id: '.', name: 'One dot' },
    { id: 'long', name: 'Long reason', status: 'error', errorMessage: LONG },
  ].map((entry) => ({ date: now, duration: 3, status: 'completed', ...entry }));

  test.beforeEach(async ({ page }) => {
    await page.goto('/nowhere');
    await page.evaluate(({ key, list }) => localStorage.setItem(key, JSON.stringify(list)), {
      key: CACHE_KEY,
      list: STORED,
    });
  });

  test('every card opens its own recording, also after a reload, with its name as the main heading', async ({
    page,
  }) => {
    for (const { name } of STORED) {
      await page.goto('/recordings');
      await page.getByRole('link', { name: new RegExp(`^${name} `) }).click();
      for (const loaded of ['followed', 'reloaded']) {
        const headings = page.getByRole('main').getByRole('heading', { level: 1 });
        await expect(headings, `${name}, ${loaded}`).toHaveText([name]);
        expect(await activeEntries(page)).toEqual(['Recordings']);
        await page.reload();
      }
    }
  });

  test('a long unbroken reason wraps; a trailing slash still marks Recordings', async ({
    page,
  }) => {
    await page.goto('/recordings/long/');
    await expect(page.getByText(LONG)).toBeVisible();
    expect(await activeEntries(page)).toEqual(['Recordings']);
    const overflow = await page.evaluate(
      () => document.documentElement.scrollWidth - document.documentElement.clientWidth,
    );
    expect(overflow).toBe(0);
  });
});

test('an ElevenLabs entry with an edited endpoint sends the ElevenLabs request there', async ({
  page,
}) => {
  const toService: string[] = [];
  page.on('request', (request) => {
    if (new URL(request.url()).host === 'api.elevenlabs.io') toService.push(request.url());
  });
  await addElevenLabs(page, standIn.endpoint('elevenlabs'));
  await uploadSpeech(page);
  await expect(page.getByText('Hi Anna.', { exact: true })).toBeVisible();

  const requests = standIn.requestsTo('elevenlabs');
  expect(requests.map((request) => [request.path, request.problems])).toEqual([
    ['/v1/speech-to-text', []],
  ]);
  expect(requests[0].headers['xi-api-key']).toBe(KEY);
  expect(toService).toEqual([]);
});
