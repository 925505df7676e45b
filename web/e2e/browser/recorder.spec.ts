// The recorder hook, its panel and the source picker in a real Chromium: the fake microphone
// speaks a WAV made by espeak-ng, and the "system output" is another tab playing a 440 Hz tone,
// picked by the display capture through its title.
import type { Page } from '@playwright/test';
import type { RecordedAudio } from '../../test/harness/recorder-harness';
import { serveHarness, type ServedHarness } from '../../test/harness/serve-harness';
import { makeSpeechWav, makeToneWav } from '../../test/speech';
import { expect, fakeMicrophoneFlags, test } from './fixtures';

const SPEECH = makeSpeechWav(
  'The quick brown fox jumps over the lazy dog. Pack my box with five dozen liquor jugs.',
  { rate: 150 },
);
const TONE_TAB_TITLE = 'Tolmi tone';
const NO_SYSTEM_AUDIO =
  "No system audio captured. Make sure to check 'Share system audio' in the dialog.";

/** A fake microphone (granted through the context's permissions) plus display-capture flags. */
const displayFlags = (...more: string[]) => [
  ...fakeMicrophoneFlags(SPEECH).filter((flag) => flag !== '--use-fake-ui-for-media-stream'),
  ...more,
];
const PICK_TONE_TAB = `--auto-select-tab-capture-source-by-title=${TONE_TAB_TITLE}`;

let harness: ServedHarness;

test.beforeAll(async () => {
  harness = await serveHarness({ 'tone.wav': makeToneWav(440, 30) });
});

test.afterAll(async () => {
  await harness?.close();
});

async function openHarness(page: Page) {
  // Every track the page acquires is remembered, so a test can ask whether all were let go.
  await page.addInitScript(() => {
    const tracks: MediaStreamTrack[] = [];
    Object.assign(window, { heldTracks: tracks });
    const media = navigator.mediaDevices;
    for (const name of ['getUserMedia', 'getDisplayMedia'] as const) {
      const original = media[name].bind(media) as (
        c?: MediaStreamConstraints,
      ) => Promise<MediaStream>;
      media[name] = async (constraints?: MediaStreamConstraints) => {
        const stream = await original(constraints);
        tracks.push(...stream.getTracks());
        return stream;
      };
    }
  });
  await page.goto(`${harness.origin}/recorder.html`);
  await expect(page.getByRole('button', { name: 'Mic Only' })).toBeVisible({ timeout: 15_000 });
}

async function openToneTab(page: Page) {
  const tone = await page.context().newPage();
  await tone.goto(`${harness.origin}/tone.html`);
  await expect
    .poll(() => tone.evaluate(() => document.querySelector('audio')?.currentTime ?? 0), {
      timeout: 15_000,
    })
    .toBeGreaterThan(0.2);
  await page.bringToFront();
}

async function recordedAudio(page: Page): Promise<RecordedAudio> {
  const result = page.getByTestId('result');
  await expect(result).not.toBeEmpty({ timeout: 15_000 });
  return JSON.parse((await result.textContent()) ?? '') as RecordedAudio;
}

const allTracksReleased = (page: Page) =>
  page.evaluate(() =>
    (window as unknown as { heldTracks: MediaStreamTrack[] }).heldTracks.every(
      (track) => track.readyState === 'ended',
    ),
  );

const clock = (page: Page) => page.getByRole('timer');

test.describe('from the microphone', () => {
  test.use({ flags: fakeMicrophoneFlags(SPEECH) });

  test('3 s, a 2 s pause and 1 s more give about 4 s of Opus WebM speech', async ({ page }) => {
    await openHarness(page);
    await page.getByRole('button', { name: 'Start recording' }).click();
    await expect(page.locator('main')).toHaveAttribute('data-state', 'recording');
    await expect(page.locator('.waveform-bar')).toHaveCount(5);
    await expect(clock(page)).toHaveText('00:03', { timeout: 10_000 });

    await page.getByRole('button', { name: 'Pause recording' }).click();
    await expect(page.locator('main')).toHaveAttribute('data-state', 'paused');
    await page.waitForTimeout(2_000);
    await expect(clock(page)).toHaveText('00:03');

    await page.getByRole('button', { name: 'Resume recording' }).click();
    await expect(clock(page)).toHaveText('00:04', { timeout: 10_000 });
    await page.getByRole('button', { name: 'Stop recording' }).click();

    const audio = await recordedAudio(page);
    expect(audio.type).toBe('audio/webm;codecs=opus');
    expect(audio.header).toBe('1a45dfa3');
    expect(audio.duration).toBeGreaterThan(3.6);
    expect(audio.duration).toBeLessThan(4.8);
    expect(audio.rms).toBeGreaterThan(0.05);
    await expect(page.getByTestId('elapsed')).toHaveText('4');
    await expect(page.locator('main')).toHaveAttribute('data-state', 'processing');
    expect(await allTracksReleased(page)).toBe(true);
  });
  test('the chosen input is remembered across a reload and recorded from', async ({ page }) => {
    await openHarness(page);
    const input = page.getByLabel('Input Device');
    const ids = await input
      .locator('option')
      .evaluateAll((options) => options.map((o) => (o as HTMLOptionElement).value));
    expect(ids.length).toBeGreaterThan(1);
    await expect(input).toHaveValue(ids[0]);
    await input.selectOption(ids[1]);

    await page.reload();
    await expect(page.getByLabel('Input Device')).toHaveValue(ids[1], { timeout: 15_000 });
    expect(await page.evaluate(() => localStorage.getItem('tolmi-selected-mic'))).toBe(ids[1]);

    await page.getByRole('button', { name: 'Start recording' }).click();
    await expect(clock(page)).toHaveText('00:01', { timeout: 10_000 });
    const liveDevices = await page.evaluate(() =>
      (window as unknown as { heldTracks: MediaStreamTrack[] }).heldTracks
        .filter((track) => track.readyState === 'live')
        .map((track) => track.getSettings().deviceId),
    );
    expect(liveDevices).toEqual([ids[1]]);
    await page.getByRole('button', { name: 'Stop recording' }).click();
    expect((await recordedAudio(page)).header).toBe('1a45dfa3');
  });
});

