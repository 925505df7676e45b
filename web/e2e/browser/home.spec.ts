// The whole road in a plain Chromium: a model added on the Settings screen, audio from the fake
// microphone (espeak-ng speech), from the microphone mixed with another tab's sound, or from a
// picked WAV file, transcribed by the provider stand-in behind the catalogue's hosts, shown at once
// and kept in the mirrored library that Home, Recordings and History list.
import type { Page } from '@playwright/test';
import { readFileSync } from 'node:fs';
import { serveHarness, type ServedHarness } from '../../test/harness/serve-harness';
import { startProviderStandIn, type ProviderStandIn } from '../../test/provider-stand-in';
import { sendProvidersToStandIn } from '../../test/provider-stand-in/playwright';
import { makeSpeechWav, makeToneWav } from '../../test/speech';
import { expect, fakeMicrophoneFlags, test } from './fixtures';

const KEY = 'sk_home_e2e_7d1b3e8f6a0c5d9e';
const SPEECH = makeSpeechWav('Hello there. Hi Anna. This is a test of the recorder.', {
  rate: 160,
});
const NO_KEY = 'Please add a model with an API key in Settings first.';
const CACHE_KEY = 'tolmi-recordings-cache';

interface Mirrored {
  id: string;
  name: string;
  duration: number;
  status: string;
  source: string;
  language: string;
  transcription?: unknown;
}

let standIn: ProviderStandIn;

test.beforeEach(async ({ page }) => {
  standIn = await startProviderStandIn({ apiKey: KEY });
  await sendProvidersToStandIn(page, standIn);
});
test.afterEach(async () => {
  await standIn?.stop();
});

/** Every message box the page opens, dismissed at once. */
function messageBoxes(page: Page): string[] {
  const seen: string[] = [];
  page.on('dialog', (dialog) => {
    seen.push(dialog.message());
    void dialog.accept();
  });
  return seen;
}

async function addModel(page: Page, key = KEY) {
  await page.goto('/settings');
  await page.getByRole('button', { name: 'Add Your First Model' }).click();
  await page.getByRole('button', { name: /^ElevenLabs/ }).click();
  await page.getByLabel('Model Name').fill('Studio');
  await page.getByLabel('API Key', { exact: true }).fill(key);
  await page.getByRole('dialog').getByRole('button', { name: 'Add Model' }).click();
  await expect(page.getByText('Connected')).toBeVisible();
}

/** Home through the sidebar, so the page is not loaded again. */
async function openHome(page: Page) {
  await page.getByRole('link', { name: 'Home' }).click();
  await expect(page.getByRole('heading', { name: 'Welcome back' })).toBeVisible();
}

async function recordFor(page: Page, seconds: number) {
  await page.getByRole('button', { name: 'Start recording' }).click();
  await expect(page.getByRole('timer')).toHaveText(`00:0${seconds}`, { timeout: 15_000 });
  await page.getByRole('button', { name: 'Stop recording' }).click();
}

const mirrored = (page: Page) =>
  page.evaluate((key) => JSON.parse(localStorage.getItem(key) ?? '[]') as Mirrored[], CACHE_KEY);

/** The transcript card shows the stand-in's two speakers with their words. */
async function expectStandInTranscript(page: Page) {
  const transcript = page.locator('.card', {
    has: page.getByRole('heading', { name: 'Transcription' }),
  });
  await expect(transcript).toBeVisible({ timeout: 20_000 });
  await expect(transcript.getByText('Speaker 1', { exact: true })).toBeVisible();
  await expect(transcript.getByText('Speaker 2', { exact: true })).toBeVisible();
  await expect(transcript.getByText('Hello there.', { exact: true })).toBeVisible();
  await expect(transcript.getByText('Hi Anna.', { exact: true })).toBeVisible();
}

/** The one stand-in request: the ElevenLabs form with the recorded or picked audio. */
function expectOneRequest(fileStart: string) {
  const [request] = standIn.requestsTo('elevenlabs');
  expect(standIn.requests).toHaveLength(1);
  expect(request.problems).toEqual([]);
  expect(request.headers['xi-api-key']).toBe(KEY);
  expect(request.parts?.map((part) => part.name)).toEqual([
    'file',
    'model_id',
    'diarize',
    'timestamps_granularity',
  ]);
  expect(request.parts?.[0].data.subarray(0, 4).toString('hex')).toBe(fileStart);
}

