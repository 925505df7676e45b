import { MemoryRouter } from 'react-router';
import { RecordingCard } from '../../src/library/RecordingCard';
import { AudioSourcePicker } from '../../src/recorder/AudioSourcePicker';
import { RecorderControls } from '../../src/recorder/RecorderControls';
import { expect, test } from './fixtures';
import { mountMarkup as mount } from './mount-markup';

// The card, the panel and the picker placed into the built page, so their class strings meet
// the real generated style sheet: hover looks, sizes and animations.
const ACCENT = 'rgb(124, 58, 237)';
const TEXT_PRIMARY = 'rgb(26, 22, 37)';
const noop = () => undefined;

test('a recording card lights up its title, shadow and menu button under the pointer', async ({
  page,
}) => {
  await mount(
    page,
    <MemoryRouter>
      <RecordingCard
        recording={{
          id: 'r1',
          name: 'Recording 5:26:00 PM',
          date: new Date().toISOString(),
          duration: 72,
          status: 'completed',
          source: 'upload',
          language: 'en',
        }}
      />
    </MemoryRouter>,
  );
  const card = page.locator('#mounted a');
  const title = card.locator('h3');
  const menu = card.getByRole('button', { name: 'More options' });
  await expect(title).toHaveCSS('color', TEXT_PRIMARY);
  await expect(menu).toHaveCSS('opacity', '0');

  // Over the meta line, not over the title or the button: the looks follow the whole card.
  await card.getByText('1m 12s').hover();
  await expect(title).toHaveCSS('color', ACCENT);
  await expect(menu).toHaveCSS('opacity', '1');
  await expect(card).toHaveCSS('box-shadow', /rgba\(0, 0, 0, 0\.06\) 0px 4px 12px 0px/);
  await expect(title).toHaveCSS('text-overflow', 'ellipsis');
});

test('the panel while recording: five moving bars, a monospaced clock, round stop', async ({
  page,
}) => {
  await mount(
    page,
    <RecorderControls
      status={{ state: 'recording', startedAt: 0, duration: 65 }}
      onStart={noop}
      onStop={noop}
      onPause={noop}
      onResume={noop}
      onUpload={noop}
    />,
  );
  const bars = page.locator('#mounted .waveform-bar');
  await expect(bars).toHaveCount(5);
  await expect(bars.first()).toHaveCSS('animation-name', 'waveform');
  await expect(bars.first()).toHaveCSS('background-color', 'rgb(239, 68, 68)');
  const clock = page.getByRole('timer');
  await expect(clock).toHaveText('01:05');
  await expect(clock).toHaveCSS('font-size', '36px');
  await expect(clock).toHaveCSS('font-family', /JetBrains Mono/);
  const stop = page.getByRole('button', { name: 'Stop recording' });
  await expect(stop).toHaveCSS('width', '64px');
  await expect(stop).toHaveCSS('height', '64px');
  await expect(stop).toHaveCSS('padding-left', '0px');
});

test('the picker lays its devices out in one column, two from 40rem on', async ({ page }) => {
  const picker = (
    <AudioSourcePicker
      microphones={[{ deviceId: 'm', label: 'Mic', kind: 'audioinput', groupId: 'g' }]}
      speakers={[{ deviceId: 's', label: 'Speakers', kind: 'audiooutput', groupId: 'g' }]}
      selectedMic="m"
      selectedSpeaker="s"
      recordingSource="both"
      onMicChange={noop}
      onSpeakerChange={noop}
      onSourceChange={noop}
      onRefresh={noop}
      permissionGranted
      loading={false}
      disabled
    />
  );
  const top = (label: string) =>
    page.getByLabel(label).evaluate((el) => Math.round(el.getBoundingClientRect().top));

  await page.setViewportSize({ width: 600, height: 800 });
  await mount(page, picker);
  expect(await top('Output Device')).toBeGreaterThan(await top('Input Device'));
  await expect(page.getByLabel('Input Device')).toHaveCSS('opacity', '0.5');
  await expect(page.getByRole('button', { name: 'Mic Only' })).toHaveCSS('cursor', 'not-allowed');

  await page.setViewportSize({ width: 1200, height: 800 });
  await mount(page, picker);
  expect(await top('Output Device')).toBe(await top('Input Device'));
});