test.describe('from the display capture', () => {
  test.use({ permissions: ['microphone'] });

  test.describe('with the tab audio shared', () => {
    test.use({ flags: displayFlags(PICK_TONE_TAB) });

    test('system audio records the other tab', async ({ page }) => {
      await openHarness(page);
      await openToneTab(page);
      await page.getByRole('button', { name: 'System Audio' }).click();
      await expect(page.getByLabel('Input Device')).toHaveCount(0);
      await page.getByRole('button', { name: 'Start recording' }).click();
      await expect(clock(page)).toHaveText('00:02', { timeout: 10_000 });
      await page.getByRole('button', { name: 'Stop recording' }).click();

      const audio = await recordedAudio(page);
      expect(audio.header).toBe('1a45dfa3');
      expect(audio.duration).toBeGreaterThan(1.7);
      expect(audio.duration).toBeLessThan(3);
      expect(audio.toneAmplitude).toBeGreaterThan(0.03);
      expect(await allTracksReleased(page)).toBe(true);
    });

    test('both mixes the microphone and the other tab into one recording', async ({ page }) => {
      await openHarness(page);
      await openToneTab(page);
      await page.getByRole('button', { name: 'Mic + System' }).click();
      await page.getByRole('button', { name: 'Start recording' }).click();
      await expect(clock(page)).toHaveText('00:03', { timeout: 10_000 });
      await page.getByRole('button', { name: 'Stop recording' }).click();

      const audio = await recordedAudio(page);
      expect(audio.type).toBe('audio/webm;codecs=opus');
      expect(audio.header).toBe('1a45dfa3');
      // The mix runs through the page's audio graph, which on a heavily loaded machine hands the
      // recorder more frames than the wall clock saw (up to 5 s for these 3 s); never less.
      expect(audio.duration).toBeGreaterThan(2.7);
      expect(audio.duration).toBeLessThan(6);
      // The tone from the tab and the speech from the microphone are both in the one stream.
      expect(audio.toneAmplitude).toBeGreaterThan(0.03);
      expect(audio.residualRms).toBeGreaterThan(0.03);
      expect(await allTracksReleased(page)).toBe(true);
    });
  });

  test.describe('with the tab audio left unchecked', () => {
    test.use({ flags: displayFlags(PICK_TONE_TAB, '--tab-capture-audio-default-unchecked') });

    test('system audio fails with the share-audio hint and keeps no capture', async ({ page }) => {
      await openHarness(page);
      await openToneTab(page);
      await page.getByRole('button', { name: 'System Audio' }).click();
      await page.getByRole('button', { name: 'Start recording' }).click();
      await expect(page.getByText(NO_SYSTEM_AUDIO)).toBeVisible({ timeout: 10_000 });
      await expect(page.getByRole('button', { name: 'Start recording' })).toBeVisible();
      expect(await allTracksReleased(page)).toBe(true);
    });
  });

  test.describe('with the picker refused', () => {
    test.use({ flags: displayFlags('--auto-reject-capture') });

    test('both shows the platform message and lets the microphone go', async ({ page }) => {
      await openHarness(page);
      await openToneTab(page);
      await page.getByRole('button', { name: 'Mic + System' }).click();
      await page.getByRole('button', { name: 'Start recording' }).click();
      await expect(page.locator('main')).toHaveAttribute('data-state', 'error', {
        timeout: 10_000,
      });
      const line = page.locator('main p').first();
      await expect(line).not.toBeEmpty();
      expect(await line.textContent()).not.toBe('Failed to start recording');
      expect(await allTracksReleased(page)).toBe(true);
    });
  });
});