/** Home's counter labelled `label`: its number. */
const counter = (page: Page, label: string) =>
  page
    .locator('.card', { has: page.getByText(label, { exact: true }) })
    .locator('p')
    .first();

/**
 * The recording is counted and listed on Home, listed on Recordings and History with the badge of
 * its status ("Transcribed", or "Error" for one whose transcription failed); History deletes it.
 */
async function expectListedThenDelete(page: Page, recording: Mirrored) {
  const transcribed = recording.status === 'completed' ? 1 : 0;
  const badge = transcribed ? 'Transcribed' : 'Error';
  await expect(counter(page, 'Recordings')).toHaveText('1');
  await expect(counter(page, 'Transcribed')).toHaveText(String(transcribed));
  const recent = page.locator('.card', { has: page.getByText('Recent Recordings') });
  await expect(recent.getByRole('heading', { name: recording.name, level: 3 })).toBeVisible();

  await page.getByRole('link', { name: 'Recordings' }).click();
  await expect(page.getByText(`1 recordings · ${transcribed} transcribed`)).toBeVisible();
  const card = page.getByRole('link', { name: new RegExp(recording.name) });
  await expect(card.getByText(badge, { exact: true })).toBeVisible();

  await page.getByRole('link', { name: 'History' }).click();
  await expect(page.getByText('1 recording total')).toBeVisible();
  const row = page.locator('.card', { has: page.getByRole('heading', { name: recording.name }) });
  await expect(row.getByText(badge, { exact: true })).toBeVisible();
  await row.hover();
  await row.getByRole('button', { name: 'Delete recording' }).click();
  await expect(
    page.getByText('No recordings yet. Start a recording from the home page.'),
  ).toBeVisible();
  expect(await mirrored(page)).toEqual([]);
}

/** The recording whose transcription failed is kept, marked "error", and can be deleted. */
async function expectKeptAsFailedThenDelete(page: Page, seconds: number) {
  await expect.poll(async () => (await mirrored(page)).length).toBe(1);
  const [recording] = await mirrored(page);
  expect(recording).toMatchObject({ status: 'error', source: 'microphone', language: '' });
  expect(recording.name).toMatch(/^Recording /);
  expect(recording.duration).toBeGreaterThanOrEqual(seconds);
  expect(recording.transcription).toBeUndefined();
  await expectListedThenDelete(page, recording);
}

test.describe('recording on Home', () => {
  test.use({ flags: fakeMicrophoneFlags(SPEECH) });

  test('"Mic Only": the transcript shows at once, the recording is listed everywhere and deleted on History', async ({
    page,
  }) => {
    const boxes = messageBoxes(page);
    await addModel(page);
    await openHome(page);
    await expect(page.getByText('Studio', { exact: true })).toBeVisible();
    await recordFor(page, 2);

    await expectStandInTranscript(page);
    expectOneRequest('1a45dfa3');
    await expect(page.getByText('Ready to record')).toBeVisible();
    const [recording] = await mirrored(page);
    expect(recording).toMatchObject({ status: 'completed', source: 'microphone', language: 'en' });
    expect(recording.duration).toBeGreaterThanOrEqual(2);
    expect(recording.transcription).toBeUndefined();
    await expectListedThenDelete(page, recording);
    expect(boxes).toEqual([]);
  });

  test('without a model the message box shows, the recorder returns to idle and the recording is kept as failed', async ({
    page,
  }) => {
    const boxes = messageBoxes(page);
    await page.goto('/');
    await expect(page.getByText('No model configured — add one in Settings')).toBeVisible();
    await recordFor(page, 1);
    await expect.poll(() => boxes).toEqual([NO_KEY]);
    await expect(page.getByText('Ready to record')).toBeVisible();
    expect(standIn.requests).toHaveLength(0);
    await expectKeptAsFailedThenDelete(page, 1);
  });

  test('a refused key shows the status and body in the box and the message box, and keeps the recording as failed', async ({
    page,
  }) => {
    const boxes = messageBoxes(page);
    await addModel(page);
    await openHome(page);
    standIn.use('elevenlabs', 'unauthorized');
    await recordFor(page, 1);
    const text =
      'Transcription failed: 401 - {"detail":{"status":"invalid_api_key","message":"Invalid API key"}}';
    await expect(page.getByRole('alert')).toHaveText(text, { timeout: 20_000 });
    await expect.poll(() => boxes).toEqual([text]);
    await expect(page.getByText('Ready to record')).toBeVisible();
    await expect(page.getByRole('heading', { name: 'Transcription' })).toHaveCount(0);
    await expectKeptAsFailedThenDelete(page, 1);
  });

  test('a key with a character that cannot be sent says so, and the recording is kept as failed', async ({
    page,
  }) => {
    const boxes = messageBoxes(page);
    await addModel(page, `${KEY}\u200b`);
    await openHome(page);
    await recordFor(page, 1);
    const text =
      'Transcription failed: the API key contains a character that cannot be sent (check for spaces or invisible characters)';
    await expect(page.getByRole('alert')).toHaveText(text, { timeout: 20_000 });
    await expect.poll(() => boxes).toEqual([text]);
    expect(standIn.requests).toHaveLength(0);
    await expectKeptAsFailedThenDelete(page, 1);
  });
});

test.describe('recording the microphone and another tab mixed', () => {
  const TONE_TAB = 'Tolmi tone';
  let harness: ServedHarness;
  test.beforeAll(async () => {
    harness = await serveHarness({ 'tone.wav': makeToneWav(440, 30) });
  });
  test.afterAll(async () => {
    await harness?.close();
  });
  test.use({
    permissions: ['microphone'],
    flags: [
      ...fakeMicrophoneFlags(SPEECH).filter((flag) => flag !== '--use-fake-ui-for-media-stream'),
      `--auto-select-tab-capture-source-by-title=${TONE_TAB}`,
    ],
  });

  test('"Mic + System" is transcribed and stored as "both"', async ({ page, context }) => {
    const boxes = messageBoxes(page);
    await addModel(page);
    const tone = await context.newPage();
    await tone.goto(`${harness.origin}/tone.html`);
    await expect
      .poll(() => tone.evaluate(() => document.querySelector('audio')?.currentTime ?? 0))
      .toBeGreaterThan(0.2);
    await page.bringToFront();
    await openHome(page);
    await page.getByRole('button', { name: 'Mic + System' }).click();
    await recordFor(page, 2);

    await expectStandInTranscript(page);
    expectOneRequest('1a45dfa3');
    const [recording] = await mirrored(page);
    expect(recording).toMatchObject({ status: 'completed', source: 'both' });
    await expectListedThenDelete(page, recording);
    expect(boxes).toEqual([]);
  });
});

test.describe('uploading on Home', () => {
  test("a picked WAV is transcribed, stored with the transcript's duration as an upload, and listed", async ({
    page,
  }) => {
    const boxes = messageBoxes(page);
    await addModel(page);
    await openHome(page);
    const chooser = page.waitForEvent('filechooser');
    await page.getByRole('button', { name: 'Upload Audio' }).first().click();
    await (await chooser).setFiles(SPEECH);

    await expectStandInTranscript(page);
    expectOneRequest(readFileSync(SPEECH).subarray(0, 4).toString('hex'));
    const [recording] = await mirrored(page);
    // The stand-in's last word list entry ends at 2.9 s.
    expect(recording).toMatchObject({ status: 'completed', source: 'upload', duration: 2 });
    await expectListedThenDelete(page, recording);
    expect(boxes).toEqual([]);
  });

  test('"View All" loads History afresh, and the transcript on show is gone', async ({ page }) => {
    await addModel(page);
    await openHome(page);
    await page.getByTestId('audio-file-input').setInputFiles(SPEECH);
    await expectStandInTranscript(page);
    await page.evaluate(() => Object.assign(window, { sameLoad: true }));
    await page.getByRole('link', { name: 'View All' }).click();
    await expect(page).toHaveURL(/\/history$/);
    await expect(page.getByText('1 recording total')).toBeVisible();
    expect(await page.evaluate(() => 'sameLoad' in window)).toBe(false);
    await openHome(page);
    await expect(page.getByRole('heading', { name: 'Transcription' })).toHaveCount(0);
  });
});
